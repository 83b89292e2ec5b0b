// The V810 register file and the execution loop: one dispatch over the opcode map, each case
// a few lines over the family helpers of alu_flags.h.
#include "cpu/cpu.h"

#include <cstdlib>
#include <cstring>

#include "machine/console_clock.h"
#include "bus/counted_timer.h"
#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "cpu/alu_flags.h"
#include "cpu/bitstring_ops.h"
#include "cpu/fpu_ops.h"
#include "cpu/instruction_cycles.h"
#include "cpu/opcode_map.h"
#include "cpu/polling_loops.h"
#include "cpu/run_support.h"
#include "machine/machine_log.h"

#include "machine/host.h"
#include "machine/machine.h"

uint32_t pc_ring[PC_RING_SIZE];
int pc_ring_pos;
VisitedNode* visited_list;
bool record_executed_addresses = false;
uint32_t invalid_pc_target = 0;

using namespace run_support;

run_support::PendingTrace run_support::pending_trace;

namespace {

constexpr uint32_t RESET_PC = 0xFFFFFFF0;

// One mark byte per halfword of the cartridge image, for the executed-address listing: a byte,
// so that marking is a single store. Allocated at the first run that records, for the image then
// in place; rounded up to whole words of 8 marks for the collection.
uint8_t* visited_marks;
uint32_t visited_marks_words;
const uint8_t* visited_marks_image;
uint32_t visited_marks_end;

void visited_marks_free() {
    free(visited_marks);
    visited_marks = nullptr;
    visited_marks_words = 0;
    visited_marks_image = nullptr;
    visited_marks_end = 0;
}

// The marks of the image in place, ready for a run that records its addresses. Marks made for
// another image would not fit this one: they are dropped.
uint8_t* visited_marks_for_run() {
    if (rom.buffer == nullptr) return nullptr;
    if (visited_marks == nullptr || visited_marks_image != rom.buffer ||
        visited_marks_end != rom.end) {
        visited_marks_free();
        visited_marks_words = (rom.end - IMAGE_START) / 2 / 8 + 1;
        // Without memory for the marks, the run records nothing and runs all the same.
        visited_marks = static_cast<uint8_t*>(calloc(visited_marks_words, sizeof(uint64_t)));
        if (visited_marks == nullptr) {
            visited_marks_words = 0;
            return nullptr;
        }
        visited_marks_image = rom.buffer;
        visited_marks_end = rom.end;
    }
    return visited_marks;
}

// Loads and stores of the program: straight to host memory where a page table says the bus
// would do nothing else, through the bus otherwise. Accesses to the hardware registers find the
// timer counted up to the instruction that makes them, and a write that moves the timer's zero
// event (TLB, THB, TCR) sets a new deadline.
// In console mode the clock goes back to memory before the access instead, video memory adding
// its waits, since the hardware behind the bus works out its state from it.
// Inlined into the loop, whose clock and pc must stay in registers: a call that took their
// addresses would send every instruction's count to memory.
template <bool console, typename T>
ALWAYS_INLINE inline T bus_load(uint32_t address, const RunPages& pages, RunClock& clock,
                                uint64_t& cycles, uint32_t next_pc) {
    if constexpr (console) {
        if (is_vip_address(address)) cycles += VIP_MEMORY_READ_WAIT;
        machine.clock.now = cycles;
    }
    if (const uint8_t* page = pages.loads[page_of(address)]) {
        T value;
        memcpy(&value, page + (address & 0xFFFF), sizeof value);
        return value;
    }
    // What the bus tells under -warn names the instruction (every load is 4 bytes long).
    if constexpr (console) machine.cpu.pc = next_pc - 4;
    if (!console && hw_address(address)) count_batch(clock);
    if constexpr (sizeof(T) == 1)
        return mem_read_byte(address);
    else if constexpr (sizeof(T) == 2)
        return mem_read_hword(address);
    else
        return mem_read_word(address);
}

template <bool console, typename T>
ALWAYS_INLINE inline void bus_store(uint32_t address, T value, const RunPages& pages,
                                    RunClock& clock, uint64_t& cycles, uint32_t next_pc) {
    if constexpr (console) {
        if (is_vip_address(address)) cycles += VIP_MEMORY_WRITE_WAIT;
        machine.clock.now = cycles;
    }
    if (uint8_t* page = pages.stores[page_of(address)]) {
        memcpy(page + (address & 0xFFFF), &value, sizeof value);
        return;
    }
    if constexpr (console) machine.cpu.pc = next_pc - 4;
    const bool hw = !console && hw_address(address);
    if (hw) count_batch(clock);
    if constexpr (sizeof(T) == 1)
        mem_write_byte(address, value);
    else if constexpr (sizeof(T) == 2)
        mem_write_hword(address, value);
    else
        mem_write_word(address, value);
    if (hw && hw_timer_register(address)) set_deadline(clock);
}

// The loop's state back in memory, for whoever looks at it next. Taken by value: a helper that
// held pc by reference would keep it out of a register in every instruction of the loop.
template <bool console> inline void save_state(uint32_t pc, uint32_t psw, uint64_t cycles) {
    machine.cpu.pc = pc;
    machine.cpu.sysreg[SR_PSW] = psw;
    if constexpr (console) machine.clock.now = cycles;
}

// Enters an exception of console mode: the state back in memory, then the handler's pc and
// PSW. Only the console instantiation calls it, so pc's address is taken nowhere else.
template <bool console>
inline void enter_exception(uint32_t code, uint32_t return_pc, uint32_t& pc, uint32_t& psw,
                            uint64_t cycles) {
    save_state<console>(pc, psw, cycles);
    pc = cpu_exception(code, return_pc);
    psw = machine.cpu.sysreg[SR_PSW];
}

// A conditional branch's step; in console mode a taken branch also costs its extra cycles.
template <bool console> inline uint32_t branch_step(bool taken, uint32_t word, uint64_t& cycles) {
    if constexpr (console) {
        if (taken) cycles += BRANCH_TAKEN_EXTRA;
    }
    return taken ? branch_displacement(word) : length_of(0x40);
}

// How far an instruction that does not jump moves pc: its length by its kind.
uint32_t instruction_length(const uint8_t* image, uint32_t pc) {
    return opcode_map[opcode_index_of[image[pc - IMAGE_START + 1]]].length;
}

// True for a conditional branch at pc (in the image) that goes to target when taken.
bool branches_to(const uint8_t* image, uint32_t pc, uint32_t target) {
    if (!is_conditional_branch(opcode_index_of[image[pc - IMAGE_START + 1]])) return false;
    const uint32_t halfword = image[pc - IMAGE_START] | image[pc - IMAGE_START + 1] << 8;
    return pc + branch_displacement(halfword) == target;
}

// Where a stretch goes after the instruction at pc: the next one, or back to the stretch's
// start after a branch there. Every branch ends its stretch, except one back to the start of
// the fast interpreter's block (which notes no new stretch each time round): a stretch that
// goes on past such a branch went round the loop.
uint32_t step_in_stretch(const uint8_t* image, uint32_t pc, uint32_t start, uint32_t pc_mask) {
    if (branches_to(image, pc, start)) return start;
    return (pc + instruction_length(image, pc)) & pc_mask;
}

// The instructions of one pass when the stretch that starts at start goes round a loop (a
// branch back to start before its end), else 0.
int64_t loop_pass(const uint8_t* image, uint32_t start, int64_t length, uint32_t pc_mask) {
    uint32_t pc = start;
    for (int64_t i = 0; i + 1 < length && i < 256; i++) {
        if (branches_to(image, pc, start)) return i + 1;
        pc = (pc + instruction_length(image, pc)) & pc_mask;
    }
    return 0;
}

} // namespace

