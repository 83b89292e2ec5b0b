// The execution loop runs long stretches without per-instruction timer work, unlogged runs reach
// work RAM and the image through page tables, and the dispatch is threaded where the compiler
// allows. Random programs that drive the timer, its
// interrupt and the other registers must leave exactly what they leave when every instruction
// is its own run (which steps the timer before each one) logging every bus access: the same
// saved state, the same trace and the same log, with every executed address recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cpu/alu_flags.h"
#include "cpu/cpu.h"
#include "frame/log.h"
#include "frame/options.h"
#include "tests/support/random_program.h"
#include "tests/support/test_machine.h"
#include "bus/memory_map.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;
using testing_support::random_program;
using testing_support::saved_state;
using testing_support::trace_text;

constexpr uint32_t IMAGE_SIZE = 0x10000;
// The frame loop's stretch; between two, the VIP and keypad interrupts are requested.
constexpr int32_t STRETCH = 6000;

struct Outcome {
    std::vector<uint8_t> state; // the machine's save state
    std::string trace;          // the trace ring and the executed addresses, which it leaves out
    std::string log;
};

// Runs program `seed` for `stretches` stretches, each given to `run_stretch`, logging from
// `log_level`.
Outcome run(uint32_t seed, int stretches, const std::function<void(int32_t)>& run_stretch,
            int log_level = LOG_BUS) {
    load_program(random_program(seed), IMAGE_SIZE);
    capture_log(log_level);
    record_executed_addresses = true;
    for (int i = 0; i < stretches; i++) {
        run_stretch(STRETCH);
        cpu_interrupt(i % 3 == 0 ? 0 : 4);
    }
    Outcome outcome{saved_state(), trace_text(), log_text()};
    record_executed_addresses = false;
    capture_log(LOG_START);
    return outcome;
}

void in_one_run(int32_t count) {
    ASSERT_EQ(cpu_run(count, 1), CPU_COUNT_DONE);
}
void through_the_switch(int32_t count) {
    ASSERT_EQ(cpu_run_switch(count, 1), CPU_COUNT_DONE);
}
void one_instruction_at_a_time(int32_t count) {
    for (int32_t i = 0; i < count; i++)
        ASSERT_EQ(cpu_run(1, 1), CPU_COUNT_DONE);
}

// Equal texts, or where they part.
void expect_same(const std::string& a, const std::string& b, const std::string& what) {
    if (a == b) return;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    const size_t from = at > 200 ? at - 200 : 0;
    ADD_FAILURE() << what << " parts at byte " << at << " of " << a.size() << " / " << b.size()
                  << ":\n--- one way:\n"
                  << a.substr(from, 400) << "\n--- the other:\n"
                  << b.substr(from, 400);
}

// Equal states, or the first byte where they part and what holds it.
void expect_same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                 const std::string& what) {
    if (a == b) return;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        at++;
    size_t within = 0;
    const char* part = machine_state_part_at(at, &within);
    char bytes[32] = "(one ends there)";
    if (at < a.size() && at < b.size()) snprintf(bytes, sizeof bytes, "%02x / %02x", a[at], b[at]);
    ADD_FAILURE() << what << " parts at byte " << at << " of " << a.size() << " / " << b.size()
                  << ": byte " << within << " of the part \"" << part << "\", " << bytes;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Runs source once in each interpreter, in console mode for a frame or counted through
// counted_runs, and expects the same saved state and trace of both; check looks at each machine
// after its run. With record, the executed addresses are recorded too.
void expect_both_agree(bool on_console, const std::string& source,
                       const std::function<void()>& counted_runs,
                       const std::function<void()>& check, bool record = false) {
    std::vector<uint8_t> states[2];
    std::string traces[2];
    for (bool reference : {false, true}) {
        SCOPED_TRACE(std::string(on_console ? "console" : "counted") +
                     (reference ? ", the reference" : ", the blocks"));
        load_program(source);
        record_executed_addresses = record;
        cpu_reference_interpreter = reference;
        if (on_console) {
            machine.mode = MachineMode::Console;
            console_reset();
            console_run_frame();
        } else {
            counted_runs();
        }
        cpu_reference_interpreter = false;
        machine.mode = MachineMode::Counted;
        check();
        states[reference] = saved_state();
        traces[reference] = trace_text();
        record_executed_addresses = false;
    }
    expect_same(states[0], states[1], "the saved state");
    expect_same(traces[0], traces[1], "the trace");
}

TEST(CpuDifferential, LongRunsEqualOneInstructionAtATime) {
    size_t timer_interrupts = 0, timer_writes = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(random_program(seed));
        const Outcome whole = run(seed, 40, in_one_run);
        const Outcome single = run(seed, 40, one_instruction_at_a_time);
        expect_same(whole.state, single.state, "the saved state");
        expect_same(whole.trace, single.trace, "the trace");
        expect_same(whole.log, single.log, "the log");
        // Unlogged, loads and stores take the page tables: the same machine again.
        const Outcome unlogged = run(seed, 40, in_one_run, LOG_START);
        expect_same(unlogged.state, single.state, "the saved state of an unlogged run");
        expect_same(unlogged.trace, single.trace, "the trace of an unlogged run");
        timer_interrupts += count(whole.log, "\nInt 1");
        timer_writes += count(whole.log, "HCREG TCR");
    }
    // The programs do drive the timer and take its interrupt.
    EXPECT_GT(timer_interrupts, 100u);
    EXPECT_GT(timer_writes, 1000u);
}

