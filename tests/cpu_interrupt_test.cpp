// Interrupt entry: the acceptance rules, the state switched to the handler, RETI back.
#include <gtest/gtest.h>

#include <string>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "tests/support/test_machine.h"
#include "machine/console_clock.h"
#include "machine/machine.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;

constexpr uint32_t ONE_MB = 0x100000;

TEST(Interrupts, AcceptanceRules) {
    struct Case {
        const char* name;
        uint32_t psw;
        uint32_t level;
        bool accepted;
        uint32_t psw_after; // when accepted
    };
    const Case cases[] = {
        {"after reset", 0x00008000, 1, false, 0},
        {"all clear", 0x00000000, 1, true, 0x00025000},
        {"level 0", 0x00000000, 0, true, 0x00015000},
        {"below the level field", 0x00030000, 2, false, 0},
        {"at the level field", 0x00030000, 3, true, 0x00045000},
        {"above the level field", 0x00030000, 9, true, 0x000A5000},
        {"level 15 keeps I at 15", 0x00000000, 15, true, 0x000F5000},
        {"pending exception", 0x00004000, 15, false, 0},
        {"disabled", 0x00001000, 15, false, 0},
        {"level 16", 0x00000000, 16, false, 0},
        {"level 0xFFFFFFFF", 0x00000000, 0xFFFFFFFF, false, 0},
        {"other bits kept", 0x0070020F, 8, true, 0x0079520F},
    };
    for (const Case& c : cases) {
        load_program("start: halt\n");
        machine.cpu.pc = 0x07000123;
        machine.cpu.sysreg[SR_PSW] = c.psw;
        machine.cpu.sysreg[SR_ECR] = 0xABCD0000;
        machine.cpu.sysreg[SR_EIPC] = 0x11;
        machine.cpu.sysreg[SR_EIPSW] = 0x22;
        machine.vip_regs.INTENB = 0xE01F;
        machine.vip_regs.INTPND = 0x0004;
        capture_log(4);
        cpu_interrupt(c.level);
        char attempt[64];
        snprintf(attempt, sizeof attempt, "\nInt atempt %x", c.level);
        if (c.accepted) {
            char line[32];
            snprintf(line, sizeof line, "\nInt %x", c.level);
            EXPECT_EQ(log_text(), std::string(attempt) + line) << c.name;
            EXPECT_EQ(machine.cpu.pc, 0xFFFFFE00u + 16 * c.level) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_ECR], 0x0000FE00u + 16 * c.level) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x07000123u) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_EIPSW], c.psw) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_PSW], c.psw_after) << c.name;
            EXPECT_EQ(machine.vip_regs.INTPND, 0xE01F) << c.name;
        } else {
            EXPECT_EQ(log_text(), attempt) << c.name;
            EXPECT_EQ(machine.cpu.pc, 0x07000123u) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_ECR], 0xABCD0000u) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x11u) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_EIPSW], 0x22u) << c.name;
            EXPECT_EQ(machine.cpu.sysreg[SR_PSW], c.psw) << c.name;
            EXPECT_EQ(machine.vip_regs.INTPND, 0x0004) << c.name;
        }
    }
}

TEST(Interrupts, OnlyAcceptedRequestsReachLevelSix) {
    load_program("start: halt\n");
    machine.cpu.sysreg[SR_PSW] = 0;
    capture_log(6);
    cpu_interrupt(2);
    cpu_interrupt(2); // refused: EP is set now
    EXPECT_EQ(log_text(), "\nInt 2");
}

// The handler runs in the image, reached by the program-counter reduction, and RETI resumes the
// instruction that had not started.
TEST(Interrupts, HandlerAndReturn) {
    v810::Assembled program = load_program(R"(
start:  ldsr r0, psw
        mov 1, r6
        mov 2, r7
        mov 3, r8
        .org 0xFFFFFE50          ; level 5
        mov 5, r10
        ei                       ; EP still set: no nesting
        reti
)",
                                           ONE_MB);
    cpu_run(2, 1);
    cpu_interrupt(5);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x07000004u);
    cpu_run(2, 1);
    EXPECT_EQ(pc_ring[2], 0x070FFE50u);
    EXPECT_EQ(machine.cpu.r[10], 5u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW], 0x00064000u); // ID cleared by EI, EP kept
    cpu_interrupt(15);
    EXPECT_EQ(machine.cpu.pc, 0x070FFE54u); // refused
    cpu_run(1, 1);                          // reti
    EXPECT_EQ(machine.cpu.pc, 0x07000004u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW], 0u);
    EXPECT_EQ(machine.cpu.r[7], 0u);
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.r[7], 2u);
    cpu_interrupt(15); // accepted again after RETI
    EXPECT_EQ(machine.cpu.pc, 0xFFFFFEF0u);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x07000006u);
}

