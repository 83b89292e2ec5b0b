// The fast interpreter: the image's code decoded once into blocks of straight instructions,
// each block charged its instructions or cycles at its start, and the integer flags made only
// where something reads them. The switch of cpu/interpreter.cpp is its reference.
//
// A block starts where the loop comes back to its head (after a jump, a branch, an instruction
// that may change what the clock or the interrupts do) and holds the instructions up to the next
// such one, which ends it. The head charges the whole block when it fits before the deadline;
// when it does not, the block's first instruction runs alone, charged as the reference charges
// it, and the head looks again at the next one: an event is taken at the same instruction as
// there. An access that reaches the bus (registers, video memory) gives the block's later
// instructions back and ends the block after it, since the bus may move the deadline.
//
// Only the image is decoded: the processor runs nothing else (any other pc is the invalid-PC
// stop), and the image changes only when another is installed, which drops every block.
#include <cstdlib>
#include <cstring>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "cpu/alu_flags.h"
#include "cpu/bitstring_ops.h"
#include "cpu/cpu.h"
#include "cpu/fpu_ops.h"
#include "cpu/instruction_cycles.h"
#include "cpu/opcode_map.h"
#include "cpu/polling_loops.h"
#include "cpu/run_support.h"
#include "machine/console_clock.h"
#include "machine/host.h"
#include "machine/machine.h"

#if defined(__GNUC__)

using namespace run_support;

