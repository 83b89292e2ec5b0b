// Polling loops in console mode: a loop that only waits for its interrupt has its passes
// counted up to the next event instead of run. The program must not be able to tell: every
// run here is made twice, counting and running, and must end in the same state at the same
// cycle. Loops that could see a change within a pass are never counted.
#include <array>
#include <gtest/gtest.h>
#include <string>

#include "machine/console_clock.h"
#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "cpu/polling_loops.h"
#include "frame/options.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "machine/machine_run.h"
#include "video/console_loop.h"
#include "machine/machine.h"

using namespace testing_support;

namespace {

// The timer interrupts every 10 ticks of 20 us and raises a flag in work RAM 0 and in video
// memory 0x30000; the main program waits with `poll` (ending in a branch back to `wait`), takes
// the flag down, and keeps a running sum of where the timer's counter stood at each wake-up,
// so that a wake-up one cycle early or late changes the sum.
std::string waiting_program(const std::string& poll) {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        li 0x00030000, r22
        mov 9, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x19, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
wait:   )" +
           poll +
           R"(
        st.b r0, 0[r21]
        st.b r0, 0[r22]
        ld.b 0x18[r20], r11
        andi 0xFF, r11, r11
        ld.w 8[r21], r12
        shl 1, r12
        add r11, r12
        st.w r12, 8[r21]
        ld.w 12[r21], r13
        add 1, r13
        st.w r13, 12[r21]
        br wait
sub:    jmp [r31]
timer:  mov 1, r1
        st.b r1, 0[r21]
        st.b r1, 0[r22]
        st.b r25, 0x20[r20]
        reti
)";
}

struct Snapshot {
    std::array<uint32_t, 32> r;
    uint32_t pc, psw;
    uint64_t now;
    std::array<uint32_t, 4> wram;

    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    Snapshot s{};
    for (int i = 0; i < 32; i++)
        s.r[i] = machine.cpu.r[i];
    s.pc = machine.cpu.pc;
    s.psw = machine.cpu.sysreg[SR_PSW];
    s.now = machine.clock.now;
    for (uint32_t i = 0; i < s.wram.size(); i++)
        s.wram[i] = mem_read_word(0x05000000 + 4 * i);
    return s;
}

class PollingLoops : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(create_memory_video()); }
    static void TearDownTestSuite() { destroy_memory_video(); }
    void TearDown() override { polling_loop_skipping = true; }

    // Runs the program for a few frames with passes counted or run; the passes counted.
    uint64_t run(const std::string& source, bool counting, Snapshot& after) {
        polling_loop_skipping = counting;
        load_program(source);
        machine.mode = MachineMode::Console;
        console_reset();
        const uint64_t before = polling_loop_passes_skipped;
        for (int i = 0; i < 5; i++)
            console_run_frame();
        after = snapshot();
        return polling_loop_passes_skipped - before;
    }
};

TEST_F(PollingLoops, WaitingLoopsAreCountedAndTheProgramCannotTell) {
    const char* polls[] = {
        "ld.b 0[r21], r10\n cmp 0, r10\n be wait",
        "ld.b 0[r21], r10\n andi 0xFF, r10, r10\n be wait",
        "ld.w 0[r21], r10\n mov r10, r14\n cmp 0, r14\n be wait", // a copy made each pass
        "ld.b 0[r22], r10\n cmp 0, r10\n be wait",                // a flag in video memory
        "ld.b 0[r21], r10\n cmp 0, r10\n setf 2, r15\n cmp 0, r15\n bne wait",
    };
    for (const char* poll : polls) {
        SCOPED_TRACE(poll);
        Snapshot ran, counted;
        EXPECT_EQ(run(waiting_program(poll), false, ran), 0u);
        EXPECT_GT(run(waiting_program(poll), true, counted), 1000u);
        EXPECT_EQ(counted, ran);
        EXPECT_GT(ran.wram[3], 400u) << "the program woke once per interrupt";
    }
}

TEST_F(PollingLoops, LoopsThatCouldSeeAChangeRunEveryPass) {
    const char* polls[] = {
        "st.b r0, 4[r21]\n ld.b 0[r21], r10\n cmp 0, r10\n be wait",          // stores
        "ld.b 0x20[r20], r10\n andi 2, r10, r10\n be wait",                   // a timer register
        "add 1, r16\n ld.b 0[r21], r10\n cmp 0, r10\n be wait",               // counts its passes
        "ld.b 0[r21], r10\n movea 0, r21, r21\n cmp 0, r10\n be wait",        // moves its pointer
        "cmp 0, r10\n ld.b 0[r21], r10\n be wait",                            // last pass's value
        "jal sub\n ld.b 0[r21], r10\n cmp 0, r10\n be wait",                  // calls
        "ld.b 0[r21], r10\n cmp 0, r10\n be wait2\n br wait\nwait2: br wait", // not straight
    };
    for (const char* poll : polls) {
        SCOPED_TRACE(poll);
        Snapshot ran, counted;
        run(waiting_program(poll), false, ran);
        EXPECT_EQ(run(waiting_program(poll), true, counted), 0u);
        EXPECT_EQ(counted, ran);
    }
}

TEST_F(PollingLoops, LoopsRuledOutAreLookedAtOnceEach) {
    // Two loops ruled out by their code, met in turn thousands of times: the inner one counts
    // its passes, the outer one holds a branch.
    const char* program = R"(
start:  li 0x05000000, r21
outer:  movea 5, r0, r6
inner:  add -1, r6
        bne inner
        ld.w 0[r21], r7
        add 1, r7
        st.w r7, 0[r21]
        br outer
)";
    Snapshot ran, counted;
    run(program, false, ran);
    const uint64_t analyses = polling_loop_analyses;
    EXPECT_EQ(run(program, true, counted), 0u);
    EXPECT_EQ(counted, ran);
    EXPECT_GT(counted.wram[0], 10000u) << "the outer loop went round";
    EXPECT_LE(polling_loop_analyses - analyses, 2u);
}

TEST_F(PollingLoops, AnEndlessSpinReachesEachFrameEndAtTheSameCycle) {
    // `br end` on itself: an empty body, passes of 3 cycles, no interrupt to end them.
    const char* program = R"(
start:  li 0x05000000, r21
        mov 7, r1
        st.w r1, 0[r21]
end:    br end
)";
    Snapshot ran, counted;
    run(program, false, ran);
    EXPECT_GT(run(program, true, counted), 100000u);
    EXPECT_EQ(counted, ran);
    EXPECT_EQ(counted.wram[0], 7u);
}

} // namespace