TEST(Interrupts, ClearingNpByLdsrEnablesRequests) {
    load_program("start: li 0, r1\n ldsr r1, psw\n halt\n");
    cpu_reset();
    machine.cpu.pc = 0x07000000;
    cpu_interrupt(1);
    EXPECT_EQ(machine.cpu.pc, 0x07000000u);
    cpu_run(3, 1);
    cpu_interrupt(1);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x0700000Au);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPSW], 0u);
    EXPECT_EQ(machine.cpu.pc, 0xFFFFFE10u);
    EXPECT_EQ(machine.cpu.sysreg[SR_ECR], 0x0000FE10u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW], 0x00025000u);
}

// The timer counts before every instruction. From 2 with step 1 it requests level 1 before the
// second instruction (reaching 0) and before the third (wrapping): the first request enters the
// handler, whose first instruction runs second; the second request is refused, EP being set.
TEST(Interrupts, TimerRequestsBetweenInstructions) {
    load_program(R"(
start:  mov 1, r6
        mov 2, r7
        .org 0xFFFFFE10          ; level 1
        mov 3, r8
        mov 4, r9
)",
                 ONE_MB);
    machine.cpu.sysreg[SR_PSW] = 0;
    machine.vip_regs.INTENB = 0x4000;
    mem_write_byte(0x02000018, 2);    // TLB
    mem_write_byte(0x0200001C, 0);    // THB
    mem_write_byte(0x02000020, 0x09); // enable, zero interrupt on, step 1
    capture_log(4);
    cpu_run(3, 1);
    EXPECT_EQ(machine.cpu.r[6], 1u);
    EXPECT_EQ(machine.cpu.r[7], 0u); // never ran: the handler took its place
    EXPECT_EQ(machine.cpu.r[8], 3u);
    EXPECT_EQ(machine.cpu.r[9], 4u);
    EXPECT_EQ(pc_ring[1], 0x070FFE10u);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x07000002u);
    EXPECT_EQ(machine.vip_regs.INTPND, 0x4000);
    EXPECT_EQ(machine.hw_regs.TLB, 0xFF);
    EXPECT_EQ(machine.hw_regs.THB, 0xFF);
    EXPECT_TRUE(machine.hw_regs.TCR & 0x02); // zero status
    EXPECT_EQ(log_text(), "\nInt atempt 1\nInt 1\nInt atempt 1");
}

TEST(Interrupts, DisabledTimerStaysStill) {
    load_program("start: add 1, r6\n br start\n");
    machine.cpu.sysreg[SR_PSW] = 0;
    mem_write_byte(0x02000018, 3);
    mem_write_byte(0x0200001C, 0);
    mem_write_byte(0x02000020, 0x08); // interrupt on, counting off
    cpu_run(100, 1);
    EXPECT_EQ(machine.hw_regs.TLB, 3);
    EXPECT_EQ(machine.cpu.pc & 0xFFFF0000, 0x07000000u);
    EXPECT_EQ(machine.cpu.r[6], 50u);
}

// Console mode: an instruction that may unmask a standing request (here LDSR, again and again)
// ends the run only when the request would then be taken; one still masked leaves the run going.
// Both interpreters.
TEST(Interrupts, AStandingRequestEndsTheRunOnlyWhenItWouldBeTaken) {
    struct Case {
        const char* name;
        uint32_t psw; // what the loop writes
        bool taken;
    };
    const Case cases[] = {
        {"disabled", 0x00001000, false},        {"pending exception", 0x00004000, false},
        {"fatal exception", 0x00008000, false}, {"above the level", 0x00050000, false},
        {"at the level", 0x00040000, true},     {"all clear", 0x00000000, true},
    };
    for (const Case& c : cases) {
        for (bool reference : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reference ? ", the reference" : ", the blocks"));
            load_program(R"(
start:  ldsr r1, psw
        br start
        .org 0xFFFFFE40          ; level 4
        mov 7, r10
spin:   br spin
)",
                         ONE_MB);
            machine.mode = MachineMode::Console;
            console_clock_reset();
            machine.cpu.halted = 0;
            machine.cpu.r[1] = c.psw;
            machine.cpu.r[10] = 0;
            machine.cpu.sysreg[SR_PSW] = PSW_ID; // refused when the run starts
            set_interrupt_line(VIP_INTERRUPT, true);
            cpu_reference_interpreter = reference;
            const RunEnds before = run_ends;
            EXPECT_EQ(run_console_until(20000), CPU_COUNT_DONE);
            cpu_reference_interpreter = false;
            set_interrupt_line(VIP_INTERRUPT, false);
            machine.mode = MachineMode::Counted;
            EXPECT_EQ(machine.cpu.r[10], c.taken ? 7u : 0u);
            EXPECT_EQ(run_ends.line_standing - before.line_standing, c.taken ? 1u : 0u);
            EXPECT_EQ(run_ends.runs - before.runs, c.taken ? 2u : 1u);
        }
    }
}

} // namespace