// Where the compiler threads the dispatch, cpu_run and the portable switch must be one
// interpreter: the same machine and the same log, logged or not.
TEST(CpuDifferential, ThreadedDispatchEqualsTheSwitch) {
    for (uint32_t seed = 100; seed < 112; seed++) {
        SCOPED_TRACE(random_program(seed));
        for (int level : {LOG_BUS, LOG_START}) {
            const Outcome threaded = run(seed, 40, in_one_run, level);
            const Outcome portable = run(seed, 40, through_the_switch, level);
            expect_same(threaded.state, portable.state, "the saved state");
            expect_same(threaded.trace, portable.trace, "the trace");
            expect_same(threaded.log, portable.log, "the log");
        }
    }
}

// Console mode: the block interpreter against the reference switch, frame by frame on the
// console's clock, with timer interrupts falling inside blocks, video memory's waits, bit-string
// instructions cut short at events, exceptions and halts.
Outcome run_console(uint32_t seed, int frames, bool reference, int log_level, bool recording) {
    load_program(random_program(seed, true), IMAGE_SIZE);
    machine.mode = MachineMode::Console;
    console_reset();
    capture_log(log_level);
    record_executed_addresses = recording;
    cpu_reference_interpreter = reference;
    for (int i = 0; i < frames; i++) {
        EXPECT_EQ(console_run_frame(), CPU_COUNT_DONE);
        // The keypad's and the VIP's lines raised between frames, as a game's hardware would.
        set_interrupt_line(i % 3 == 0 ? KEYPAD_INTERRUPT : VIP_INTERRUPT, true);
        run_console_until(machine.clock.now + 5000 + 37 * static_cast<uint64_t>(i));
        set_interrupt_line(KEYPAD_INTERRUPT, false);
        set_interrupt_line(VIP_INTERRUPT, false);
    }
    // Short runs that end at every kind of place inside a block, one cycle after another.
    for (uint64_t i = 0; i < 2000; i++)
        run_console_until(machine.clock.now + 1 + (i * 7 + seed) % 23);
    cpu_reference_interpreter = false;
    Outcome outcome{saved_state(), trace_text(), log_text()};
    record_executed_addresses = false;
    capture_log(LOG_START);
    machine.mode = MachineMode::Counted;
    return outcome;
}