namespace {

// One decoded instruction. A block is a head (op BLOCK_HEAD), its instructions and an end
// (op BLOCK_END), one after another.
struct Decoded {
    uint8_t op;            // the opcode map row, or one of the two below
    uint8_t reg1;          // also imm5, regID and the sub-operation of the groups
    uint8_t reg2;          //
    uint8_t cycles;        // console mode: instruction_cycles of the row
    uint16_t after;        // instructions of the block after this one; the head: the block's
    uint16_t after_cycles; // their cycles; the head: unused
    uint32_t imm;          // the operand as the row uses it (sign-extended, shifted, a step)
    uint32_t word;         // the instruction's first four bytes; the head: its cycles but the last
};
constexpr uint8_t BLOCK_HEAD = 80;
constexpr uint8_t BLOCK_END = 81;

// The longest block: its counts stay small, and a run of data decoded as code stays cheap.
constexpr uint32_t BLOCK_MAX = 64;

// The decoded blocks of the installed image: one pointer per halfword of the image to the
// block that starts there, and the blocks in one arena. A full arena is emptied whole.
constexpr uint32_t ARENA_SLOTS = 1u << 18;
struct BlockCache {
    Decoded** start;    // by (pc - IMAGE_START) / 2, null where no block starts yet
    uint32_t halfwords; // of the image the index covers
    Decoded* arena;     // ARENA_SLOTS slots
    uint32_t used;      // slots of the arena taken
    uint32_t installs;  // rom_installs when the index was made
    const uint8_t* image;
};
BlockCache blocks;

void blocks_free() {
    free(blocks.start);
    free(blocks.arena);
    blocks = {};
}

// The cache of the image in place, empty when another was installed since. False without
// memory, when the run falls back on the reference.
bool blocks_ready() {
    if (blocks.start != nullptr && blocks.installs == rom_installs && blocks.image == rom.buffer)
        return true;
    blocks_free();
    if (rom.buffer == nullptr) return false;
    const uint32_t halfwords = (rom.end - IMAGE_START) / 2 + 1;
    blocks.start = static_cast<Decoded**>(calloc(halfwords, sizeof(Decoded*)));
    blocks.arena = static_cast<Decoded*>(malloc(ARENA_SLOTS * sizeof(Decoded)));
    if (blocks.start == nullptr || blocks.arena == nullptr) {
        blocks_free();
        return false;
    }
    blocks.halfwords = halfwords;
    blocks.installs = rom_installs;
    blocks.image = rom.buffer;
    return true;
}

// Rows that end their block: they move pc anywhere, may enter an exception, change what the
// clock or the interrupts do, or charge cycles of their own.
constexpr bool ends_block(uint32_t op) {
    switch (op) {
    case 0x06: // jmp
    case 0x09: // div
    case 0x0B: // divu
    case 0x16: // EI
    case 0x18: // trap
    case 0x19: // reti
    case 0x1A: // halt
    case 0x1B: // ???
    case 0x1C: // ldsr
    case 0x1F: // BSTR
    case 0x2A: // jr
    case 0x2B: // jal
    case 0x32: // muli
    case 0x36: // maci
    case 0x3A: // caxi
    case 0x3E: // FPP
        return true;
    default: return (op >= 0x20 && op <= 0x27) || (op >= 0x40 && op != 0x4D);
    }
}

// Rows that write reg2: one that writes r0 ends its block, so that r0 is made 0 again at the
// next head, before the next instruction reads it.
constexpr bool writes_reg2(uint32_t op) {
    switch (op) {
    case 0x06:
    case 0x03:
    case 0x13:
    case 0x16:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x1F:
    case 0x2A:
    case 0x2B:
    case 0x32:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x3C:
    case 0x3D:
    case 0x3F: return false;
    default: return op < 0x40 && !(op >= 0x20 && op <= 0x27);
    }
}

// The operand of a row, worked out once.
uint32_t operand_of(uint32_t op, uint32_t word) {
    const uint32_t reg1 = word & 0x1F, imm16 = word >> 16;
    switch (opcode_map[op].format) {
    case FMT_IMM5: return op == 0x10 || op == 0x11 || op == 0x13 ? sign_extend_5(reg1) : reg1;
    case FMT_BCOND: return branch_displacement(word);
    case FMT_JUMP26: return jump_displacement(word, imm16) & ~1u;
    case FMT_IMM16:
        if (op == 0x28 || op == 0x29) return sign_extend_16(imm16);
        if (op == 0x2F) return imm16 << 16;
        return imm16;
    case FMT_LOAD:
    case FMT_STORE: return sign_extend_16(imm16);
    default: return imm16;
    }
}

// Decodes the block that starts at pc (in the image) into the arena.
Decoded* decode_block(uint32_t pc, uint32_t pc_mask) {
    if (blocks.used + BLOCK_MAX + 2 > ARENA_SLOTS) {
        memset(blocks.start, 0, blocks.halfwords * sizeof(Decoded*));
        blocks.used = 0;
    }
    Decoded* const head = blocks.arena + blocks.used;
    Decoded* const first = head + 1;
    uint32_t n = 0;
    for (uint32_t at = pc;;) {
        uint32_t word;
        // The image carries 4 bytes of padding: a fetch at its last halfword stays inside.
        memcpy(&word, rom.buffer + (at - IMAGE_START), sizeof word);
        const uint32_t op = opcode_index_of[(word >> 8) & 0xFF];
        const uint32_t reg2 = (word >> 5) & 0x1F;
        Decoded& d = first[n++];
        d.op = static_cast<uint8_t>(op);
        d.reg1 = static_cast<uint8_t>(word & 0x1F);
        d.reg2 = static_cast<uint8_t>(reg2);
        d.cycles = instruction_cycles[op];
        d.imm = operand_of(op, word);
        d.word = word;
        if (ends_block(op) || (reg2 == 0 && writes_reg2(op)) || n == BLOCK_MAX) break;
        // The next instruction must lie in the image as it is, unreduced: a step past the
        // image's end is left to the head.
        const uint32_t next = at + opcode_map[op].length;
        if (next > rom.end || (next & pc_mask) != next) break;
        at = next;
    }
    uint32_t later = 0, later_cycles = 0;
    for (uint32_t i = n; i-- > 0;) {
        first[i].after = static_cast<uint16_t>(later);
        first[i].after_cycles = static_cast<uint16_t>(later_cycles);
        later++;
        later_cycles += first[i].cycles;
    }
    *head = {};
    head->op = BLOCK_HEAD;
    head->after = static_cast<uint16_t>(n);
    head->imm = later_cycles;
    head->word = later_cycles - first[n - 1].cycles;
    first[n] = {};
    first[n].op = BLOCK_END;
    blocks.used += n + 2;
    blocks.start[(pc - IMAGE_START) >> 1] = head;
    return head;
}

// The lazy flags: the last flag-setting instruction's kind, operands and result. Z and S always
// follow from the result; OV and CY from the kind.
enum FlagKind : uint32_t {
    FLAGS_IN_PSW, // PSW holds them
    FLAGS_ADD,    // a + b
    FLAGS_SUB,    // a - b
    FLAGS_LOGIC,  // Z and S of the result, OV cleared, CY kept
};

template <bool recording, bool console> CpuStop run_blocks(int32_t count, int skip_stop_check) {
    uint32_t* const R = machine.cpu.r;
    uint32_t pc = machine.cpu.pc;
    uint32_t psw = machine.cpu.sysreg[SR_PSW];
    uint32_t flag_kind = FLAGS_IN_PSW, flag_a = 0, flag_b = 0, flag_result = 0;
    PendingTrace& notes = pending_trace;
    uint64_t stretch_count = notes.stretch_count;
    const int64_t started_before = notes.started;
    const uint8_t* const image = rom.buffer;
    const uint32_t pc_mask = rom.end & 0x07FFFFFE;
    Decoded** const block_start = blocks.start;
    int (*const stop_check)() = skip_stop_check == 0 ? machine_host.stop_requested : nullptr;
    uint8_t* const visit_marks = recording ? recording_marks() : nullptr;
    const uintptr_t visit_base =
        reinterpret_cast<uintptr_t>(visit_marks) - (uintptr_t{IMAGE_START} >> 1);

    CpuStop stop = CPU_COUNT_DONE;
    // The instruction that asks is one of the batch.
    RunClock clock{count, 0, 0, stop_check != nullptr ? CPU_STOP_CHECK_BATCH - 1 : INT32_MAX};
    uint64_t cycles = console ? machine.clock.now : 0;
    int32_t console_started = 0;
    auto started = [&]() ALWAYS_INLINE {
        if constexpr (console)
            return console_started;
        else
            return instructions_started(clock, count);
    };
    auto recheck_interrupts = [&]() {
        if constexpr (console) {
            if (machine.cpu.interrupt_lines != 0) clock_stop_now();
        }
    };
    // PSW with its flags made.
    auto make_flags = [&]() ALWAYS_INLINE {
        switch (flag_kind) {
        case FLAGS_ADD:
            psw = psw_with_flags(psw, PSW_FLAGS, flags_add(flag_a, flag_b, flag_result));
            break;
        case FLAGS_SUB:
            psw = psw_with_flags(psw, PSW_FLAGS, flags_sub(flag_a, flag_b, flag_result));
            break;
        case FLAGS_LOGIC:
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(flag_result));
            break;
        default: break;
        }
        flag_kind = FLAGS_IN_PSW;
    };
    // A branch condition: Z and S straight from the last result.
    auto holds = [&](uint32_t cond) ALWAYS_INLINE {
        if (flag_kind != FLAGS_IN_PSW) {
            if ((cond & 7) == 2) return ((flag_result == 0) != ((cond & 8) != 0));
            if ((cond & 7) == 4) return (((flag_result >> 31) != 0) != ((cond & 8) != 0));
            if ((cond & 7) == 5) return (cond & 8) == 0;
            make_flags();
        }
        return condition_holds(cond, psw);
    };
    auto set_add = [&](uint32_t a, uint32_t b) ALWAYS_INLINE {
        flag_kind = FLAGS_ADD;
        flag_a = a;
        flag_b = b;
        flag_result = a + b;
        return flag_result;
    };
    auto set_sub = [&](uint32_t a, uint32_t b) ALWAYS_INLINE {
        flag_kind = FLAGS_SUB;
        flag_a = a;
        flag_b = b;
        flag_result = a - b;
        return flag_result;
    };
    auto set_logic = [&](uint32_t result) ALWAYS_INLINE {
        // CY is kept: it must be in PSW first.
        if (flag_kind != FLAGS_LOGIC) make_flags();
        flag_kind = FLAGS_LOGIC;
        flag_result = result;
        return result;
    };
    // The whole state back in memory, for anything outside the loop that looks at it.
    auto save_state = [&]() ALWAYS_INLINE {
        make_flags();
        machine.cpu.pc = pc;
        machine.cpu.sysreg[SR_PSW] = psw;
        if constexpr (console) machine.clock.now = cycles;
    };
    auto enter_exception = [&](uint32_t code, uint32_t return_pc) {
        save_state();
        pc = cpu_exception(code, return_pc);
        psw = machine.cpu.sysreg[SR_PSW];
    };
    const RunPages pages = debug_level > LOG_BUS ? RunPages{load_pages, store_pages}
                                                 : RunPages{bus_only_pages, bus_only_pages};