void run_support::record_trace(const StretchStart* stretches, uint64_t stretch_count,
                               int64_t started, const uint8_t* image, uint32_t pc_mask) {
    const int32_t n = started < PC_RING_SIZE ? static_cast<int32_t>(started) : PC_RING_SIZE;
    if (n <= 0) return;
    uint32_t last[PC_RING_SIZE]; // the last n addresses, oldest first
    int32_t filled = 0;
    uint32_t end = static_cast<uint32_t>(started);
    for (uint64_t k = stretch_count; filled < n && k > 0; k--) {
        const StretchStart& stretch = stretches[(k - 1) % STRETCH_NOTES];
        const int64_t length = static_cast<uint32_t>(end - stretch.started);
        const int32_t wanted = length < n - filled ? static_cast<int32_t>(length) : n - filled;
        uint32_t pc = stretch.pc;
        int64_t i = 0;
        // Round a loop, the passes before the wanted instructions are stepped over whole.
        if (length - wanted > 0 && pc >= IMAGE_START) {
            const int64_t pass = loop_pass(image, pc, length, pc_mask);
            if (pass > 0) i = (length - wanted) / pass * pass;
        }
        for (; i < length; i++) {
            if (i >= length - wanted) last[n - filled - length + i] = pc;
            // The last instruction may lie outside the image (the invalid-PC stop).
            if (i + 1 < length) pc = step_in_stretch(image, pc, stretch.pc, pc_mask);
        }
        filled += wanted;
        end = stretch.started;
    }
    pc_ring_pos = static_cast<int>((pc_ring_pos + (started - n)) % PC_RING_SIZE);
    for (int32_t j = 0; j < n; j++) {
        pc_ring[pc_ring_pos] = last[j];
        pc_ring_pos = pc_ring_next(pc_ring_pos);
    }
}

void visited_list_collect() {
    if (visited_marks == nullptr) return;
    // The marks and the list are both in ascending order: one merge pass keeps the list sorted
    // and free of duplicates, as inserting each address one at a time would.
    VisitedNode** link = &visited_list;
    for (uint32_t word = 0; word < visited_marks_words; word++) {
        uint64_t bytes;
        memcpy(&bytes, visited_marks + 8 * word, sizeof bytes);
        while (bytes != 0) {
            const int byte = __builtin_ctzll(bytes) / 8;
            bytes &= ~(uint64_t{0xFF} << (8 * byte));
            const uint32_t address = IMAGE_START + ((word * 8 + byte) << 1);
            while (*link != nullptr && (*link)->pc < address)
                link = &(*link)->next;
            if (*link != nullptr && (*link)->pc == address) continue;
            // Allocated one at a time and released with free() by the listing's owner.
            auto* node = static_cast<VisitedNode*>(malloc(sizeof(VisitedNode)));
            if (node == nullptr) return; // the list holds what memory allowed
            node->pc = address;
            node->next = *link;
            *link = node;
            link = &node->next;
        }
        memset(visited_marks + 8 * word, 0, sizeof bytes);
    }
}

