// The execution loop: reset, program-counter reduction, the invalid-PC stop, the trace ring, the
// executed-address list and the stop conditions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "frame/log.h"
#include "frame/options.h"
#include "debug/disassembler.h"
#include "platform/console_keys.h"
#include "tests/support/test_machine.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;

constexpr uint32_t ONE_MB = 0x100000;

constexpr const char* KEYS_CHILD_VARIABLE = "HALCOT_CPU_KEYS_CHILD";

// Started again under a pseudo-terminal: run a counting loop with the key check on, for at most
// the given number of instructions, and report how the run ended.
[[noreturn]] void run_keys_child(const char* count_text) {
    const v810::Assembled program = v810::assemble("start: add 1, r6\n br start\n");
    testing_support::reset_machine(program.image);
    cpu_reset();
    machine.cpu.pc = 0x07000000;
    cpu_run(static_cast<int32_t>(strtol(count_text, nullptr, 10)), 0);
    printf("ran %u pc %08x\n", machine.cpu.r[6], machine.cpu.pc);
    fflush(stdout);
    exit(0);
}

const int keys_child_checked = [] {
    if (const char* count = getenv(KEYS_CHILD_VARIABLE)) run_keys_child(count);
    return 0;
}();

// The child's report when the terminal delivers `keys`.
std::string run_with_keys(const std::string& keys, const std::string& count) {
    const std::string command = "printf '" + keys + "' | " + KEYS_CHILD_VARIABLE + "=" + count +
                                " timeout 60 script -qec '" + testing_support::self_executable() +
                                "' /dev/null";
    std::string output;
    testing_support::run_command(command, &output);
    std::erase(output, '\r');
    return output;
}

bool have_script() {
    return testing_support::run_command("command -v script >/dev/null") == 0;
}

std::vector<uint32_t> list_addresses() {
    std::vector<uint32_t> out;
    for (const VisitedNode* node = visited_list; node != nullptr; node = node->next)
        out.push_back(node->pc);
    return out;
}

TEST(ExecutionLoop, ResetRunsTheLastSixteenBytesOfTheImage) {
    load_program(R"(
        .org 0xFFFFFFF0
        jal next
        .org 0xFFFFFFF8
next:   mov 7, r6
)",
                 ONE_MB);
    cpu_reset();
    EXPECT_EQ(machine.cpu.pc, 0xFFFFFFF0u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW], 0x00008000u);
    EXPECT_EQ(machine.cpu.sysreg[SR_ECR], 0x0000FFF0u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PIR], 0x00008300u);
    EXPECT_EQ(machine.cpu.sysreg[SR_TKCW], 0x000000E0u);
    cpu_run(1, 1);
    EXPECT_EQ(pc_ring[0], 0x070FFFF0u);
    // JAL saw the reduced pc: its return address and target lie in the image.
    EXPECT_EQ(machine.cpu.r[31], 0x070FFFF4u);
    EXPECT_EQ(machine.cpu.pc, 0x070FFFF8u);
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.r[6], 7u);
}

TEST(ExecutionLoop, ResetTouchesOnlyItsRegisters) {
    load_program("start: halt\n");
    machine.cpu.r[5] = 0x55;
    machine.cpu.r[0] = 0x99;
    machine.cpu.sysreg[SR_EIPC] = 0x1234;
    machine.cpu.sysreg[SR_FEPSW] = 0x5678;
    cpu_reset();
    EXPECT_EQ(machine.cpu.r[0], 0u);
    EXPECT_EQ(machine.cpu.r[5], 0x55u);
    EXPECT_EQ(machine.cpu.sysreg[SR_EIPC], 0x1234u);
    EXPECT_EQ(machine.cpu.sysreg[SR_FEPSW], 0x5678u);
}

TEST(ExecutionLoop, HighAddressesAreReducedIntoTheImage) {
    v810::Assembled program = load_program(R"(
start:  li 0xFFF12345, r5
        jmp [r5]
        .org 0x07012344
there:  mov 9, r6
)",
                                           ONE_MB);
    cpu_run(4, 1);
    EXPECT_EQ(pc_ring[3], 0x07012344u);
    EXPECT_EQ(machine.cpu.r[6], 9u);
    EXPECT_EQ(machine.cpu.pc, 0x07012346u);
}

TEST(ExecutionLoop, FetchAtTheLastHalfwordReadsZeroBeyond) {
    // A MOVEA whose first halfword is the image's last: its immediate reads as 0.
    load_program(".org 0x0700000E\n .hword 0xA0C5\n", 16);
    machine.cpu.pc = 0x0700000E;
    machine.cpu.r[5] = 0x1000;
    machine.cpu.r[6] = 0x5555;
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.r[6], 0x1000u);
}