    // The instruction running and, for one run alone, its copy and an end.
    const Decoded* e = nullptr;
    Decoded alone[2] = {};
    alone[1].op = BLOCK_END;
    // Before an access that reaches the bus: the block's later instructions are given back, so
    // that the clock stands at this one, and the block ends after it.
    auto leave_block = [&]() ALWAYS_INLINE {
        if constexpr (console) {
            cycles -= e->after_cycles;
            console_started -= e->after;
        } else {
            clock.budget += e->after;
        }
        alone[0] = *e;
        alone[0].after = 0;
        alone[0].after_cycles = 0;
        e = alone;
    };
    auto load = [&](uint32_t address, uint32_t next_pc, [[maybe_unused]] auto width) ALWAYS_INLINE {
        using T = decltype(width);
        if (const uint8_t* page = pages.loads[page_of(address)]) {
            T value;
            memcpy(&value, page + (address & 0xFFFF), sizeof value);
            return value;
        }
        if constexpr (console) {
            leave_block();
            if (is_vip_address(address)) cycles += VIP_MEMORY_READ_WAIT;
            machine.clock.now = cycles;
            // What the bus tells under -warn names the instruction (every load is 4 bytes).
            machine.cpu.pc = next_pc - 4;
        } else if (hw_address(address)) {
            leave_block();
            count_batch(clock);
        }
        if constexpr (sizeof(T) == 1)
            return mem_read_byte(address);
        else if constexpr (sizeof(T) == 2)
            return mem_read_hword(address);
        else
            return mem_read_word(address);
    };
    auto store = [&](uint32_t address, auto value, uint32_t next_pc) ALWAYS_INLINE {
        using T = decltype(value);
        if (uint8_t* page = pages.stores[page_of(address)]) {
            memcpy(page + (address & 0xFFFF), &value, sizeof value);
            return;
        }
        const bool hw = !console && hw_address(address);
        if constexpr (console) {
            leave_block();
            if (is_vip_address(address)) cycles += VIP_MEMORY_WRITE_WAIT;
            machine.clock.now = cycles;
            machine.cpu.pc = next_pc - 4;
        } else if (hw) {
            leave_block();
            count_batch(clock);
        }
        if constexpr (sizeof(T) == 1)
            mem_write_byte(address, value);
        else if constexpr (sizeof(T) == 2)
            mem_write_hword(address, value);
        else
            mem_write_word(address, value);
        if (hw && hw_timer_register(address)) set_deadline(clock);
    };
    // Video memory's pages are null in the load table: in console mode a VIP access always
    // reaches the bus above, where its wait is added.