void visited_list_free() {
    while (visited_list != nullptr) {
        VisitedNode* head = visited_list;
        visited_list = head->next;
        free(head);
    }
}

void cpu_trace_reset() {
    pending_trace.stretch_count = 0;
    pending_trace.started = 0;
    memset(pc_ring, 0, sizeof pc_ring);
    pc_ring_pos = 0;
    visited_marks_free();
    visited_list_free();
}

void cpu_reset() {
    machine.cpu.r[0] = 0;
    machine.cpu.pc = RESET_PC;
    machine.cpu.sysreg[SR_ECR] = 0x0000FFF0;
    machine.cpu.sysreg[SR_PSW] = 0x00008000;
    machine.cpu.sysreg[SR_PIR] = 0x00008300;
    machine.cpu.sysreg[SR_TKCW] = 0x000000E0;
}

// Dispatch. Threaded where the compiler has label values (GCC, clang): every instruction's
// code ends with its own copy of the fetch, the decode and an indirect jump into the next
// instruction's code, so that the host predicts each jump from where it is made, instead of
// one jump shared by all. Elsewhere the portable switch. Both run the same code per
// instruction: "case OP(n):" is the case of ext_opcode n and, threaded, its label op_n; NEXT
// ends a case (at a deadline the threaded code too goes back round the loop).
//
// The trace ring is not written per instruction: the loop notes where each straight stretch of
// instructions starts (after a jump, a branch, RETI, an interrupt, or anything else that sends
// it back round the loop) and how many instructions came before, and rebuilds the ring's last
// 100 addresses from those notes and the image when the run ends.
#if defined(__GNUC__)
#define HALCOT_LABEL_VALUES 1
// clang-format off
#define OP(n) n: op_##n
// clang-format on
#define NEXT_AFTER(pc_may_jump)                                                                    \
    if constexpr (threaded) {                                                                      \
        if (console ? cycles < machine.clock.deadline : clock.budget != 0) {                       \
            if constexpr (console)                                                                 \
                console_started++;                                                                 \
            else                                                                                   \
                clock.budget--;                                                                    \
            if (!fetch(pc_may_jump)) goto invalid_pc;                                              \
            if constexpr (console) cycles += instruction_cycles[ext_opcode];                       \
            goto* handlers[ext_opcode];                                                            \
        }                                                                                          \
    }                                                                                              \
    break
#else
#define HALCOT_LABEL_VALUES 0
#define OP(n) n
#define NEXT_AFTER(pc_may_jump) break
#endif
// NEXT after an instruction that moves pc on by its length, JUMP_NEXT after one that may move
// it anywhere (jumps, branches, RETI).
#define NEXT NEXT_AFTER(false)
#define JUMP_NEXT NEXT_AFTER(true)
// A conditional branch: pc moves on by its step. In console mode a taken branch back may close
// a loop that only polls memory, whose passes up to the deadline are then counted instead; the
// loop last met, when its code rules it out, costs only the comparison here.
#define BRANCH(taken)                                                                              \
    {                                                                                              \
        const uint32_t step = branch_step<console>(taken, word, cycles);                           \
        if constexpr (console) {                                                                   \
            if (static_cast<int32_t>(step) <= 0 && !(polling.never && polling.branch_pc == pc))    \
                cycles = polling_loop_pass(polling, pc, pc + step, cycles, machine.clock.deadline, \
                                           image, pc_mask, R, pages.loads);                        \
        }                                                                                          \
        pc += step;                                                                                \
    }