TEST(ExecutionLoop, CountOfZeroOrLessRunsNothing) {
    load_program("start: mov 1, r6\n");
    cpu_run(0, 0);
    cpu_run(-5, 1);
    EXPECT_EQ(machine.cpu.pc, 0x07000000u);
    EXPECT_EQ(pc_ring_pos, 0);
    EXPECT_EQ(machine.cpu.r[6], 0u);
}

TEST(ExecutionLoop, StopSignalEndsAPolledRunOnly) {
    load_program("start: add 1, r6\n br start\n");
    stop_signal = SIGINT;
    cpu_run(10, 0);
    EXPECT_EQ(machine.cpu.r[6], 0u);
    EXPECT_EQ(machine.cpu.pc, 0x07000000u);
    cpu_run(10, 1); // the frame loop's slices do not look at it
    EXPECT_EQ(machine.cpu.r[6], 5u);
    EXPECT_EQ(stop_signal, SIGINT); // left for the caller to see
    stop_signal = 0;
    cpu_run(4, 0); // no terminal: no key is waiting, the run goes on
    EXPECT_EQ(machine.cpu.r[6], 7u);
}

TEST(ExecutionLoop, EscapeFromTheTerminalEndsThePolledRun) {
    if (!have_script()) GTEST_SKIP() << "script (util-linux) not installed";
    // 'x' is read and dropped, the run goes on; ESC ends it between two instructions. Without
    // the check the run would take 2^31 - 1 instructions and reach the time limit.
    const std::string output = run_with_keys("x\\033", "2147483647");
    unsigned ran = 0, pc = 0;
    const size_t report = output.find("ran "); // after the terminal's echo of the keys
    ASSERT_NE(report, std::string::npos) << output;
    ASSERT_EQ(sscanf(output.c_str() + report, "ran %u pc %x", &ran, &pc), 2) << output;
    EXPECT_GE(ran, 1u); // the instruction after the dropped key ran
    EXPECT_LT(ran, 1000000000u);
    EXPECT_TRUE(pc == 0x07000000 || pc == 0x07000002) << std::hex << pc;
}

TEST(ExecutionLoop, OtherKeysDoNotEndTheRun) {
    if (!have_script()) GTEST_SKIP() << "script (util-linux) not installed";
    const std::string output = run_with_keys("abc", "200000");
    EXPECT_NE(output.find("ran 100000 pc 07000000\n"), std::string::npos) << output;
}

TEST(ExecutionLoop, TraceRingKeepsTheLastHundred) {
    load_program("start: add 1, r6\n br start\n");
    cpu_run(105, 1);
    EXPECT_EQ(pc_ring_pos, 5);
    for (int i = 0; i < PC_RING_SIZE; i++)
        EXPECT_EQ(pc_ring[i], i % 2 == 0 ? 0x07000000u : 0x07000002u) << i;

    // The wrap from the last slot to the first, from wherever a run starts.
    pc_ring_pos = 98;
    machine.cpu.pc = 0x07000002;
    cpu_run(2, 1);
    EXPECT_EQ(pc_ring_pos, 0);
    EXPECT_EQ(pc_ring[98], 0x07000002u);
    EXPECT_EQ(pc_ring[99], 0x07000000u);
    cpu_run(1, 1);
    EXPECT_EQ(pc_ring[0], 0x07000002u);
    EXPECT_EQ(pc_ring_pos, 1);
}

TEST(ExecutionLoop, InvalidProgramCounterStopsTheRun) {
    struct Case {
        const char* target;
        const char* line; // the log's line: the unreduced pc
        uint32_t pc;      // the reduced pc, kept for the listing
    } cases[] = {
        {"0x05000000", "\nPC Invalid 5000000", 0x05000000},
        {"0x1234567", "\nPC Invalid 1234566", 0x01034566}, // jmp cleared bit 0 only
    };
    for (const Case& c : cases) {
        load_program(std::string("start: li ") + c.target + ", r5\n jmp [r5]\n", ONE_MB);
        capture_log(LOG_CPU);
        EXPECT_EQ(cpu_run(10, 1), CPU_INVALID_PC) << c.target;
        EXPECT_EQ(log_text(), c.line);
        EXPECT_EQ(machine.cpu.pc, c.pc);
        // li (two instructions), jmp, and the stop address: the ring has all four, and the
        // listing the front end writes from it ends with the jump and the stop address.
        EXPECT_EQ(pc_ring_pos, 4);
        EXPECT_EQ(pc_ring[3], c.pc);
        pc_ring_dump();
        const std::string listing = log_text();
        EXPECT_NE(listing.find("\n07000008\tjmp  \t\t[$5]"), std::string::npos) << listing;
        // Nothing runs on: the same stop at once.
        EXPECT_EQ(cpu_run(10, 1), CPU_INVALID_PC);
    }
}