    static const void* const handlers[82] = {
        &&op_0x00, &&op_0x01, &&op_0x02, &&op_0x03, &&op_0x04, &&op_0x05, &&op_0x06, &&op_0x07,
        &&op_0x08, &&op_0x09, &&op_0x0A, &&op_0x0B, &&op_0x0C, &&op_0x0D, &&op_0x0E, &&op_0x0F,
        &&op_0x10, &&op_0x11, &&op_0x12, &&op_0x13, &&op_0x14, &&op_0x15, &&op_0x16, &&op_0x17,
        &&op_0x18, &&op_0x19, &&op_0x1A, &&op_0x1B, &&op_0x1C, &&op_0x1D, &&op_0x1E, &&op_0x1F,
        &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20,
        &&op_0x28, &&op_0x29, &&op_0x2A, &&op_0x2B, &&op_0x2C, &&op_0x2D, &&op_0x2E, &&op_0x2F,
        &&op_0x30, &&op_0x31, &&op_0x32, &&op_0x33, &&op_0x34, &&op_0x35, &&op_0x36, &&op_0x37,
        &&op_0x38, &&op_0x39, &&op_0x3A, &&op_0x3B, &&op_0x3C, &&op_0x3D, &&op_0x3E, &&op_0x3F,
        &&op_0x40, &&op_0x41, &&op_0x42, &&op_0x43, &&op_0x44, &&op_0x45, &&op_0x46, &&op_0x47,
        &&op_0x48, &&op_0x49, &&op_0x4A, &&op_0x4B, &&op_0x4C, &&op_0x4D, &&op_0x4E, &&op_0x4F,
        &&head,    &&head,
    };

// The next instruction of the block, or the head after the block's last.
#define NEXT                                                                                       \
    do {                                                                                           \
        ++e;                                                                                       \
        goto* handlers[e->op];                                                                     \
    } while (0)
// After an instruction that ends its block.
#define END_BLOCK goto head
#define BRANCH(cond)                                                                               \
    do {                                                                                           \
        const bool taken = holds(cond);                                                            \
        if constexpr (console) {                                                                   \
            if (taken) {                                                                           \
                cycles += BRANCH_TAKEN_EXTRA;                                                      \
                const uint32_t step = e->imm;                                                      \
                if (static_cast<int32_t>(step) <= 0 &&                                             \
                    !(polling.never && polling.branch_pc == pc))                                   \
                    cycles =                                                                       \
                        polling_loop_pass(polling, pc, pc + step, cycles, machine.clock.deadline,  \
                                          image, pc_mask, R, pages.loads);                         \
            }                                                                                      \
        }                                                                                          \
        pc += taken ? e->imm : length_of(0x40);                                                    \
        END_BLOCK;                                                                                 \
    } while (0)