namespace {

// `recording`: "-disasm" is on, and every executed address is marked. Both choices are made once
// per run, so that the instruction's code tests neither. `console`: console mode, which runs
// until the clock's deadline and charges every instruction its cycles (the deadline is checked
// once per instruction, before its fetch); the other instantiations have none of
// its code.
template <bool threaded, bool recording, bool console>
CpuStop run_instructions(int32_t count, int skip_stop_check) {
    // The hot state lives in locals: pc and PSW are written back wherever someone else may
    // look at them (the timer's interrupt entry, LDSR/STSR, the sub-groups, the exits), the
    // trace ring at the end of the run.
    uint32_t* const R = machine.cpu.r;
    uint32_t pc = machine.cpu.pc;
    uint32_t psw = machine.cpu.sysreg[SR_PSW];
    StretchStart stretches[STRETCH_NOTES];
    uint32_t stretch_count = 0;
    const uint8_t* const image = rom.buffer;
    const uint32_t pc_mask = rom.end & 0x07FFFFFE;
    int (*const stop_check)() = skip_stop_check == 0 ? machine_host.stop_requested : nullptr;
    // Under "-disasm" the mark is set in place: a call here would cost the loop its registers.
    uint8_t* const visit_marks = recording ? visited_marks_for_run() : nullptr;
    // The mark of pc lies at pc / 2 from here: one shift and one store per instruction. Kept as
    // an integer, as the address lies outside the marks.
    const uintptr_t visit_base =
        reinterpret_cast<uintptr_t>(visit_marks) - (uintptr_t{IMAGE_START} >> 1);

    CpuStop stop = CPU_COUNT_DONE;
    RunClock clock{count, 0, 0, stop_check != nullptr ? 0 : INT32_MAX};
    // Console mode: the clock, kept here and written back before every bus access, and the
    // instructions started, for the trace.
    uint64_t cycles = console ? machine.clock.now : 0;
    int32_t console_started = 0;
    auto started = [&]() ALWAYS_INLINE {
        if constexpr (console)
            return console_started;
        else
            return instructions_started(clock, count);
    };
    // An instruction that may unmask a standing request ends the run when the request would now
    // be taken; one still masked leaves it going.
    auto recheck_interrupts = [&]() {
        if constexpr (console) {
            if (interrupt_acceptable(machine.cpu.interrupt_lines, psw)) clock_stop_now();
        }
    };
    const RunPages pages = debug_level > LOG_BUS ? RunPages{load_pages, store_pages}
                                                 : RunPages{bus_only_pages, bus_only_pages};
#if HALCOT_LABEL_VALUES
    // By opcode map row.
    [[maybe_unused]] static const void* const handlers[80] = {
        &&op_0x00, &&op_0x01, &&op_0x02, &&op_0x03, &&op_0x04, &&op_0x05, &&op_0x06, &&op_0x07,
        &&op_0x08, &&op_0x09, &&op_0x0A, &&op_0x0B, &&op_0x0C, &&op_0x0D, &&op_0x0E, &&op_0x0F,
        &&op_0x10, &&op_0x11, &&op_0x12, &&op_0x13, &&op_0x14, &&op_0x15, &&op_0x16, &&op_0x17,
        &&op_0x18, &&op_0x19, &&op_0x1A, &&op_0x1B, &&op_0x1C, &&op_0x1D, &&op_0x1E, &&op_0x1F,
        &&op_0x20, &&op_0x21, &&op_0x22, &&op_0x23, &&op_0x24, &&op_0x25, &&op_0x26, &&op_0x27,
        &&op_0x28, &&op_0x29, &&op_0x2A, &&op_0x2B, &&op_0x2C, &&op_0x2D, &&op_0x2E, &&op_0x2F,
        &&op_0x30, &&op_0x31, &&op_0x32, &&op_0x33, &&op_0x34, &&op_0x35, &&op_0x36, &&op_0x37,
        &&op_0x38, &&op_0x39, &&op_0x3A, &&op_0x3B, &&op_0x3C, &&op_0x3D, &&op_0x3E, &&op_0x3F,
        &&op_0x40, &&op_0x41, &&op_0x42, &&op_0x43, &&op_0x44, &&op_0x45, &&op_0x46, &&op_0x47,
        &&op_0x48, &&op_0x49, &&op_0x4A, &&op_0x4B, &&op_0x4C, &&op_0x4D, &&op_0x4E, &&op_0x4F,
    };
#endif

    // The decoded instruction, filled by fetch.
    uint32_t unreduced_pc = 0, word = 0, ext_opcode = 0, reg1 = 0, reg2 = 0, imm16 = 0;
    // Reduces pc into the image and fetches and decodes the instruction there; false when pc
    // lies outside the image. With stretch_start, notes pc for the trace.
    auto fetch = [&](bool stretch_start) ALWAYS_INLINE {
        unreduced_pc = pc;
        pc &= pc_mask;
        if (stretch_start) {
            // This instruction has started: the ones before it are all but one.
            stretches[stretch_count++ % STRETCH_NOTES] = {pc, static_cast<uint32_t>(started() - 1)};
        }
        // Also after a plain step: past the last halfword of a 16 MB image pc wraps to 0.
        if (pc <= LAST_INVALID_PC) return false;
        if (recording) { // pc now lies inside the image
            *reinterpret_cast<uint8_t*>(visit_base + (pc >> 1)) = 1;
        }
        // The image buffer carries 4 bytes of zero padding, so the fetch at its last halfword
        // stays inside it and reads a second halfword of 0.
        memcpy(&word, image + (pc - IMAGE_START), sizeof word);
        R[0] = 0;
        ext_opcode = opcode_index_of[(word >> 8) & 0xFF];
        reg1 = word & 0x1F; // also imm5, regID and the bit-string sub-operation
        reg2 = (word >> 5) & 0x1F;
        imm16 = word >> 16; // also disp16
        return true;
    };

    // Console mode: a taken conditional branch back may close a loop that only polls memory.
    [[maybe_unused]] PollingLoop polling{};

    for (;;) {
        if constexpr (console) {
            // The console's clock: one deadline, the next event on its timeline.
            if (cycles >= machine.clock.deadline) goto run_end;
            console_started++;
        } else if (clock.budget == 0) {
            // The deadline: count the batch, then this instruction's timer step is done here,
            // exactly. Only its zero event may enter an interrupt handler, so only then does the
            // state go back to memory.
            count_batch(clock);
            if (clock.remaining <= 0) goto run_end;
            if (stop_check != nullptr && stop_check() != 0) {
                stop = CPU_STOP_REQUESTED;
                goto run_end;
            }
            if (timer_due()) {
                machine.cpu.pc = pc;
                machine.cpu.sysreg[SR_PSW] = psw;
                timer_zero_event();
                pc = machine.cpu.pc;
                psw = machine.cpu.sysreg[SR_PSW];
            }
            clock.remaining -= 1;
            set_deadline(clock);
        } else {
            clock.budget--;
        }
        if (!fetch(true)) goto invalid_pc;
        if constexpr (console) cycles += instruction_cycles[ext_opcode];
#if HALCOT_LABEL_VALUES
        if constexpr (threaded) goto* handlers[ext_opcode];
#endif

        switch (ext_opcode) {
        // Register to register: reg2 <- reg2 op reg1.
        case OP(0x00): // mov
            pc += length_of(0x00);
            R[reg2] = R[reg1];
            NEXT;
        case OP(0x01): // add
            pc += length_of(0x01);
            R[reg2] = add_rule(R[reg2], R[reg1], psw);
            NEXT;
        case OP(0x02): // sub
            pc += length_of(0x02);
            R[reg2] = sub_rule(R[reg2], R[reg1], psw);
            NEXT;
        case OP(0x03): // cmp
            pc += length_of(0x03);
            sub_rule(R[reg2], R[reg1], psw);
            NEXT;
        case OP(0x04): // shl
            pc += length_of(0x04);
            R[reg2] = shift_left(R[reg2], R[reg1] & 31, psw);
            NEXT;
        case OP(0x05): // shr
            pc += length_of(0x05);
            R[reg2] = shift_right(R[reg2], R[reg1] & 31, psw);
            NEXT;
        case OP(0x06): // jmp [reg1]
            pc = R[reg1] & ~1u;
            JUMP_NEXT;
        case OP(0x07): // sar
            pc += length_of(0x07);
            R[reg2] = shift_right_arithmetic(R[reg2], R[reg1] & 31, psw);
            NEXT;
        case OP(0x08): { // mul: high word to r30 first, so reg2 = r30 keeps the low word
            pc += length_of(0x08);
            const int64_t product =
                int64_t{static_cast<int32_t>(R[reg1])} * int64_t{static_cast<int32_t>(R[reg2])};
            const uint32_t low = static_cast<uint32_t>(product);
            const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
            R[30] = high;
            R[reg2] = low;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(low) | mul_overflow(high, reg2 == 30));
            NEXT;
        }
        case OP(0x09): { // div: by zero changes nothing (console mode: the exception)
            pc += length_of(0x09);
            const uint32_t dividend = R[reg2], divisor = R[reg1];
            if (divisor == 0) {
                if constexpr (console) {
                    enter_exception<console>(ZERO_DIVISION, pc - 2, pc, psw, cycles);
                    break;
                }
                break;
            }
            uint32_t quotient, remainder;
            if (div_overflow(dividend, divisor)) {
                // -2^31 / -1 does not fit (and would trap on the host): the quotient wraps
                // to -2^31 and the remainder is 0.
                quotient = 0x80000000u;
                remainder = 0;
            } else {
                const int32_t s_dividend = static_cast<int32_t>(dividend);
                const int32_t s_divisor = static_cast<int32_t>(divisor);
                quotient = static_cast<uint32_t>(s_dividend / s_divisor);
                remainder = static_cast<uint32_t>(s_dividend % s_divisor);
            }
            R[30] = remainder;
            R[reg2] = quotient;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(quotient) | div_overflow(dividend, divisor));
            NEXT;
        }
        case OP(0x0A): { // mulu
            pc += length_of(0x0A);
            const uint64_t product = uint64_t{R[reg1]} * uint64_t{R[reg2]};
            const uint32_t low = static_cast<uint32_t>(product);
            const uint32_t high = static_cast<uint32_t>(product >> 32);
            R[30] = high;
            R[reg2] = low;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(low) | mulu_overflow(high, reg2 == 30));
            NEXT;
        }
        case OP(0x0B): { // divu: by zero changes nothing (console mode: the exception)
            pc += length_of(0x0B);
            const uint32_t dividend = R[reg2], divisor = R[reg1];
            if (divisor == 0) {
                if constexpr (console) {
                    enter_exception<console>(ZERO_DIVISION, pc - 2, pc, psw, cycles);
                    break;
                }
                break;
            }
            R[30] = dividend % divisor;
            R[reg2] = logic_rule(dividend / divisor, psw); // OV cleared: the quotient always fits
            NEXT;
        }
        case OP(0x0C): // or
            pc += length_of(0x0C);
            R[reg2] = logic_rule(R[reg2] | R[reg1], psw);
            NEXT;
        case OP(0x0D): // and
            pc += length_of(0x0D);
            R[reg2] = logic_rule(R[reg2] & R[reg1], psw);
            NEXT;
        case OP(0x0E): // xor
            pc += length_of(0x0E);
            R[reg2] = logic_rule(R[reg2] ^ R[reg1], psw);
            NEXT;
        case OP(0x0F): // not
            pc += length_of(0x0F);
            R[reg2] = logic_rule(~R[reg1], psw);
            NEXT;

