// The bit-string group (opcode 0x1F). None of it is carried out: each instruction is only
// reported in the log, so a program that relies on one can be spotted, and execution goes on
// with the next instruction, changing nothing.
#include "cpu/bitstring_ops.h"

#include "cpu/cpu.h"
#include "frame/log.h"

namespace {

void unhandled(const char* name) {
    // kept as is
    debug_log(LOG_CPU, log_stream, "\nUnhandled opcode! %s", name);
}

void sch0bsu(uint32_t, uint32_t) {
    unhandled("sch0bsu");
}
void sch0bsd(uint32_t, uint32_t) {
    unhandled("sch0bsd");
}
void sch1bsu(uint32_t, uint32_t) {
    unhandled("sch1bsu");
}
void sch1bsd(uint32_t, uint32_t) {
    unhandled("sch1bsd");
}
void orbsu(uint32_t, uint32_t) {
    unhandled("orbsu");
}
void andbsu(uint32_t, uint32_t) {
    unhandled("andbsu");
}
void xorbsu(uint32_t, uint32_t) {
    unhandled("xorbsu");
}
void ornbsu(uint32_t, uint32_t) {
    unhandled("ornbsu");
}
void andnbsu(uint32_t, uint32_t) {
    unhandled("andnbsu");
}
void xornbsu(uint32_t, uint32_t) {
    unhandled("xornbsu");
}
void notbsu(uint32_t, uint32_t) {
    unhandled("notbsu");
}

// The moves take their operands from fixed registers: word addresses in r30 (source) and r29
// (destination), bit offsets in r26 and r27, the bit count in r28. Logging them is what makes
// a game that uses the move diagnosable.
void movbsu(uint32_t, uint32_t) {
    // kept as is
    debug_log(LOG_CPU, log_stream,
              "\nMove BITSTR, sAddr: %04x, sOff: %04x, dAddr: %04x, dOff: %04x, Count: %04x",
              static_cast<unsigned>(cpu.r[30] & ~3u), static_cast<unsigned>(cpu.r[26] & 0x1C),
              static_cast<unsigned>(cpu.r[29] & ~3u), static_cast<unsigned>(cpu.r[27] & 0x1C),
              static_cast<unsigned>(cpu.r[28]));
    unhandled("movbsu");
}

} // namespace

// Names as the unassembler prints them, seven characters each.
// kept as is
const SubOp bitstring_ops[16] = {
    {"SCH0BSU", sch0bsu},         {"SCH0BSD", sch0bsd},         {"SCH1BSU", sch1bsu},
    {"SCH1BSD", sch1bsd},         {"BError4", subop_no_effect}, {"BError5", subop_no_effect},
    {"BError6", subop_no_effect}, {"BError7", subop_no_effect}, {"ORBSU  ", orbsu},
    {"ANDBSU ", andbsu},          {"XORBSU ", xorbsu},          {"MOVBSU ", movbsu},
    {"ORNBSU ", ornbsu},          {"ANDNBSU", andnbsu},         {"XORNBSU", xornbsu},
    {"NOTBSU ", notbsu},
};

void bitstring_execute(uint32_t subop, uint32_t reg2) {
    if (subop < 16) {
        bitstring_ops[subop].handler(reg2, 0);
        return;
    }
    // kept as is
    debug_log(LOG_CPU, log_stream, "\n%08lx\tBSR Error: %04x", static_cast<unsigned long>(cpu.pc),
              static_cast<unsigned>(subop));
}