    [[maybe_unused]] PollingLoop polling{};

head:
    // The counted mode's deadline, as the reference meets it: this instruction's timer step is
    // done here, and only its zero event may enter an interrupt handler.
    {
        bool counted_here = false;
        if constexpr (console) {
            if (cycles >= machine.clock.deadline) goto run_end;
        } else if (clock.budget == 0) {
            count_batch(clock);
            if (clock.remaining <= 0) goto run_end;
            if (stop_check != nullptr && stop_check() != 0) {
                stop = CPU_STOP_REQUESTED;
                goto run_end;
            }
            if (timer_due()) {
                save_state();
                timer_zero_event();
                pc = machine.cpu.pc;
                psw = machine.cpu.sysreg[SR_PSW];
            }
            clock.remaining -= 1;
            set_deadline(clock);
            counted_here = true;
        }
        const uint32_t unreduced_pc = pc;
        pc &= pc_mask;
        // Instructions of the run before this one.
        const int32_t before = started() - (counted_here ? 1 : 0);
        notes.stretches[stretch_count++ % STRETCH_NOTES] = {pc, started_before + before};
        if (pc <= LAST_INVALID_PC) {
            if constexpr (console)
                console_started++;
            else if (!counted_here)
                clock.budget--;
            log_invalid_pc(unreduced_pc);
            invalid_pc_target = unreduced_pc;
            if constexpr (!console) count_batch(clock);
            stop = CPU_INVALID_PC;
            goto run_end;
        }
        const Decoded* block = block_start[(pc - IMAGE_START) >> 1];
        if (block == nullptr) block = decode_block(pc, pc_mask);
        R[0] = 0;
        e = block + 1;
        const uint32_t n = block->after;
        bool whole;
        if constexpr (console) {
            whole = !recording && cycles + block->word < machine.clock.deadline;
            if (whole) {
                cycles += block->imm;
                console_started += static_cast<int32_t>(n);
            } else {
                cycles += e->cycles;
                console_started++;
            }
        } else {
            whole = !recording && !counted_here && static_cast<uint32_t>(clock.budget) >= n;
            if (whole)
                clock.budget -= static_cast<int32_t>(n);
            else if (!counted_here)
                clock.budget--;
        }
        if (!whole) {
            alone[0] = *e;
            alone[0].after = 0;
            alone[0].after_cycles = 0;
            e = alone;
            if constexpr (recording) *reinterpret_cast<uint8_t*>(visit_base + (pc >> 1)) = 1;
        }
        goto* handlers[e->op];
    }

