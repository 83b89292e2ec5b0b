// The bit-string group (opcode 0x1F). By default none of it is carried out: each instruction is
// only reported in the log, so a program that relies on one can be spotted, and execution goes
// on with the next instruction, changing nothing. Console mode carries it out (at the end).
#include "cpu/bitstring_ops.h"

#include <algorithm>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "cpu/instruction_cycles.h"
#include "machine/machine_log.h"
#include "machine/machine.h"

namespace {

void unhandled(const char* name) {
    // kept as is
    machine_log(LOG_CPU, "\nUnhandled opcode! %s", name);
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
    machine_log(
        LOG_CPU, "\nMove BITSTR, sAddr: %04x, sOff: %04x, dAddr: %04x, dOff: %04x, Count: %04x",
        static_cast<unsigned>(machine.cpu.r[30] & ~3u),
        static_cast<unsigned>(machine.cpu.r[26] & 0x1C),
        static_cast<unsigned>(machine.cpu.r[29] & ~3u),
        static_cast<unsigned>(machine.cpu.r[27] & 0x1C), static_cast<unsigned>(machine.cpu.r[28]));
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
    machine_log(LOG_CPU, "\n%08lx\tBSR Error: %04x", static_cast<unsigned long>(machine.cpu.pc),
                static_cast<unsigned>(subop));
}

// ---- Console mode: carried out ----

namespace {

constexpr uint32_t SRC_ADDRESS = 30, DST_ADDRESS = 29, LENGTH = 28, SRC_OFFSET = 27,
                   DST_OFFSET = 26, SKIPPED = 29;
constexpr uint32_t CYCLES_PER_WORD = 12;

uint32_t combine(uint32_t subop, uint32_t dst, uint32_t src) {
    switch (subop) {
    case 0x08: return dst | src;
    case 0x09: return dst & src;
    case 0x0A: return dst ^ src;
    case 0x0B: return src;
    case 0x0C: return dst | ~src;
    case 0x0D: return dst & ~src;
    case 0x0E: return dst ^ ~src;
    default: return ~src; // 0x0F
    }
}

uint32_t low_bits(uint32_t n) {
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// Moves an offset (0-31) on by n bits, carrying whole words into the address.
void advance(uint32_t address_reg, uint32_t offset_reg, uint32_t n) {
    uint32_t* R = machine.cpu.r;
    const uint32_t bit = (R[offset_reg] & 31) + n;
    R[address_reg] = (R[address_reg] & ~3u) + 4 * (bit >> 5);
    R[offset_reg] = bit & 31;
}

// dest = dest op src, upward, a piece of at most one word of each at a time.
uint32_t run_arithmetic(uint32_t subop, uint64_t budget, bool* done) {
    uint32_t* R = machine.cpu.r;
    const uint32_t length = R[LENGTH];
    uint32_t words = 0;
    while (R[LENGTH] != 0) {
        if (words > 0 && uint64_t(words) * CYCLES_PER_WORD >= budget) break;
        const uint32_t src_off = R[SRC_OFFSET] & 31, dst_off = R[DST_OFFSET] & 31;
        const uint32_t n = std::min({R[LENGTH], 32 - src_off, 32 - dst_off});
        const uint32_t src_address = R[SRC_ADDRESS] & ~3u, dst_address = R[DST_ADDRESS] & ~3u;
        const uint32_t src = mem_read_word(src_address) >> src_off;
        const uint32_t dst = mem_read_word(dst_address);
        const uint32_t mask = low_bits(n) << dst_off;
        const uint32_t result = combine(subop, dst >> dst_off, src) << dst_off;
        mem_write_word(dst_address, (dst & ~mask) | (result & mask));
        R[LENGTH] -= n;
        advance(SRC_ADDRESS, SRC_OFFSET, n);
        advance(DST_ADDRESS, DST_OFFSET, n);
        words++;
    }
    *done = R[LENGTH] == 0;
    return bitstring_move_cycles(length, words);
}

void set_z(bool z) {
    machine.cpu.sysreg[SR_PSW] =
        z ? machine.cpu.sysreg[SR_PSW] | PSW_Z : machine.cpu.sysreg[SR_PSW] & ~PSW_Z;
}

// Searches for a bit of the value `target`, upward or downward. When found, Z is 0 and the
// source position is the bit after it in the direction of the search; r29 counts the bits
// skipped before it. When the length runs out, Z is 1.
uint32_t run_search(bool target, bool downward, uint64_t budget, bool* done) {
    uint32_t* R = machine.cpu.r;
    const uint32_t length = R[LENGTH];
    uint32_t words = 0;
    *done = false;
    while (R[LENGTH] != 0) {
        if (words > 0 && uint64_t(words) * CYCLES_PER_WORD >= budget)
            return bitstring_search_cycles(length, words);
        const uint32_t off = R[SRC_OFFSET] & 31;
        uint32_t bits = mem_read_word(R[SRC_ADDRESS] & ~3u);
        if (!target) bits = ~bits;
        words++;
        if (!downward) {
            const uint32_t n = std::min(R[LENGTH], 32 - off);
            const uint32_t window = (bits >> off) & low_bits(n);
            if (window != 0) {
                const uint32_t k = static_cast<uint32_t>(__builtin_ctz(window));
                R[SKIPPED] += k;
                R[LENGTH] -= k + 1;
                advance(SRC_ADDRESS, SRC_OFFSET, k + 1);
                set_z(false);
                *done = true;
                return bitstring_search_cycles(length, words);
            }
            R[SKIPPED] += n;
            R[LENGTH] -= n;
            advance(SRC_ADDRESS, SRC_OFFSET, n);
        } else {
            const uint32_t n = std::min(R[LENGTH], off + 1);
            const uint32_t window = bits & (low_bits(n) << (off + 1 - n));
            if (window != 0) {
                const uint32_t p = 31 - static_cast<uint32_t>(__builtin_clz(window));
                const uint32_t k = off - p;
                R[SKIPPED] += k;
                R[LENGTH] -= k + 1;
                if (p == 0) {
                    R[SRC_ADDRESS] = (R[SRC_ADDRESS] & ~3u) - 4;
                    R[SRC_OFFSET] = 31;
                } else {
                    R[SRC_OFFSET] = p - 1;
                }
                set_z(false);
                *done = true;
                return bitstring_search_cycles(length, words);
            }
            R[SKIPPED] += n;
            R[LENGTH] -= n;
            if (n == off + 1) {
                R[SRC_ADDRESS] = (R[SRC_ADDRESS] & ~3u) - 4;
                R[SRC_OFFSET] = 31;
            } else {
                R[SRC_OFFSET] = off - n;
            }
        }
    }
    set_z(true);
    *done = true;
    return bitstring_search_cycles(length, words);
}

} // namespace

bool bitstring_defined(uint32_t subop) {
    return subop <= 0x03 || (subop >= 0x08 && subop <= 0x0F);
}

uint32_t bitstring_run(uint32_t subop, uint64_t budget, bool* done) {
    if (subop <= 0x03) return run_search(subop & 2, subop & 1, budget, done);
    return run_arithmetic(subop, budget, done);
}