TEST(CpuDifferential, ConsoleBlocksEqualTheReference) {
    uint64_t cycles = 0;
    size_t interrupts = 0;
    for (uint32_t seed = 1; seed <= 10; seed++) {
        SCOPED_TRACE(random_program(seed, true));
        // Logged, every access takes the bus; under "-disasm" every address is marked.
        for (auto [level, recording] :
             {std::pair{LOG_BUS, true}, {LOG_START, true}, {LOG_START, false}}) {
            const Outcome blocks = run_console(seed, 6, false, level, recording);
            cycles += machine.clock.now;
            const Outcome reference = run_console(seed, 6, true, level, recording);
            expect_same(blocks.state, reference.state, "the saved state");
            expect_same(blocks.trace, reference.trace, "the trace");
            expect_same(blocks.log, reference.log, "the log");
            interrupts += count(blocks.log, "\nInt ");
        }
    }
    // The programs ran on the clock and took interrupts.
    EXPECT_GT(cycles, 10u * 6 * 400000);
    EXPECT_GT(interrupts, 50u);
}

// The default mode without "-disasm": the blocks against the reference, with the longer random
// programs.
TEST(CpuDifferential, CountedBlocksEqualTheReference) {
    for (uint32_t seed = 200; seed < 210; seed++) {
        SCOPED_TRACE(random_program(seed, true));
        Outcome outcomes[2];
        for (bool reference : {false, true}) {
            load_program(random_program(seed, true), IMAGE_SIZE);
            cpu_reference_interpreter = reference;
            for (int i = 0; i < 40; i++) {
                in_one_run(STRETCH);
                cpu_interrupt(i % 3 == 0 ? 0 : 4);
            }
            cpu_reference_interpreter = false;
            outcomes[reference] = {saved_state(), trace_text(), ""};
        }
        expect_same(outcomes[0].state, outcomes[1].state, "the saved state");
        expect_same(outcomes[0].trace, outcomes[1].trace, "the trace");
    }
}

// A program's start for the timer's interrupt: its vector to `timer`, r21 at the hardware
// registers, r20 at work RAM, interrupts enabled, TLR 1 and THR 0.
const std::string TIMER_PROGRAM_START = R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  movhi 0x0200, r0, r21
        movhi 0x0500, r0, r20
        ldsr r0, psw
        mov 1, r1
        st.b r1, 0x18[r21]        ; TLR 1, THR 0
        st.b r0, 0x1C[r21]
)";
// Console mode, after TIMER_PROGRAM_START: the timer runs until its zero stands; r1 then holds
// TCR with the zero interrupt enabled, for a store that raises the request at once.
const std::string CONSOLE_ZERO_STANDS = R"(
        movea 0x11, r0, r1        ; TCR: run, fast ticks, no interrupt
        st.b r1, 0x20[r21]
        movea 2000, r0, r5
wait:   add -1, r5                ; the count reaches zero meanwhile
        bne wait
        movea 0x19, r0, r1        ; the zero interrupt enabled
)";

// Console mode: a store that raises an interrupt request ends the block, and the interrupt is
// taken right after it, before the instructions that follow it in the same block.
TEST(CpuDifferential, ARequestRaisedByAStoreIsTakenAtTheNextInstruction) {
    const std::string source = TIMER_PROGRAM_START + CONSOLE_ZERO_STANDS + R"(
        st.b r1, 0x20[r21]        ; the request stands at once
        add 1, r10
        add 1, r10
        add 1, r10
        add 1, r10
spin:   br spin
timer:  st.w r10, 0[r20]
        movea 0x15, r0, r1        ; the zero cleared, the interrupt off
        st.b r1, 0x20[r21]
        reti
)";
    for (bool reference : {false, true}) {
        load_program(source);
        machine.mode = MachineMode::Console;
        console_reset();
        machine.cpu.r[10] = 0;
        mem_write_word(0x05000000, 0xFFFFFFFF);
        cpu_reference_interpreter = reference;
        console_run_frame();
        cpu_reference_interpreter = false;
        EXPECT_EQ(mem_read_word(0x05000000), 0u) << (reference ? "the reference" : "the blocks");
        EXPECT_EQ(machine.cpu.r[10], 4u);
        machine.mode = MachineMode::Counted;
    }
}

// Flags that the block overwrites later are not made, so a block that stops at a bus access
// must have made the flags of everything before it: here the store makes the timer's interrupt
// due at once, which saves PSW with the flags of the add before it. The counted mode's timer
// reaches its zero event at the next step; the console's raises the standing request.
TEST(CpuDifferential, FlagsStandWhereAStoreStopsTheBlock) {
    const std::string counted = R"(
        movea 0x09, r0, r1        ; TCR: run, the zero interrupt on
)";
    const std::string rest = R"(
        mov -2, r6
        add 1, r6                 ; S alone, for the interrupt to save
        st.b r1, 0x20[r21]        ; TCR: the interrupt due at once
        cmp r0, r21               ; flags written again before anything reads them
