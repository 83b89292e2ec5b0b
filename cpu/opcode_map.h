// The V810 opcode map: one row per opcode with its format, length and mnemonic. The
// interpreter's decode and the unassembler both read it.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Instruction format kinds.
enum OpFormat : uint8_t {
    FMT_REG = 1,     // reg1, reg2
    FMT_IMM5 = 2,    // 5-bit immediate, reg2
    FMT_BCOND = 3,   // conditional branch, 9-bit displacement
    FMT_JUMP26 = 4,  // 26-bit displacement
    FMT_IMM16 = 5,   // 16-bit immediate, reg1, reg2
    FMT_LOAD = 6,    // 16-bit displacement from reg1, destination reg2
    FMT_NONE = 9,    // no operand
    FMT_STORE = 10,  // source reg2, 16-bit displacement from reg1
    FMT_BITSTR = 11, // bit-string group
    FMT_EXT = 12,    // floating-point/extended group
    FMT_INVALID = 13 // not an instruction of this system
};

struct OpcodeEntry {
    OpFormat format;
    uint8_t length;   // bytes the instruction takes (what pc advances by when it does not jump)
    char mnemonic[6]; // five characters, blank-padded, plus the terminating zero
};

// 80 rows: 0x00-0x3F by the 6-bit opcode, 0x40-0x4F the conditional branches by condition.
// kept as is (the mnemonics, padding included)
inline constexpr OpcodeEntry opcode_map[80] = {
    // 0x00-0x0F: register to register
    {FMT_REG, 2, "mov  "},
    {FMT_REG, 2, "add  "},
    {FMT_REG, 2, "sub  "},
    {FMT_REG, 2, "cmp  "},
    {FMT_REG, 2, "shl  "},
    {FMT_REG, 2, "shr  "},
    {FMT_REG, 2, "jmp  "},
    {FMT_REG, 2, "sar  "},
    {FMT_REG, 2, "mul  "},
    {FMT_REG, 2, "div  "},
    {FMT_REG, 2, "mulu "},
    {FMT_REG, 2, "divu "},
    {FMT_REG, 2, "or   "},
    {FMT_REG, 2, "and  "},
    {FMT_REG, 2, "xor  "},
    {FMT_REG, 2, "not  "},
    // 0x10-0x1F: 5-bit immediate and system
    {FMT_IMM5, 2, "mov  "},
    {FMT_IMM5, 2, "add  "},
    {FMT_IMM5, 2, "setf "},
    {FMT_IMM5, 2, "cmp  "},
    {FMT_IMM5, 2, "shl  "},
    {FMT_IMM5, 2, "shr  "},
    {FMT_IMM5, 2, "EI   "},
    {FMT_IMM5, 2, "sar  "},
    {FMT_IMM5, 2, "trap "},
    {FMT_NONE, 2, "reti "},
    {FMT_NONE, 2, "halt "},
    {FMT_INVALID, 2, "???  "},
    {FMT_IMM5, 2, "ldsr "},
    {FMT_IMM5, 2, "stsr "},
    {FMT_IMM5, 2, "DI   "},
    {FMT_BITSTR, 2, "BSTR "},
    // 0x20-0x27: never selected (these first bytes are the conditional branches)
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    {FMT_INVALID, 2, "???  "},
    // 0x28-0x2F: 16-bit immediate and jumps
    {FMT_IMM16, 4, "movea"},
    {FMT_IMM16, 4, "addi "},
    {FMT_JUMP26, 4, "jr   "},
    {FMT_JUMP26, 4, "jal  "},
    {FMT_IMM16, 4, "ori  "},
    {FMT_IMM16, 4, "andi "},
    {FMT_IMM16, 4, "xori "},
    {FMT_IMM16, 4, "movhi"},
    // 0x30-0x3F: loads, stores, ports and the floating-point group; muli and maci are not
    // instructions of this system and take two bytes
    {FMT_LOAD, 4, "ld.b "},
    {FMT_LOAD, 4, "ld.h "},
    {FMT_INVALID, 2, "muli "},
    {FMT_LOAD, 4, "ld.w "},
    {FMT_STORE, 4, "st.b "},
    {FMT_STORE, 4, "st.h "},
    {FMT_INVALID, 2, "maci "},
    {FMT_STORE, 4, "st.w "},
    {FMT_LOAD, 4, "in.b "},
    {FMT_LOAD, 4, "in.h "},
    {FMT_LOAD, 4, "caxi "},
    {FMT_LOAD, 4, "in.w "},
    {FMT_STORE, 4, "out.b"},
    {FMT_STORE, 4, "out.h"},
    {FMT_EXT, 4, "FPP  "},
    {FMT_STORE, 4, "out.w"},
    // 0x40-0x4F: conditional branches, 0x40 + condition
    {FMT_BCOND, 2, "bv   "},
    {FMT_BCOND, 2, "bl   "},
    {FMT_BCOND, 2, "be   "},
    {FMT_BCOND, 2, "bnh  "},
    {FMT_BCOND, 2, "bn   "},
    {FMT_BCOND, 2, "br   "},
    {FMT_BCOND, 2, "blt  "},
    {FMT_BCOND, 2, "ble  "},
    {FMT_BCOND, 2, "bnv  "},
    {FMT_BCOND, 2, "bnl  "},
    {FMT_BCOND, 2, "bne  "},
    {FMT_BCOND, 2, "bh   "},
    {FMT_BCOND, 2, "bp   "},
    {FMT_BCOND, 2, "nop  "},
    {FMT_BCOND, 2, "bge  "},
    {FMT_BCOND, 2, "bgt  "},
};

// The row of an instruction, from its second byte: the conditional branches (100x xxxx) by
// their condition, everything else by its 6-bit opcode.
constexpr uint32_t opcode_index(uint32_t second_byte) {
    return (second_byte & 0xE0) == 0x80 ? 0x40 + ((second_byte >> 1) & 0xF) : second_byte >> 2;
}

// The row by the second byte, as a table: the interpreter asks for every instruction.
struct OpcodeIndexTable {
    uint8_t of[256];
    constexpr OpcodeIndexTable() : of{} {
        for (uint32_t b1 = 0; b1 < 256; b1++)
            of[b1] = static_cast<uint8_t>(opcode_index(b1));
    }
};
inline constexpr OpcodeIndexTable opcode_index_table;
inline constexpr const uint8_t* opcode_index_of = opcode_index_table.of;

// A row of a conditional branch (0x4D, the condition that never holds, is the nop).
constexpr bool is_conditional_branch(uint32_t index) {
    return index >= 0x40 && index <= 0x4F && index != 0x4D;
}

// ---- Fields of the instruction word (first halfword low, second high) ----

// The 9-bit displacement of a conditional branch; bit 0 is not part of it.
constexpr uint32_t branch_displacement(uint32_t first_halfword) {
    return sign_extend_9(first_halfword & 0x1FE);
}

// The 26-bit displacement of JR and JAL.
constexpr uint32_t jump_displacement(uint32_t first_halfword, uint32_t second_halfword) {
    return sign_extend_26(((first_halfword & 0x3FF) << 16) | second_halfword);
}

// The address of a load, store or port access: reg1 + disp16, aligned down to the width.
constexpr uint32_t effective_address(uint32_t base, uint32_t disp16, uint32_t width) {
    return (base + sign_extend_16(disp16)) & ~(width - 1);
}