        // 5-bit immediate forms and the system instructions.
        case OP(0x10): // mov imm5
            pc += length_of(0x10);
            R[reg2] = sign_extend_5(reg1);
            NEXT;
        case OP(0x11): // add imm5
            pc += length_of(0x11);
            R[reg2] = add_rule(R[reg2], sign_extend_5(reg1), psw);
            NEXT;
        case OP(0x12): // setf: not carried out (console mode: reg2 <- the condition)
            pc += length_of(0x12);
            if constexpr (console) R[reg2] = condition_holds(reg1 & 15, psw) ? 1 : 0;
            NEXT;
        case OP(0x13): // cmp imm5
            pc += length_of(0x13);
            sub_rule(R[reg2], sign_extend_5(reg1), psw);
            NEXT;
        case OP(0x14): // shl imm5 (the count is not sign-extended)
            pc += length_of(0x14);
            R[reg2] = shift_left(R[reg2], reg1, psw);
            NEXT;
        case OP(0x15): // shr imm5
            pc += length_of(0x15);
            R[reg2] = shift_right(R[reg2], reg1, psw);
            NEXT;
        case OP(0x16): // EI
            pc += length_of(0x16);
            psw &= ~PSW_ID;
            recheck_interrupts();
            NEXT;
        case OP(0x17): // sar imm5
            pc += length_of(0x17);
            R[reg2] = shift_right_arithmetic(R[reg2], reg1, psw);
            NEXT;
        case OP(0x18): // trap: no exception is entered (console mode: it is)
            pc += length_of(0x18);
            if constexpr (console) {
                enter_exception<console>(TRAP_BASE + (reg1 & 0x1F), pc, pc, psw, cycles);
                break;
            }
            machine_log(LOG_CPU, "\nUnhandled opcode! trap");
            NEXT;
        case OP(0x19): // reti: NP selects the fatal-exception pair
            if (psw & PSW_NP) {
                pc = machine.cpu.sysreg[SR_FEPC];
                psw = machine.cpu.sysreg[SR_FEPSW];
            } else {
                pc = machine.cpu.sysreg[SR_EIPC];
                psw = machine.cpu.sysreg[SR_EIPSW];
            }
            recheck_interrupts();
            JUMP_NEXT;
        case OP(0x1A): // halt: does not wait (console mode: until the next interrupt)
            pc += length_of(0x1A);
            if constexpr (console) {
                machine.cpu.halted = 1;
                clock_stop_now();
                break;
            }
            machine_log(LOG_CPU, "\nUnhandled opcode! halt");
            NEXT;
        case OP(0x1B): // ???
            log_invalid_opcode(pc, word);
            if constexpr (console) {
                enter_exception<console>(ILLEGAL_OPCODE, pc, pc, psw, cycles);
                break;
            }
            pc += length_of(0x1B);
            NEXT;
        case OP(0x1C): // ldsr reg2, regID
            pc += length_of(0x1C);
            machine.cpu.sysreg[SR_PSW] = psw;
            machine.cpu.sysreg[reg1] = R[reg2];
            psw = machine.cpu.sysreg[SR_PSW];
            recheck_interrupts();
            NEXT;
        case OP(0x1D): // stsr regID, reg2
            pc += length_of(0x1D);
            machine.cpu.sysreg[SR_PSW] = psw;
            R[reg2] = machine.cpu.sysreg[reg1];
            NEXT;
        case OP(0x1E): // DI
            pc += length_of(0x1E);
            psw |= PSW_ID;
            NEXT;
        case OP(0x1F): // BSTR: the group's handlers only report (console mode: carried out)
            if constexpr (console) {
                if (!bitstring_defined(reg1)) {
                    enter_exception<console>(ILLEGAL_OPCODE, pc, pc, psw, cycles);
                    break;
                }
                // The table charged the first cycle of the group's own count.
                cycles -= 1;
                save_state<console>(pc, psw, cycles);
                // Cut short at the deadline, it stays at its own address and goes on from its
                // registers when run again, after any interrupt.
                const uint64_t budget =
                    machine.clock.deadline > cycles ? machine.clock.deadline - cycles : 0;
                bool done = false;
                cycles += bitstring_run(reg1, budget, &done);
                if (done) pc += length_of(0x1F);
                psw = machine.cpu.sysreg[SR_PSW];
                break;
            }
            pc += length_of(0x1F);
            machine_log(LOG_CPU, "\nBitStr");
            machine.cpu.pc = pc;
            machine.cpu.sysreg[SR_PSW] = psw;
            bitstring_execute(reg1, reg2);
            psw = machine.cpu.sysreg[SR_PSW];
            NEXT;