spin:   br spin
timer:  stsr eipsw, r2
        st.w r2, 0[r20]
        movea 0x15, r0, r1        ; the zero cleared, the interrupt off
        st.b r1, 0x20[r21]
        reti
)";
    for (bool on_console : {false, true})
        expect_both_agree(
            on_console, TIMER_PROGRAM_START + (on_console ? CONSOLE_ZERO_STANDS : counted) + rest,
            [] { ASSERT_EQ(cpu_run(100000, 1), CPU_COUNT_DONE); },
            [] { EXPECT_EQ(mem_read_word(0x05000000) & PSW_FLAGS, PSW_S); });
}

// A loop of one block goes round again by itself while the budget holds it, and through the
// head when the branch runs alone at a deadline: a branch to itself among them.
TEST(CpuDifferential, OneBlockLoopsEqualTheReference) {
    const char* source = R"(
start:  movhi 0x0200, r0, r21
        mov 2, r1
        st.b r1, 0x18[r21]        ; TLR 2: a zero event every few instructions
        st.b r0, 0x1C[r21]
        mov 1, r1
        st.b r1, 0x20[r21]        ; TCR: run
        movea 300, r0, r5
loop:   add 3, r6
        add -1, r5
        bne loop
spin:   br spin
)";
    std::vector<uint8_t> states[2];
    for (bool reference : {false, true}) {
        load_program(source);
        cpu_reference_interpreter = reference;
        for (int32_t n = 1; n < 60; n++)
            ASSERT_EQ(cpu_run(n * 7, 1), CPU_COUNT_DONE);
        cpu_reference_interpreter = false;
        EXPECT_EQ(machine.cpu.r[6], 900u);
        states[reference] = saved_state();
    }
    expect_same(states[0], states[1], "the saved state");
}

// The pairs run as one (a mov and the step on what it moved, movhi and movea) and the forms
// left alone (flags read after the pair, the moved register read again), in runs that end
// between any two instructions, recording the executed addresses.
TEST(CpuDifferential, PairedInstructionsEqualTheReference) {
    const char* source = R"(
start:  movea 0x1357, r0, r6
        movea 40, r0, r5
loop:   mov r6, r7
        shl 3, r7
        xor r7, r6
        mov r6, r7
        shr 5, r7
        add r7, r6
        mov r6, r8
        sar 2, r8
        mov r6, r9
        add 7, r9
        add r9, r8
        mov r6, r10
        add r8, r10
        mov r6, r11
        add r11, r11              ; reads what the mov wrote: not paired
        mov r6, r12
        shl 1, r12                ; its flags read below: not paired
        setf 1, r13               ; CY (console mode)
        movhi 0x1234, r0, r14
        movea 0x8765, r14, r14
        movhi 1, r6, r15
        movea -1, r15, r15
        add -1, r5
        bne loop
spin:   br spin
)";
    for (bool on_console : {false, true})
        expect_both_agree(
            on_console, source,
            [] {
                for (int32_t n = 1; n < 80; n++)
                    ASSERT_EQ(cpu_run(n, 1), CPU_COUNT_DONE);
            },
            [] { EXPECT_EQ(machine.cpu.r[14], 0x12338765u); }, true);
}

