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

#include "cpu/cpu.h"
#include "frame/log.h"
#include "frame/options.h"
#include "tests/support/random_program.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"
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

} // namespace