        // Never selected: these first bytes decode as conditional branches.
        case OP(0x20):
        case OP(0x21):
        case OP(0x22):
        case OP(0x23):
        case OP(0x24):
        case OP(0x25):
        case OP(0x26):
        case OP(0x27):
            log_invalid_opcode(pc, word);
            if constexpr (console) {
                enter_exception<console>(ILLEGAL_OPCODE, pc, pc, psw, cycles);
                break;
            }
            pc += length_of(0x27);
            NEXT;

        // 16-bit immediate forms (reg1 is only read) and the jumps.
        case OP(0x28): // movea
            pc += length_of(0x28);
            R[reg2] = R[reg1] + sign_extend_16(imm16);
            NEXT;
        case OP(0x29): // addi
            pc += length_of(0x29);
            R[reg2] = add_rule(R[reg1], sign_extend_16(imm16), psw);
            NEXT;
        case OP(0x2A): // jr
            pc += jump_displacement(word, imm16) & ~1u;
            JUMP_NEXT;
        case OP(0x2B): // jal
            R[31] = pc + length_of(0x2B);
            pc += jump_displacement(word, imm16) & ~1u;
            JUMP_NEXT;
        case OP(0x2C): // ori
            pc += length_of(0x2C);
            R[reg2] = logic_rule(R[reg1] | imm16, psw);
            NEXT;
        case OP(0x2D): // andi: the zero-extended immediate clears the sign
            pc += length_of(0x2D);
            R[reg2] = logic_rule(R[reg1] & imm16, psw);
            NEXT;
        case OP(0x2E): // xori
            pc += length_of(0x2E);
            R[reg2] = logic_rule(R[reg1] ^ imm16, psw);
            NEXT;
        case OP(0x2F): // movhi
            pc += length_of(0x2F);
            R[reg2] = R[reg1] + (imm16 << 16);
            NEXT;