    // Register to register: reg2 <- reg2 op reg1.
op_0x00: // mov
    pc += length_of(0x00);
    R[e->reg2] = R[e->reg1];
    NEXT;
op_0x01: // add
    pc += length_of(0x01);
    R[e->reg2] = set_add(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x02: // sub
    pc += length_of(0x02);
    R[e->reg2] = set_sub(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x03: // cmp
    pc += length_of(0x03);
    set_sub(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x04: // shl
    pc += length_of(0x04);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_left(R[e->reg2], R[e->reg1] & 31, psw);
    NEXT;
op_0x05: // shr
    pc += length_of(0x05);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_right(R[e->reg2], R[e->reg1] & 31, psw);
    NEXT;
op_0x06: // jmp [reg1]
    pc = R[e->reg1] & ~1u;
    END_BLOCK;
op_0x07: // sar
    pc += length_of(0x07);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_right_arithmetic(R[e->reg2], R[e->reg1] & 31, psw);
    NEXT;
op_0x08 : { // mul: high word to r30 first, so reg2 = r30 keeps the low word
    pc += length_of(0x08);
    const uint32_t reg2 = e->reg2;
    const int64_t product =
        int64_t{static_cast<int32_t>(R[e->reg1])} * int64_t{static_cast<int32_t>(R[reg2])};
    const uint32_t low = static_cast<uint32_t>(product);
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
    R[30] = high;
    R[reg2] = low;
    make_flags();
    psw =
        psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(low) | mul_overflow(high, reg2 == 30));
    NEXT;
}
op_0x09 : { // div: by zero changes nothing (console mode: the exception)
    pc += length_of(0x09);
    const uint32_t dividend = R[e->reg2], divisor = R[e->reg1];
    if (divisor == 0) {
        if constexpr (console) enter_exception(ZERO_DIVISION, pc - 2);
        END_BLOCK;
    }
    uint32_t quotient, remainder;
    if (div_overflow(dividend, divisor)) {
        // -2^31 / -1 does not fit (and would trap on the host): the quotient wraps to -2^31 and
        // the remainder is 0.
        quotient = 0x80000000u;
        remainder = 0;
    } else {
        const int32_t s_dividend = static_cast<int32_t>(dividend);
        const int32_t s_divisor = static_cast<int32_t>(divisor);
        quotient = static_cast<uint32_t>(s_dividend / s_divisor);
        remainder = static_cast<uint32_t>(s_dividend % s_divisor);
    }
    R[30] = remainder;
    R[e->reg2] = quotient;
    make_flags();
    psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                         flags_zs(quotient) | div_overflow(dividend, divisor));
    END_BLOCK;
}
op_0x0A : { // mulu
    pc += length_of(0x0A);
    const uint32_t reg2 = e->reg2;
    const uint64_t product = uint64_t{R[e->reg1]} * uint64_t{R[reg2]};
    const uint32_t low = static_cast<uint32_t>(product);
    const uint32_t high = static_cast<uint32_t>(product >> 32);
    R[30] = high;
    R[reg2] = low;
    make_flags();
    psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                         flags_zs(low) | mulu_overflow(high, reg2 == 30));
    NEXT;
}
op_0x0B : { // divu: by zero changes nothing (console mode: the exception)
    pc += length_of(0x0B);
    const uint32_t dividend = R[e->reg2], divisor = R[e->reg1];
    if (divisor == 0) {
        if constexpr (console) enter_exception(ZERO_DIVISION, pc - 2);
        END_BLOCK;
    }
    R[30] = dividend % divisor;
    R[e->reg2] = set_logic(dividend / divisor); // OV cleared: the quotient always fits
    END_BLOCK;
}
op_0x0C: // or
    pc += length_of(0x0C);
    R[e->reg2] = set_logic(R[e->reg2] | R[e->reg1]);
    NEXT;
op_0x0D: // and
    pc += length_of(0x0D);
    R[e->reg2] = set_logic(R[e->reg2] & R[e->reg1]);
    NEXT;
op_0x0E: // xor
    pc += length_of(0x0E);
    R[e->reg2] = set_logic(R[e->reg2] ^ R[e->reg1]);
    NEXT;
op_0x0F: // not
    pc += length_of(0x0F);
    R[e->reg2] = set_logic(~R[e->reg1]);
    NEXT;

    // 5-bit immediate forms and the system instructions.
op_0x10: // mov imm5
    pc += length_of(0x10);
    R[e->reg2] = e->imm;
    NEXT;
op_0x11: // add imm5
    pc += length_of(0x11);
    R[e->reg2] = set_add(R[e->reg2], e->imm);
    NEXT;
op_0x12: // setf: not carried out (console mode: reg2 <- the condition)
    pc += length_of(0x12);
    if constexpr (console) R[e->reg2] = holds(e->reg1 & 15) ? 1 : 0;
    NEXT;
op_0x13: // cmp imm5
    pc += length_of(0x13);
    set_sub(R[e->reg2], e->imm);
    NEXT;
op_0x14: // shl imm5 (the count is not sign-extended)
    pc += length_of(0x14);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_left(R[e->reg2], e->imm, psw);
    NEXT;
op_0x15: // shr imm5
    pc += length_of(0x15);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_right(R[e->reg2], e->imm, psw);
    NEXT;
op_0x16: // EI
    pc += length_of(0x16);
    psw &= ~PSW_ID;
    recheck_interrupts();
    END_BLOCK;
op_0x17: // sar imm5
    pc += length_of(0x17);
    flag_kind = FLAGS_IN_PSW;
    R[e->reg2] = shift_right_arithmetic(R[e->reg2], e->imm, psw);
    NEXT;
op_0x18: // trap: no exception is entered (console mode: it is)
    pc += length_of(0x18);
    if constexpr (console) {
        enter_exception(TRAP_BASE + (e->reg1 & 0x1F), pc);
        END_BLOCK;
    }
    machine_log(LOG_CPU, "\nUnhandled opcode! trap");
    END_BLOCK;
op_0x19: // reti: NP selects the fatal-exception pair
    if (psw & PSW_NP) {
        pc = machine.cpu.sysreg[SR_FEPC];
        psw = machine.cpu.sysreg[SR_FEPSW];
    } else {
        pc = machine.cpu.sysreg[SR_EIPC];
        psw = machine.cpu.sysreg[SR_EIPSW];
    }
    flag_kind = FLAGS_IN_PSW;
    recheck_interrupts();
    END_BLOCK;
op_0x1A: // halt: does not wait (console mode: until the next interrupt)
    pc += length_of(0x1A);
    if constexpr (console) {
        machine.cpu.halted = 1;
        clock_stop_now();
        END_BLOCK;
    }
    machine_log(LOG_CPU, "\nUnhandled opcode! halt");
    END_BLOCK;
op_0x1B: // ???
op_0x20: // 0x20-0x27 are never selected: these first bytes decode as conditional branches
op_0x32: // muli
op_0x36: // maci
    log_invalid_opcode(pc, e->word);
    if constexpr (console) {
        enter_exception(ILLEGAL_OPCODE, pc);
        END_BLOCK;
    }
    pc += 2;
    END_BLOCK;
op_0x1C: // ldsr reg2, regID
    pc += length_of(0x1C);
    make_flags();
    machine.cpu.sysreg[SR_PSW] = psw;
    machine.cpu.sysreg[e->reg1] = R[e->reg2];
    psw = machine.cpu.sysreg[SR_PSW];
    recheck_interrupts();
    END_BLOCK;
op_0x1D: // stsr regID, reg2
    pc += length_of(0x1D);
    make_flags();
    machine.cpu.sysreg[SR_PSW] = psw;
    R[e->reg2] = machine.cpu.sysreg[e->reg1];
    NEXT;
op_0x1E: // DI
    pc += length_of(0x1E);
    psw |= PSW_ID;
    NEXT;
op_0x1F: // BSTR: the group's handlers only report (console mode: carried out)
    if constexpr (console) {
        if (!bitstring_defined(e->reg1)) {
            enter_exception(ILLEGAL_OPCODE, pc);
            END_BLOCK;
        }
        // The head charged the first cycle of the group's own count.
        cycles -= 1;
        save_state();
        // Cut short at the deadline, it stays at its own address and goes on from its registers
        // when run again, after any interrupt.
        const uint64_t budget =
            machine.clock.deadline > cycles ? machine.clock.deadline - cycles : 0;
        bool done = false;
        cycles += bitstring_run(e->reg1, budget, &done);
        if (done) pc += length_of(0x1F);
        psw = machine.cpu.sysreg[SR_PSW];
        END_BLOCK;
    }
    pc += length_of(0x1F);
    machine_log(LOG_CPU, "\nBitStr");
    save_state();
    bitstring_execute(e->reg1, e->reg2);
    psw = machine.cpu.sysreg[SR_PSW];
    END_BLOCK;

