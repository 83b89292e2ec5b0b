// The V810 unassembler, the trace-ring and exit listings, and the register and memory dumps.
//
// Everything here reads emulated memory through the bus, so a listing sees exactly what the
// processor would read at the same address (masking, mirrors, register ranges).
#include "debug/disassembler.h"

#include <cstdlib>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "frame/log.h"

namespace {

// The unassembler's own copy of the opcode map, in the interpreter's order, so that a listing
// does not depend on the interpreter's tables. Mnemonics are stored padded to five characters and
// printed with their padding.
const OpcodeEntry unassembler_table[80] = {
    // 0x00-0x0F: register forms
    {FMT_REG, "mov  "},
    {FMT_REG, "add  "},
    {FMT_REG, "sub  "},
    {FMT_REG, "cmp  "},
    {FMT_REG, "shl  "},
    {FMT_REG, "shr  "},
    {FMT_REG, "jmp  "},
    {FMT_REG, "sar  "},
    {FMT_REG, "mul  "},
    {FMT_REG, "div  "},
    {FMT_REG, "mulu "},
    {FMT_REG, "divu "},
    {FMT_REG, "or   "},
    {FMT_REG, "and  "},
    {FMT_REG, "xor  "},
    {FMT_REG, "not  "},
    // 0x10-0x1F: 5-bit immediate forms and system instructions
    {FMT_IMM5, "mov  "},
    {FMT_IMM5, "add  "},
    {FMT_IMM5, "setf "},
    {FMT_IMM5, "cmp  "},
    {FMT_IMM5, "shl  "},
    {FMT_IMM5, "shr  "},
    {FMT_IMM5, "EI   "},
    {FMT_IMM5, "sar  "},
    {FMT_IMM5, "trap "},
    {FMT_NONE, "reti "},
    {FMT_NONE, "halt "},
    {FMT_INVALID, "???  "},
    {FMT_IMM5, "ldsr "},
    {FMT_IMM5, "stsr "},
    {FMT_IMM5, "DI   "},
    {FMT_BITSTR, "BSTR "},
    // 0x20-0x27: never selected (the conditional branches are decoded into 0x40-0x4F)
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    // 0x28-0x2F: 16-bit immediate forms and the long jumps
    {FMT_IMM16, "movea"},
    {FMT_IMM16, "addi "},
    {FMT_JUMP26, "jr   "},
    {FMT_JUMP26, "jal  "},
    {FMT_IMM16, "ori  "},
    {FMT_IMM16, "andi "},
    {FMT_IMM16, "xori "},
    {FMT_IMM16, "movhi"},
    // 0x30-0x3F: loads, stores, ports and the floating-point group
    {FMT_LOAD, "ld.b "},
    {FMT_LOAD, "ld.h "},
    {FMT_INVALID, "muli "},
    {FMT_LOAD, "ld.w "},
    {FMT_STORE, "st.b "},
    {FMT_STORE, "st.h "},
    {FMT_INVALID, "maci "},
    {FMT_STORE, "st.w "},
    {FMT_LOAD, "in.b "},
    {FMT_LOAD, "in.h "},
    {FMT_LOAD, "caxi "},
    {FMT_LOAD, "in.w "},
    {FMT_STORE, "out.b"},
    {FMT_STORE, "out.h"},
    {FMT_EXT, "FPP  "},
    {FMT_STORE, "out.w"},
    // 0x40-0x4F: conditional branches by condition
    {FMT_BCOND, "bv   "},
    {FMT_BCOND, "bl   "},
    {FMT_BCOND, "be   "},
    {FMT_BCOND, "bnh  "},
    {FMT_BCOND, "bn   "},
    {FMT_BCOND, "br   "},
    {FMT_BCOND, "blt  "},
    {FMT_BCOND, "ble  "},
    {FMT_BCOND, "bnv  "},
    {FMT_BCOND, "bnl  "},
    {FMT_BCOND, "bne  "},
    {FMT_BCOND, "bh   "},
    {FMT_BCOND, "bp   "},
    {FMT_BCOND, "nop  "},
    {FMT_BCOND, "bge  "},
    {FMT_BCOND, "bgt  "},
};

constexpr int OP_JMP = 0x06;
constexpr int OP_LDSR = 0x1C;
constexpr int OP_STSR = 0x1D;

// Sub-operation names, seven characters each, so the operands line up in a listing.
// kept as is
const char* const bitstring_names[16] = {
    "SCH0BSU", "SCH0BSD", "SCH1BSU", "SCH1BSD", "BError4", "BError5", "BError6", "BError7",
    "ORBSU  ", "ANDBSU ", "XORBSU ", "MOVBSU ", "ORNBSU ", "ANDNBSU", "XORNBSU", "NOTBSU ",
};
// kept as is
const char* const fpu_names[16] = {
    "cmpf.s ", "FError1", "cvt.ws ", "cvt.sw ", "addf.s ", "subf.s ", "mulf.s ", "divf.s ",
    "FError8", "FError9", "FErrorA", "trnc.sw", "FErrorC", "FErrorD", "FErrorE", "FErrorF",
};

int format_length(OpFormat format) {
    switch (format) {
    case FMT_JUMP26:
    case FMT_IMM16:
    case FMT_LOAD:
    case FMT_STORE:
    case FMT_EXT: return 4;
    default: return 2;
    }
}

// The printf conversions of the listing are the "long" ones; these keep the values 32-bit.
unsigned long hex32(uint32_t v) {
    return static_cast<unsigned long>(v);
}
long signed32(uint32_t v) {
    return static_cast<long>(static_cast<int32_t>(v));
}

// Writes one line for the instruction at a and returns its length.
uint32_t disassemble_one(uint32_t a, FILE* stream) {
    const uint32_t b0 = mem_read_byte(a);
    const uint32_t b1 = mem_read_byte(a + 1);
    const uint32_t b2 = mem_read_byte(a + 2);
    const uint32_t b3 = mem_read_byte(a + 3);
    const uint32_t h = b0 | (b1 << 8);
    const uint32_t l = b2 | (b3 << 8);
    const int index = (b1 & 0xE0) == 0x80 ? static_cast<int>(b1 >> 1) : static_cast<int>(b1 >> 2);
    const int reg1 = static_cast<int>(h & 0x1F);
    const int reg2 = static_cast<int>((h >> 5) & 0x1F);
    const OpcodeEntry& entry = unassembler_table[index];
    const char* name = entry.mnemonic;

    // kept as is
    switch (entry.format) {
    case FMT_REG:
        if (index == OP_JMP)
            fprintf(stream, "\n%08lx\t%s\t\t[$%d]", hex32(a), name, reg1);
        else
            fprintf(stream, "\n%08lx\t%s\t\t$%d, $%d", hex32(a), name, reg1, reg2);
        break;
    case FMT_IMM5:
        if (index == OP_LDSR)
            fprintf(stream, "\n%08lx\t%s\t\t $%d, $s%d", hex32(a), name, reg2, reg1);
        else if (index == OP_STSR)
            fprintf(stream, "\n%08lx\t%s\t\t $s%d, $%d", hex32(a), name, reg1, reg2);
        else
            fprintf(stream, "\n%08lx\t%s\t\t%ld, $%d", hex32(a), name, signed32(sign_extend_5(h)),
                    reg2);
        break;
    case FMT_BCOND:
        fprintf(stream, "\n%08lx\t%s\t\t%ld", hex32(a), name, signed32(sign_extend_9(h & 0x1FE)));
        break;
    case FMT_JUMP26:
        fprintf(stream, "\n%08lx\t%s\t\t%ld", hex32(a), name,
                signed32(sign_extend_26(((h & 0x3FF) << 16) | l)));
        break;
    case FMT_IMM16:
        fprintf(stream, "\n%08lx\t%s\t\t%x, $%d, $%d", hex32(a), name, static_cast<unsigned>(l),
                reg1, reg2);
        break;
    case FMT_LOAD:
        fprintf(stream, "\n%08lx\t%s\t\t%ld[$%d], $%d", hex32(a), name, signed32(sign_extend_16(l)),
                reg1, reg2);
        break;
    case FMT_NONE: fprintf(stream, "\n%08lx\t%s", hex32(a), name); break;
    case FMT_STORE:
        fprintf(stream, "\n%08lx\t%s\t\t$%d, %ld[$%d]", hex32(a), name, reg2,
                signed32(sign_extend_16(l)), reg1);
        break;
    case FMT_BITSTR:
        if (reg1 < 16)
            fprintf(stream, "\n%08lx\t%s, $%d", hex32(a), bitstring_names[reg1], reg2);
        else
            fprintf(stream, "\n%08lx\tBError", hex32(a));
        break;
    case FMT_EXT: {
        const uint32_t sub = b3 >> 2;
        if (sub < 16)
            fprintf(stream, "\n%08lx\t%s  $%d, $%d", hex32(a), fpu_names[sub], reg2, reg1);
        else
            fprintf(stream, "\n%08lx\tFError", hex32(a));
        break;
    }
    default:
        fprintf(stream, "\n%08lx\t\t%2x %2x  ;Invalid Opcode", hex32(a), static_cast<unsigned>(b0),
                static_cast<unsigned>(b1));
        break;
    }
    return static_cast<uint32_t>(format_length(entry.format));
}

} // namespace

