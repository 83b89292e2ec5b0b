// Polling loops in console mode: finding them, and counting their passes up to the deadline.
#include "cpu/polling_loops.h"

#include <cstring>

#include "bus/memory_map.h"
#include "cpu/instruction_cycles.h"
#include "cpu/opcode_map.h"

bool polling_loop_skipping = true;
uint64_t polling_loop_passes_skipped = 0;
uint64_t polling_loop_analyses = 0;

namespace {

constexpr uint32_t IMAGE_START = 0x07000000;
// Longer loops are not polls worth looking at.
constexpr uint32_t LONGEST_LOOP_BYTES = 64;
constexpr uint32_t VIDEO_MEMORY_BYTES = 0x00040000;

// What an instruction reads and writes, one bit per register (0-31) and per flag.
constexpr uint64_t FLAG_Z = uint64_t{1} << 32, FLAG_S = uint64_t{1} << 33,
                   FLAG_OV = uint64_t{1} << 34, FLAG_CY = uint64_t{1} << 35;
constexpr uint64_t ALL_FLAGS = FLAG_Z | FLAG_S | FLAG_OV | FLAG_CY;
constexpr uint64_t LOGIC_FLAGS = FLAG_Z | FLAG_S | FLAG_OV; // CY kept

uint64_t reg_bit(uint32_t reg) {
    return reg == 0 ? 0 : uint64_t{1} << reg; // r0 reads 0 and ignores writes
}

// The flags a branch or SETF condition (0-15) tests.
uint64_t condition_flags(uint32_t cond) {
    static constexpr uint64_t by_cond[8] = {
        FLAG_OV, FLAG_CY, FLAG_Z,           FLAG_CY | FLAG_Z,
        FLAG_S,  0,       FLAG_S | FLAG_OV, FLAG_S | FLAG_OV | FLAG_Z,
    };
    return by_cond[cond & 7];
}

struct Effect {
    bool allowed;
    uint64_t reads, writes;
    uint32_t load_width; // a load of that many bytes from reg1 + disp16, else 0
};

Effect effect_of(uint32_t row, uint32_t reg1, uint32_t reg2) {
    const uint64_t r1 = reg_bit(reg1), r2 = reg_bit(reg2);
    switch (row) {
    case 0x00: return {true, r1, r2, 0};                    // mov
    case 0x01:                                              // add
    case 0x02:                                              // sub
    case 0x04:                                              // shl
    case 0x05:                                              // shr
    case 0x07: return {true, r1 | r2, r2 | ALL_FLAGS, 0};   // sar
    case 0x03: return {true, r1 | r2, ALL_FLAGS, 0};        // cmp
    case 0x0C:                                              // or
    case 0x0D:                                              // and
    case 0x0E: return {true, r1 | r2, r2 | LOGIC_FLAGS, 0}; // xor
    case 0x0F: return {true, r1, r2 | LOGIC_FLAGS, 0};      // not
    case 0x10: return {true, 0, r2, 0};                     // mov imm5
    case 0x11:                                              // add imm5
    case 0x14:                                              // shl imm5
    case 0x15:                                              // shr imm5
    case 0x17: return {true, r2, r2 | ALL_FLAGS, 0};        // sar imm5
    case 0x12: return {true, condition_flags(reg1), r2, 0}; // setf
    case 0x13: return {true, r2, ALL_FLAGS, 0};             // cmp imm5
    case 0x28:                                              // movea
    case 0x2F: return {true, r1, r2, 0};                    // movhi
    case 0x29: return {true, r1, r2 | ALL_FLAGS, 0};        // addi
    case 0x2C:                                              // ori
    case 0x2D:                                              // andi
    case 0x2E: return {true, r1, r2 | LOGIC_FLAGS, 0};      // xori
    case 0x30:                                              // ld.b
    case 0x38: return {true, r1, r2, 1};                    // in.b
    case 0x31:                                              // ld.h
    case 0x39: return {true, r1, r2, 2};                    // in.h
    case 0x33:                                              // ld.w
    case 0x3B: return {true, r1, r2, 4};                    // in.w
    case 0x4D: return {true, 0, 0, 0};                      // nop
    default: return {false, 0, 0, 0};
    }
}

// Whether a load at address reads memory and nothing else, the same value until something
// stores there: work RAM and the cartridge through the run's page table, and video memory below
// the VIP's registers (whose reads go through the bus, but only to memory) unless the run logs
// its accesses.
bool plain_memory(uint32_t address, uint8_t* const* loads) {
    if (loads[page_of(address)] != nullptr) return true;
    const uint32_t a = address & 0x07FFFFFF;
    return loads == load_pages && a < VIDEO_MEMORY_BYTES;
}

uint32_t fetch_word(const uint8_t* image, uint32_t pc) {
    uint32_t word;
    memcpy(&word, image + (pc - IMAGE_START), sizeof word);
    return word;
}

} // namespace