    // 16-bit immediate forms (reg1 is only read) and the jumps.
op_0x28: // movea
    pc += length_of(0x28);
    R[e->reg2] = R[e->reg1] + e->imm;
    NEXT;
op_0x29: // addi
    pc += length_of(0x29);
    R[e->reg2] = set_add(R[e->reg1], e->imm);
    NEXT;
op_0x2A: // jr
    pc += e->imm;
    END_BLOCK;
op_0x2B: // jal
    R[31] = pc + length_of(0x2B);
    pc += e->imm;
    END_BLOCK;
op_0x2C: // ori
    pc += length_of(0x2C);
    R[e->reg2] = set_logic(R[e->reg1] | e->imm);
    NEXT;
op_0x2D: // andi: the zero-extended immediate clears the sign
    pc += length_of(0x2D);
    R[e->reg2] = set_logic(R[e->reg1] & e->imm);
    NEXT;
op_0x2E: // xori
    pc += length_of(0x2E);
    R[e->reg2] = set_logic(R[e->reg1] ^ e->imm);
    NEXT;
op_0x2F: // movhi
    pc += length_of(0x2F);
    R[e->reg2] = R[e->reg1] + e->imm;
    NEXT;

    // Loads, stores and ports: address reg1 + disp16, aligned down to the width.
op_0x30: // ld.b
    pc += length_of(0x30);
    R[e->reg2] = sign_extend_8(load(R[e->reg1] + e->imm, pc, uint8_t{}));
    NEXT;
op_0x31: // ld.h
    pc += length_of(0x31);
    R[e->reg2] = sign_extend_16(load((R[e->reg1] + e->imm) & ~1u, pc, uint16_t{}));
    NEXT;
op_0x33: // ld.w
    pc += length_of(0x33);
    R[e->reg2] = load((R[e->reg1] + e->imm) & ~3u, pc, uint32_t{});
    NEXT;
op_0x34: // st.b
    pc += length_of(0x34);
    store(R[e->reg1] + e->imm, static_cast<uint8_t>(R[e->reg2]), pc);
    NEXT;
op_0x35: // st.h
    pc += length_of(0x35);
    store((R[e->reg1] + e->imm) & ~1u, static_cast<uint16_t>(R[e->reg2]), pc);
    NEXT;
op_0x37: // st.w
    pc += length_of(0x37);
    store((R[e->reg1] + e->imm) & ~3u, R[e->reg2], pc);
    NEXT;
op_0x38: // in.b
    pc += length_of(0x38);
    R[e->reg2] = load(R[e->reg1] + e->imm, pc, uint8_t{});
    NEXT;
op_0x39: // in.h
    pc += length_of(0x39);
    R[e->reg2] = load((R[e->reg1] + e->imm) & ~1u, pc, uint16_t{});
    NEXT;
op_0x3A: // caxi: not carried out (console mode: compare and exchange)
    pc += length_of(0x3A);
    if constexpr (console) {
        const uint32_t address = (R[e->reg1] + e->imm) & ~3u;
        const uint32_t found = load(address, pc, uint32_t{});
        const uint32_t expected = R[e->reg2];
        set_sub(expected, found);
        store(address, found == expected ? R[30] : found, pc);
        R[e->reg2] = found;
    }
    END_BLOCK;
op_0x3B: // in.w
    pc += length_of(0x3B);
    R[e->reg2] = load((R[e->reg1] + e->imm) & ~3u, pc, uint32_t{});
    NEXT;
op_0x3C: // out.b
    pc += length_of(0x3C);
    store(R[e->reg1] + e->imm, static_cast<uint8_t>(R[e->reg2]), pc);
    NEXT;
op_0x3D: // out.h
    pc += length_of(0x3D);
    store((R[e->reg1] + e->imm) & ~1u, static_cast<uint16_t>(R[e->reg2]), pc);
    NEXT;
op_0x3E: // FPP: the group dispatches on bits 15-10 of the second halfword
    pc += length_of(0x3E);
    save_state();
    if constexpr (console) {
        const uint32_t subop = e->imm >> 10;
        const uint32_t code = fpu_console_execute(subop, e->reg2, e->reg1);
        psw = machine.cpu.sysreg[SR_PSW];
        if (code == 0)
            cycles += fpu_cycles[subop] - 1u; // the head charged the first
        else
            enter_exception(code, pc - 4);
        END_BLOCK;
    }
    fpu_execute(e->imm >> 10, e->reg2, e->reg1);
    psw = machine.cpu.sysreg[SR_PSW];
    END_BLOCK;
op_0x3F: // out.w
    pc += length_of(0x3F);
    store((R[e->reg1] + e->imm) & ~3u, R[e->reg2], pc);
    NEXT;