uint32_t disassemble(uint32_t address, int32_t count, FILE* stream) {
    for (int32_t i = 0; i < count; ++i)
        address += disassemble_one(address, stream);
    return address;
}

void pc_ring_dump() {
    // The log may already be gone (a stop after shutdown began); the ring is then not listed, but
    // its position is kept either way.
    for (int i = 0; i < PC_RING_SIZE; ++i) {
        if (log_stream != nullptr) disassemble(pc_ring[pc_ring_pos], 1, log_stream);
        pc_ring_pos = pc_ring_pos + 1 > PC_RING_SIZE - 1 ? 0 : pc_ring_pos + 1;
    }
}

void exit_on_invalid_pc() {
    pc_ring_dump();
    log_close();
    exit(1);
}

void visited_list_print() {
    visited_list_collect();
    if (log_stream == nullptr) return;
    for (const VisitedNode* node = visited_list; node != nullptr; node = node->next)
        disassemble(node->pc, 1, log_stream);
}

void dump_registers() {
    for (int n = 0; n < 32; n += 4)
        // kept as is
        printf("\n$%02d %08lx, $%02d %08lx, $%02d %08lx, $%02d %08lx", n, hex32(cpu.r[n]), n + 1,
               hex32(cpu.r[n + 1]), n + 2, hex32(cpu.r[n + 2]), n + 3, hex32(cpu.r[n + 3]));
    // kept as is
    printf("\n$PSW %08lx", hex32(cpu.sysreg[SR_PSW]));
}

void dump_memory(uint32_t address, int lines) {
    for (int i = 0; i < lines; ++i) {
        const uint32_t b = address + 16u * static_cast<uint32_t>(i);
        // kept as is
        printf("\n%08lx", hex32(b));
        for (uint32_t offset = 0; offset < 16; offset += 8) {
            // Read one by one, upwards: some registers change on a read (DPSTTS, XPCTRL), and
            // the order of a call's arguments is not the order of the addresses.
            unsigned h[4];
            for (uint32_t k = 0; k < 4; ++k)
                h[k] = mem_read_hword(b + offset + 2 * k);
            // kept as is
            printf("  %04x %04x %04x %04x", h[0], h[1], h[2], h[3]);
        }
    }
}