        // Loads, stores and ports: address reg1 + disp16, aligned down to the width.
        case OP(0x30): // ld.b
            pc += length_of(0x30);
            R[reg2] = sign_extend_8(bus_load<console, uint8_t>(effective_address(R[reg1], imm16, 1),
                                                               pages, clock, cycles, pc));
            NEXT;
        case OP(0x31): // ld.h
            pc += length_of(0x31);
            R[reg2] = sign_extend_16(bus_load<console, uint16_t>(
                effective_address(R[reg1], imm16, 2), pages, clock, cycles, pc));
            NEXT;
        case OP(0x32): // muli
            log_invalid_opcode(pc, word);
            if constexpr (console) {
                enter_exception<console>(ILLEGAL_OPCODE, pc, pc, psw, cycles);
                break;
            }
            pc += length_of(0x32);
            NEXT;
        case OP(0x33): // ld.w
            pc += length_of(0x33);
            R[reg2] = bus_load<console, uint32_t>(effective_address(R[reg1], imm16, 4), pages,
                                                  clock, cycles, pc);
            NEXT;
        case OP(0x34): // st.b
            pc += length_of(0x34);
            bus_store<console, uint8_t>(effective_address(R[reg1], imm16, 1),
                                        static_cast<uint8_t>(R[reg2]), pages, clock, cycles, pc);
            NEXT;
        case OP(0x35): // st.h
            pc += length_of(0x35);
            bus_store<console, uint16_t>(effective_address(R[reg1], imm16, 2),
                                         static_cast<uint16_t>(R[reg2]), pages, clock, cycles, pc);
            NEXT;
        case OP(0x36): // maci
            log_invalid_opcode(pc, word);
            if constexpr (console) {
                enter_exception<console>(ILLEGAL_OPCODE, pc, pc, psw, cycles);
                break;
            }
            pc += length_of(0x36);
            NEXT;
        case OP(0x37): // st.w
            pc += length_of(0x37);
            bus_store<console, uint32_t>(effective_address(R[reg1], imm16, 4), R[reg2], pages,
                                         clock, cycles, pc);
            NEXT;
        case OP(0x38): // in.b
            pc += length_of(0x38);
            R[reg2] = bus_load<console, uint8_t>(effective_address(R[reg1], imm16, 1), pages, clock,
                                                 cycles, pc);
            NEXT;
        case OP(0x39): // in.h
            pc += length_of(0x39);
            R[reg2] = bus_load<console, uint16_t>(effective_address(R[reg1], imm16, 2), pages,
                                                  clock, cycles, pc);
            NEXT;
        case OP(0x3A): // caxi: not carried out (console mode: compare and exchange)
            pc += length_of(0x3A);
            if constexpr (console) {
                const uint32_t address = effective_address(R[reg1], imm16, 4);
                const uint32_t found =
                    bus_load<console, uint32_t>(address, pages, clock, cycles, pc);
                const uint32_t expected = R[reg2];
                sub_rule(expected, found, psw);
                bus_store<console, uint32_t>(address, found == expected ? R[30] : found, pages,
                                             clock, cycles, pc);
                R[reg2] = found;
            }
            NEXT;
        case OP(0x3B): // in.w
            pc += length_of(0x3B);
            R[reg2] = bus_load<console, uint32_t>(effective_address(R[reg1], imm16, 4), pages,
                                                  clock, cycles, pc);
            NEXT;
        case OP(0x3C): // out.b
            pc += length_of(0x3C);
            bus_store<console, uint8_t>(effective_address(R[reg1], imm16, 1),
                                        static_cast<uint8_t>(R[reg2]), pages, clock, cycles, pc);
            NEXT;
        case OP(0x3D): // out.h
            pc += length_of(0x3D);
            bus_store<console, uint16_t>(effective_address(R[reg1], imm16, 2),
                                         static_cast<uint16_t>(R[reg2]), pages, clock, cycles, pc);
            NEXT;
        case OP(0x3E): // FPP: the group dispatches on bits 15-10 of the second halfword
            pc += length_of(0x3E);
            machine.cpu.pc = pc;
            machine.cpu.sysreg[SR_PSW] = psw;
            if constexpr (console) {
                const uint32_t subop = imm16 >> 10;
                const uint32_t code = fpu_console_execute(subop, reg2, reg1);
                psw = machine.cpu.sysreg[SR_PSW];
                if (code == 0) {
                    cycles += fpu_cycles[subop] - 1u; // the table charged the first
                } else {
                    enter_exception<console>(code, pc - 4, pc, psw, cycles);
                }
                break;
            }
            fpu_execute(imm16 >> 10, reg2, reg1);
            psw = machine.cpu.sysreg[SR_PSW];
            NEXT;
        case OP(0x3F): // out.w
            pc += length_of(0x3F);
            bus_store<console, uint32_t>(effective_address(R[reg1], imm16, 4), R[reg2], pages,
                                         clock, cycles, pc);
            NEXT;