// cmp (or add imm5) and the branch after it run as one, the condition taken from the two
// operands: every condition, by register and by imm5, on operands that are equal, ordered
// either way, signed and unsigned apart, and overflowing, and sums that carry, overflow and
// reach zero. Each branch not taken leaves a byte of its own.
TEST(CpuDifferential, FlagAndBranchPairsEqualTheReference) {
    const char* const branches[] = {"bv",  "bl",  "be",  "bnh", "bn", "br",  "blt", "ble",
                                    "bnv", "bnl", "bne", "bh",  "bp", "bge", "bgt"};
    const int32_t operands[][2] = {{5, 5},         {3, 7},          {7, 3},         {-1, 1},
                                   {1, -1},        {0, -16},        {INT32_MIN, 1}, {INT32_MAX, -1},
                                   {INT32_MAX, 1}, {INT32_MIN, -1}, {7, 0},         {0, 0}};
    std::string source = "start: movhi 0x0500, r0, r20\n mov 1, r1\n";
    int case_number = 0;
    for (const char* branch : branches) {
        for (const auto& pair : operands) {
            for (const char* form : {"cmp r7, r6", "cmp imm, r6", "add imm, r6"}) {
                const std::string done = "done" + std::to_string(case_number);
                const std::string imm = std::to_string(pair[1]);
                source += " li " + std::to_string(pair[0]) + ", r6\n li " + imm + ", r7\n";
                if (form[0] == 'a')
                    source += " add " + imm + ", r6\n";
                else if (form[4] == 'i')
                    source += " cmp " + imm + ", r6\n";
                else
                    source += " cmp r7, r6\n";
                source += std::string(" ") + branch + " " + done + "\n";
                source += " st.b r1, " + std::to_string(case_number) + "[r20]\n";
                source += done + ":\n";
                case_number++;
            }
        }
    }
    source += " st.b r1, 1023[r20]\nspin: br spin\n"; // the end reached
    for (bool on_console : {false, true})
        expect_both_agree(
            on_console, source,
            [] {
                // Runs of every length up to seven, so that pairs also start and end runs.
                for (int32_t n = 0; n < 4000; n++)
                    ASSERT_EQ(cpu_run(1 + n % 7, 1), CPU_COUNT_DONE);
            },
            [] { EXPECT_EQ(mem_read_byte(0x05000000 + 1023), 1u); });
}

// A megabyte of zeros runs as "mov r0, r0" after "mov r0, r0", each its own block (it writes
// r0): more blocks than the decoded cache holds, which is emptied and filled again on the way.
TEST(CpuDifferential, AFullBlockCacheStartsAgain) {
    std::string traces[2];
    std::vector<uint8_t> states[2];
    for (bool reference : {false, true}) {
        load_program(".org 0x07000000\nstart: mov 5, r7\n", 0x100000);
        cpu_reference_interpreter = reference;
        EXPECT_EQ(cpu_run(700000, 1), CPU_COUNT_DONE);
        EXPECT_EQ(cpu_run(123, 1), CPU_COUNT_DONE);
        cpu_reference_interpreter = false;
        traces[reference] = trace_text();
        states[reference] = saved_state();
    }
    EXPECT_EQ(machine.cpu.pc, 0x07000000u + ((700123u * 2) & 0xFFFFF));
    expect_same(states[0], states[1], "the saved state");
    expect_same(traces[0], traces[1], "the trace");
}

// Code run from work RAM is the invalid-PC stop in both, and stores into the image's region
// leave the decoded code as the image has it.
TEST(CpuDifferential, StoresNeverChangeTheCodeAndWorkRamIsNotRun) {
    const char* source = R"(
start:  movhi 0x0700, r0, r10
        movea 0x1234, r0, r11
        st.w r11, code[r10]       ; into the image's region: ignored by the bus
        st.h r11, code+2[r10]
code:   mov 1, r12
        add r12, r13
        movhi 0x0500, r0, r14
        st.w r11, 0[r14]
        add -1, r15
        bne start
        jmp [r14]                 ; work RAM
)";
    for (bool reference : {false, true}) {
        load_program(source);
        capture_log(LOG_CPU);
        machine.cpu.r[15] = 40;
        cpu_reference_interpreter = reference;
        EXPECT_EQ(cpu_run(100000, 1), CPU_INVALID_PC);
        cpu_reference_interpreter = false;
        EXPECT_EQ(machine.cpu.r[13], 40u);
        EXPECT_EQ(invalid_pc_target, 0x05000000u);
        EXPECT_EQ(log_text(), "\nPC Invalid 5000000");
        EXPECT_EQ(pc_ring[(pc_ring_pos + PC_RING_SIZE - 1) % PC_RING_SIZE], 0x05000000u);
        capture_log(LOG_START);
    }
}

} // namespace