namespace {

uint32_t load_address(uint32_t word, const uint32_t* regs, const Effect& effect) {
    const uint32_t reg1 = word & 0x1F;
    return effective_address(reg1 == 0 ? 0 : regs[reg1], word >> 16, effect.load_width);
}

struct Analysis {
    bool pure;
    uint64_t pass; // the cycles of one pass, body and taken branch; 0 unless straight code
    bool never;    // ruled out by its code alone, whatever the registers hold
};

Analysis analyse(const uint8_t* image, uint32_t pc_mask, uint32_t target, uint32_t branch_pc,
                 const uint32_t* regs, uint8_t* const* loads) {
    target &= pc_mask;
    if (target < IMAGE_START || target > branch_pc || branch_pc - target > LONGEST_LOOP_BYTES)
        return {false, 0, true};
    // First what the body writes at all and what a pass costs, then whether each read finds a
    // value of this pass or one the loop never changes.
    uint64_t written_anywhere = 0;
    uint64_t pass = BRANCH_TAKEN_EXTRA;
    for (uint32_t pc = target; pc < branch_pc;) {
        const uint32_t word = fetch_word(image, pc);
        const uint32_t row = opcode_index_of[(word >> 8) & 0xFF];
        const Effect effect = effect_of(row, word & 0x1F, (word >> 5) & 0x1F);
        if (!effect.allowed) return {false, 0, true};
        written_anywhere |= effect.writes;
        pass += instruction_cycles[row];
        if (effect.load_width != 0 && is_vip_address(load_address(word, regs, effect)))
            pass += VIP_MEMORY_READ_WAIT;
        pc += opcode_map[row].length;
        if (pc > branch_pc) return {false, 0, true}; // the branch is not on an instruction boundary
    }
    const uint32_t branch_row = opcode_index_of[(fetch_word(image, branch_pc) >> 8) & 0xFF];
    pass += instruction_cycles[branch_row];
    uint64_t written = 0;
    for (uint32_t pc = target; pc < branch_pc;) {
        const uint32_t word = fetch_word(image, pc);
        const uint32_t row = opcode_index_of[(word >> 8) & 0xFF];
        const uint32_t reg1 = word & 0x1F;
        const Effect effect = effect_of(row, reg1, (word >> 5) & 0x1F);
        if (effect.reads & ~written & written_anywhere) return {false, pass, true};
        if (effect.load_width != 0) {
            // The same address on every pass, and plain memory there.
            if (reg_bit(reg1) & written_anywhere) return {false, pass, true};
            if (!plain_memory(load_address(word, regs, effect), loads)) return {false, pass, false};
        }
        written |= effect.writes;
        pc += opcode_map[row].length;
    }
    const bool pure = (condition_flags(branch_row & 15) & ~written & written_anywhere) == 0;
    return {pure, pass, !pure};
}

} // namespace

namespace {

// The loops of the installed image that its code rules out, by the branch that closes them: a
// program that goes round nested loops, or from one loop to another, meets each again and again.
// One entry per place, the last loop ruled out there; derived from the image alone, never saved.
struct RuledOut {
    uint32_t branch_pc;
    uint32_t target;
};
constexpr uint32_t RULED_OUT_PLACES = 64;
RuledOut ruled_out[RULED_OUT_PLACES];
uint32_t ruled_out_image = 0; // rom_installs when the entries were found; 0 for none

RuledOut& ruled_out_place(uint32_t branch_pc) {
    if (ruled_out_image != rom_installs) {
        for (RuledOut& r : ruled_out)
            r = RuledOut{};
        ruled_out_image = rom_installs;
    }
    return ruled_out[(branch_pc >> 1) % RULED_OUT_PLACES];
}

} // namespace

uint64_t polling_loop_pass(PollingLoop& loop, uint32_t branch_pc, uint32_t target, uint64_t cycles,
                           uint64_t deadline, const uint8_t* image, uint32_t pc_mask,
                           const uint32_t* regs, uint8_t* const* loads) {
    if (!polling_loop_skipping) return cycles;
    const bool same_loop = loop.branch_pc == branch_pc && loop.target == target;
    // Exactly one pass since the last one: nothing ran in between that could have changed a
    // register the loop leaves alone (anything else would have cost cycles of its own).
    if (!same_loop || loop.pass == 0 || cycles - loop.last_pass != loop.pass) {
        RuledOut& place = ruled_out_place(branch_pc);
        if (place.branch_pc == branch_pc && place.target == target && branch_pc != 0) {
            loop = {branch_pc, target, false, true, 0, cycles};
            return cycles;
        }
        const Analysis found = analyse(image, pc_mask, target, branch_pc, regs, loads);
        polling_loop_analyses++;
        loop = {branch_pc, target, found.pure, found.never, found.pass, cycles};
        if (found.never) place = {branch_pc, target};
        return cycles;
    }
    if (loop.pure && deadline != UINT64_MAX && deadline > cycles) {
        // Whole passes that end before the deadline: the loop then meets it as it would have.
        const uint64_t passes = (deadline - 1 - cycles) / loop.pass;
        cycles += passes * loop.pass;
        polling_loop_passes_skipped += passes;
    }
    loop.last_pass = cycles;
    return cycles;
}