        // Conditional branches: pc + disp9 when taken, else the next instruction.
        case OP(0x40): BRANCH(condition_holds(0x40 & 15, psw)); JUMP_NEXT; // bv
        case OP(0x41): BRANCH(condition_holds(0x41 & 15, psw)); JUMP_NEXT; // bl
        case OP(0x42): BRANCH(condition_holds(0x42 & 15, psw)); JUMP_NEXT; // be
        case OP(0x43): BRANCH(condition_holds(0x43 & 15, psw)); JUMP_NEXT; // bnh
        case OP(0x44): BRANCH(condition_holds(0x44 & 15, psw)); JUMP_NEXT; // bn
        case OP(0x45): BRANCH(condition_holds(0x45 & 15, psw)); JUMP_NEXT; // br
        case OP(0x46): BRANCH(condition_holds(0x46 & 15, psw)); JUMP_NEXT; // blt
        case OP(0x47): BRANCH(condition_holds(0x47 & 15, psw)); JUMP_NEXT; // ble
        case OP(0x48): BRANCH(condition_holds(0x48 & 15, psw)); JUMP_NEXT; // bnv
        case OP(0x49): BRANCH(condition_holds(0x49 & 15, psw)); JUMP_NEXT; // bnl
        case OP(0x4A): BRANCH(condition_holds(0x4A & 15, psw)); JUMP_NEXT; // bne
        case OP(0x4B): BRANCH(condition_holds(0x4B & 15, psw)); JUMP_NEXT; // bh
        case OP(0x4C): BRANCH(condition_holds(0x4C & 15, psw)); JUMP_NEXT; // bp
        case OP(0x4D): pc += length_of(0x4D); NEXT;                        // nop
        case OP(0x4E): BRANCH(condition_holds(0x4E & 15, psw)); JUMP_NEXT; // bge
        case OP(0x4F): BRANCH(condition_holds(0x4F & 15, psw)); JUMP_NEXT; // bgt
        default: // opcode_index gives at most 0x4F
            __builtin_unreachable();
        }
    }
invalid_pc:
    log_invalid_pc(unreduced_pc);
    invalid_pc_target = unreduced_pc;
    if constexpr (!console) count_batch(clock);
    stop = CPU_INVALID_PC;
run_end:
    machine.cpu.pc = pc;
    machine.cpu.sysreg[SR_PSW] = psw;
    record_trace(stretches, stretch_count, started(), image, pc_mask);
    if constexpr (console) machine.clock.now = cycles;
    return stop;
}

} // namespace

uint8_t* run_support::recording_marks() {
    return record_executed_addresses ? visited_marks_for_run() : nullptr;
}

void cpu_trace_sync() {
    PendingTrace& notes = pending_trace;
    if (notes.started > 0 && rom.buffer != nullptr)
        record_trace(notes.stretches, notes.stretch_count, notes.started, rom.buffer,
                     rom.end & 0x07FFFFFE);
    notes.stretch_count = 0;
    notes.started = 0;
}

bool cpu_reference_interpreter = false;

CpuStop cpu_run_switch(int32_t count, int skip_stop_check) {
    cpu_trace_sync();
    return recording_marks() != nullptr
               ? run_instructions<false, true, false>(count, skip_stop_check)
               : run_instructions<false, false, false>(count, skip_stop_check);
}

CpuStop cpu_run_console_switch() {
    cpu_trace_sync();
    return recording_marks() != nullptr ? run_instructions<false, true, true>(0, 1)
                                        : run_instructions<false, false, true>(0, 1);
}