// No jump is needed to leave a 16 MB image: the step past its last halfword wraps to 0.
TEST(ExecutionLoop, StepPastTheEndOfA16MbImageStops) {
    load_program(".org 0x07FFFFFC\nstart: add 1, r6\n add 1, r6\n", 0x1000000);
    capture_log(LOG_CPU);
    EXPECT_EQ(cpu_run(10, 1), CPU_INVALID_PC);
    EXPECT_EQ(log_text(), "\nPC Invalid 8000000");
    EXPECT_EQ(machine.cpu.r[6], 2u);
    EXPECT_EQ(pc_ring_pos, 3);
    EXPECT_EQ(pc_ring[0], 0x07FFFFFCu);
    EXPECT_EQ(pc_ring[1], 0x07FFFFFEu);
    EXPECT_EQ(pc_ring[2], 0u);
}

TEST(ExecutionLoop, RunsReportWhyTheyStopped) {
    load_program("start: add 1, r6\n br start\n");
    EXPECT_EQ(cpu_run(10, 0), CPU_COUNT_DONE);
    EXPECT_EQ(cpu_run(0, 0), CPU_COUNT_DONE);
    static int asked;
    asked = 0;
    machine_host.stop_requested = [] { return ++asked == 3 ? 1 : 0; };
    // Asked before the first instruction and once every batch after: two batches ran before the
    // third look stopped the run.
    EXPECT_EQ(cpu_run(10 * CPU_STOP_CHECK_BATCH, 0), CPU_STOP_REQUESTED);
    EXPECT_EQ(machine.cpu.r[6], 5u + static_cast<uint32_t>(CPU_STOP_CHECK_BATCH));
    EXPECT_EQ(cpu_run(10, 1), CPU_COUNT_DONE); // not asked when skipped
    EXPECT_EQ(asked, 3);
    machine_host.stop_requested = nullptr;
    EXPECT_EQ(cpu_run(10, 0), CPU_COUNT_DONE); // no hook: nothing to ask
}

TEST(VisitedList, SortedAndWithoutDuplicates) {
    load_program(".org 0x07000000\n nop\n .org 0x07000008\n nop\n .org 0x07000010\n nop\n");
    record_executed_addresses = true;
    for (uint32_t address : {0x07000010u, 0x07000000u, 0x07000010u, 0x07000008u}) {
        machine.cpu.pc = address;
        cpu_run(1, 1);
    }
    record_executed_addresses = false;
    visited_list_collect();
    EXPECT_EQ(list_addresses(), (std::vector<uint32_t>{0x07000000, 0x07000008, 0x07000010}));
    visited_list_free();
}

TEST(VisitedList, OnlyRecordedUnderTheOption) {
    load_program("start: nop\n nop\n");
    cpu_run(2, 1);
    visited_list_collect();
    EXPECT_EQ(visited_list, nullptr);
}

// Runs the one instruction at each address (the all-zero image is mov r0, r0 everywhere).
void execute_at(uint32_t address) {
    machine.cpu.pc = address;
    ASSERT_EQ(cpu_run(1, 1), CPU_COUNT_DONE);
}

// The marks must give exactly the list that inserting each address in turn would, also when
// collecting happens in between; a new image starts a new list.
TEST(VisitedList, MatchesSortedInsertion) {
    std::mt19937 random(12345);
    std::set<uint32_t> expected;
    testing_support::reset_machine(std::vector<uint8_t>(0x8000));
    record_executed_addresses = true;
    for (int round = 0; round < 4; round++) {
        for (int i = 0; i < 500; i++) {
            const uint32_t address = 0x07000000 + (random() % 0x4000) * 2;
            execute_at(address);
            expected.insert(address);
        }
        execute_at(0x07007FFE); // the last halfword
        expected.insert(0x07007FFE);
        if (round % 2 == 1) visited_list_collect();
    }
    visited_list_collect();
    EXPECT_EQ(list_addresses(), std::vector<uint32_t>(expected.begin(), expected.end()));
    // The reset forgets the old marks and entries.
    testing_support::reset_machine(std::vector<uint8_t>(0x10000));
    EXPECT_EQ(visited_list, nullptr);
    record_executed_addresses = true;
    execute_at(0x0700FFFE);
    record_executed_addresses = false;
    visited_list_collect();
    EXPECT_EQ(list_addresses(), std::vector<uint32_t>{0x0700FFFE});
    visited_list_free();
}

} // namespace