    // Conditional branches: pc + disp9 when taken, else the next instruction.
op_0x40:
    BRANCH(0x0); // bv
op_0x41:
    BRANCH(0x1); // bl
op_0x42:
    BRANCH(0x2); // be
op_0x43:
    BRANCH(0x3); // bnh
op_0x44:
    BRANCH(0x4); // bn
op_0x45:
    BRANCH(0x5); // br
op_0x46:
    BRANCH(0x6); // blt
op_0x47:
    BRANCH(0x7); // ble
op_0x48:
    BRANCH(0x8); // bnv
op_0x49:
    BRANCH(0x9); // bnl
op_0x4A:
    BRANCH(0xA); // bne
op_0x4B:
    BRANCH(0xB); // bh
op_0x4C:
    BRANCH(0xC); // bp
op_0x4D:         // nop
    pc += length_of(0x4D);
    NEXT;
op_0x4E:
    BRANCH(0xE); // bge
op_0x4F:
    BRANCH(0xF); // bgt

run_end:
    save_state();
    notes.stretch_count = stretch_count;
    notes.started = started_before + started();
    return stop;
#undef NEXT
#undef END_BLOCK
#undef BRANCH
}

} // namespace

#endif

// The reference where the compiler has no label values, or when asked for.
CpuStop cpu_run_untraced(int32_t count, int skip_stop_check) {
#if defined(__GNUC__)
    if (!cpu_reference_interpreter && blocks_ready()) {
        return recording_marks() != nullptr ? run_blocks<true, false>(count, skip_stop_check)
                                            : run_blocks<false, false>(count, skip_stop_check);
    }
#endif
    return cpu_run_switch(count, skip_stop_check);
}

CpuStop cpu_run(int32_t count, int skip_stop_check) {
    const CpuStop stop = cpu_run_untraced(count, skip_stop_check);
    cpu_trace_sync();
    return stop;
}

CpuStop cpu_run_console() {
#if defined(__GNUC__)
    if (!cpu_reference_interpreter && blocks_ready())
        return recording_marks() != nullptr ? run_blocks<true, true>(0, 1)
                                            : run_blocks<false, true>(0, 1);
#endif
    return cpu_run_console_switch();
}
