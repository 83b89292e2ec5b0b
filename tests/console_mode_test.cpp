// Console mode as the program sees it: V810 programs run on the console's clock through the
// real loop, measuring and recording what the hardware does, and the results read back from
// work RAM.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <algorithm>

#include "machine/console_clock.h"
#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/vip_drawing_cost.h"
#include "bus/vip_frame.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "frame/options.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "machine/host.h"
#include "machine/machine_run.h"
#include "machine/warnings.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/renderer.h"
#include "machine/machine.h"

#include <allegro.h>

using namespace testing_support;

namespace {

constexpr uint32_t WRAM = 0x05000000;

uint32_t wram_word(uint32_t offset) {
    return mem_read_word(WRAM + offset);
}

void release_keys() {
    for (int k = 0; k < KEY_MAX; k++)
        key[k] = 0;
}

class ConsoleMode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(create_memory_video()); }
    static void TearDownTestSuite() { destroy_memory_video(); }
    void SetUp() override { release_keys(); }
    void TearDown() override { release_keys(); }

    // Loads the program in console mode, with the console at its reset state.
    void start(const std::string& source) {
        load_program(source);
        machine.mode = MachineMode::Console;
        console_reset();
    }
    void run_frames(int n) {
        for (int i = 0; i < n; i++)
            console_run_frame();
    }
};

// ---- Instruction cycles, measured by the program against the timer ----

// The timer ticks every 400 cycles; the loop runs its body 4000 times and records the ticks.
std::string cycle_program(const std::string& body) {
    return R"(
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        li 0x00020000, r22
        mov 3, r1
        movea 0xFF, r0, r9
        st.b r9, 0x18[r20]          ; TLR, THR: reload and counter 0xFFFF
        st.b r9, 0x1C[r20]
        movea 4000, r0, r6
        movea 0x11, r0, r9                ; TCR: run, 20 us ticks
        st.b r9, 0x20[r20]
loop:   )" +
           body + R"(
        add -1, r6
        bne loop
        ld.b 0x18[r20], r7
        ld.b 0x1C[r20], r8
        andi 0xFF, r7, r7
        andi 0xFF, r8, r8
        shl 8, r8
        or r7, r8
        st.w r8, 0[r21]
end:    br end
sub:    jmp [r31]
)";
}

TEST_F(ConsoleMode, InstructionsCostTheirCyclesMeasuredAgainstTheTimer) {
    struct Case {
        const char* body;
        int cycles; // the body's own cost
    };
    const Case cases[] = {
        {"add r1, r2", 1},        {"mov 5, r2", 1},       {"nop", 1},
        {"br next\nnext:", 3},    {"be next\nnext:", 1},  {"jal sub", 6}, // jal and jmp
        {"mul r1, r2", 13},       {"div r1, r2", 38},     {"divu r1, r2", 36},
        {"ld.w 16[r21], r2", 5},  {"ld.h 0[r22], r2", 8}, // video memory waits 3 on a read
        {"st.w r2, 16[r21]", 4},  {"st.h r2, 0[r22]", 5}, // and 1 on a write
        {"caxi 16[r21], r2", 26}, {"setf 2, r2", 1},      {"addf.s r3, r4", 28},
        {"cvt.ws r1, r4", 16},
    };
    for (const Case& c : cases) {
        start(cycle_program(c.body));
        run_frames(1);
        const uint32_t ticks = 0xFFFF - wram_word(0);
        const uint32_t expected = 4000 * (c.cycles + 4) / 400; // + add 1, taken bne 3
        EXPECT_NEAR(ticks, expected, 2) << c.body;
    }
}

// ---- The timer: period, reload, status ----

// Counts zero interrupts in work RAM 0 and acknowledges each by writing TCR with bit 2.
std::string timer_program(int reload, int tcr) {
    return R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        movea )" +
           std::to_string(reload & 0xFF) + R"(, r0, r9
        st.b r9, 0x18[r20]
        movea )" +
           std::to_string(reload >> 8) + R"(, r0, r9
        st.b r9, 0x1C[r20]
        movea )" +
           std::to_string(tcr) + R"(, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25             ; the acknowledgement: the same with the status clear
        ldsr r0, psw
idle:   ld.b 0x20[r20], r9          ; the status as the main program sees it
        st.b r9, 4[r21]
        br idle
timer:  ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        st.b r25, 0x20[r20]
        reti
)";
}

TEST_F(ConsoleMode, TimerInterruptsOnceEveryReloadPlusOneTicks) {
    struct Case {
        int reload;
        int tcr;
        int frames;
        uint32_t interrupts;
    };
    const Case cases[] = {
        {99, 0x09, 5, 10},    // 100 ticks of 100 us: every 10 ms
        {9, 0x19, 2, 200},    // 10 ticks of 20 us: every 200 us
        {0, 0x19, 1, 1000},   // every tick
        {0x4E1F, 0x09, 5, 0}, // 2 s: not yet
        {99, 0x01, 5, 0},     // zero interrupt off
        {99, 0x08, 5, 0},     // timer stopped
    };
    for (const Case& c : cases) {
        start(timer_program(c.reload, c.tcr));
        run_frames(c.frames);
        EXPECT_NEAR(wram_word(0), c.interrupts, 1) << "reload " << c.reload << " tcr " << c.tcr;
    }
}

TEST_F(ConsoleMode, TimerSetsItsZeroStatusUntilClearedAndReadsItsLiveCount) {
    const char* program = R"(
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        mov 9, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x11, r0, r9                ; run, 20 us, no interrupt
        st.b r9, 0x20[r20]
        ld.b 0x18[r20], r10         ; the count at once
        st.b r10, 0[r21]
        movea 1200, r0, r6          ; 4,800 cycles: 12 ticks, past zero
wait:   add -1, r6
        bne wait
        ld.b 0x20[r20], r10         ; the status set
        st.b r10, 4[r21]
        ld.b 0x18[r20], r10         ; the count has started again from 9
        st.b r10, 8[r21]
        movea 0x15, r0, r9                ; clear the status, keep running
        st.b r9, 0x20[r20]
        ld.b 0x20[r20], r10
        st.b r10, 12[r21]
end:    br end
)";
    start(program);
    run_frames(1);
    EXPECT_EQ(wram_word(0) & 0xFF, 9u);
    EXPECT_EQ(wram_word(4) & 0x02, 0x02u);
    // 12 ticks: 9 to zero, then 9, 8, 7 after the reload
    EXPECT_EQ(wram_word(8) & 0xFF, 7u);
    EXPECT_EQ(wram_word(12) & 0x02, 0u);
}

// ---- The VIP's frame ----

// The VIP handler appends INTPND to a list in work RAM (count at 0, entries from 16) and clears
// what it saw; the main program halts between interrupts.
std::string vip_program(int frmcyc, int intenb) {
    return R"(
        .org 0xFFFFFE40
        jr vip
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        movea )" +
           std::to_string(frmcyc) + R"(, r0, r9
        st.h r9, 0x2E[r20]          ; FRMCYC
        mov 2, r9
        st.h r9, 0x42[r20]          ; XPCTRL: drawing on
        st.h r9, 0x22[r20]          ; DPCTRL: display on
        movea )" +
           std::to_string(intenb) + R"(, r0, r9
        st.h r9, 0x02[r20]          ; INTENB
        ldsr r0, psw
idle:   halt
        br idle
vip:    ld.h 0[r20], r1             ; INTPND
        ld.w 0[r21], r2
        shl 1, r2
        add r21, r2
        st.h r1, 16[r2]
        ld.w 0[r21], r2
        add 1, r2
        st.w r2, 0[r21]
        st.h r1, 4[r20]             ; INTCLR what was seen
        reti
)";
}

int count_events(uint16_t bit) {
    int n = 0;
    const uint32_t entries = wram_word(0);
    for (uint32_t i = 0; i < entries; i++)
        if (mem_read_hword(WRAM + 16 + 2 * i) & bit) n++;
    return n;
}

TEST_F(ConsoleMode, VipFrameSequenceFollowsFrmcyc) {
    const uint16_t all =
        VIP_TIMEERR | VIP_XPEND | VIP_FRAMESTART | VIP_GAMESTART | VIP_RFBEND | VIP_LFBEND;
    for (int frmcyc : {0, 1, 3}) {
        start(vip_program(frmcyc, all));
        run_frames(12);
        // The frame at reset counts as a game frame but draws nothing: drawing was still off.
        const int game_frames = 12 / (frmcyc + 1);
        EXPECT_EQ(count_events(VIP_FRAMESTART), 12) << frmcyc;
        EXPECT_EQ(count_events(VIP_GAMESTART), game_frames) << frmcyc;
        EXPECT_EQ(count_events(VIP_XPEND), game_frames - 1) << frmcyc;
        EXPECT_EQ(count_events(VIP_LFBEND), 12) << frmcyc;
        EXPECT_EQ(count_events(VIP_RFBEND), 12) << frmcyc;
        EXPECT_EQ(count_events(VIP_TIMEERR), 0) << frmcyc;
        // Each interrupt reports only what happened since the last was cleared.
        for (uint32_t i = 0; i < wram_word(0); i++) {
            // (SBHIT, not enabled, rides along with the XPEND that follows it.)
            const uint16_t seen = mem_read_hword(WRAM + 16 + 2 * i) & all;
            EXPECT_TRUE(seen == (VIP_FRAMESTART | VIP_GAMESTART) || seen == VIP_FRAMESTART ||
                        seen == VIP_XPEND || seen == VIP_LFBEND || seen == VIP_RFBEND)
                << std::hex << seen;
        }
    }
}

TEST_F(ConsoleMode, VipInterruptsOnlyForEnabledEventsAndPendingHoldsTheRest) {
    start(vip_program(0, VIP_XPEND));
    run_frames(6);
    EXPECT_EQ(count_events(VIP_XPEND), 5);
    EXPECT_EQ(wram_word(0), 5u);
    // Everything since the last XPEND is pending (SBHIT came before it and was cleared with it).
    EXPECT_EQ(machine.vip_regs.INTPND & ~VIP_XPEND,
              VIP_FRAMESTART | VIP_GAMESTART | VIP_LFBEND | VIP_RFBEND);

    start(vip_program(0, 0));
    run_frames(3);
    EXPECT_EQ(wram_word(0), 0u);
    EXPECT_EQ(machine.vip_regs.INTPND,
              VIP_XPEND | VIP_SBHIT | VIP_FRAMESTART | VIP_GAMESTART | VIP_LFBEND | VIP_RFBEND);
}

TEST_F(ConsoleMode, IntclrDprstAndXprstClearWhatTheyClear) {
    const char* program = R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        mov 2, r9
        st.h r9, 0x42[r20]          ; drawing on
        li 130000, r6               ; into the second frame, past its drawing and LFBEND
wait:   add -1, r6
        bne wait
        ld.h 0[r20], r10
        st.h r10, 0[r21]
        movea 0x10, r0, r9
        st.h r9, 4[r20]             ; INTCLR FRAMESTART
        ld.h 0[r20], r10
        st.h r10, 2[r21]
        mov 3, r9
        st.h r9, 0x42[r20]          ; XPRST: TIMEERR, XPEND, SCANERR
        ld.h 0[r20], r10
        st.h r10, 4[r21]
        mov 1, r9
        st.h r9, 0x22[r20]          ; DPRST: the display's events
        ld.h 0[r20], r10
        st.h r10, 6[r21]
end:    br end
)";
    start(program);
    run_frames(2);
    EXPECT_EQ(mem_read_hword(WRAM + 0), 0x601Eu); // XPEND, SBHIT and the display's events
    EXPECT_EQ(mem_read_hword(WRAM + 2), 0x600Eu);
    EXPECT_EQ(mem_read_hword(WRAM + 4), 0x200Eu); // SBHIT stays
    EXPECT_EQ(mem_read_hword(WRAM + 6), 0x2000u);
}

// A world the VIP cannot draw in one frame: affine, the whole screen.
void put_overlong_scene() {
    mem_write_hword(0x3DBE0, 0xE000); // world 31: both eyes, affine
    mem_write_hword(0x3DBE0 + 14, 383);
    mem_write_hword(0x3DBE0 + 16, 223);
    mem_write_hword(0x3DBC0, 0x0040); // world 30: END
}

TEST_F(ConsoleMode, DrawingThatOverrunsRaisesTimeerrAndStartsNothing) {
    start(vip_program(0, VIP_TIMEERR | VIP_XPEND | VIP_GAMESTART));
    put_overlong_scene();
    run_frames(8);
    // Each drawing takes more than a frame: drawings start in frames 1, 3, 5 and 7, the
    // GAMESTARTs of frames 2, 4 and 6 find them busy.
    EXPECT_EQ(count_events(VIP_GAMESTART), 8);
    EXPECT_EQ(count_events(VIP_TIMEERR), 3);
    EXPECT_EQ(count_events(VIP_XPEND), 3);
    EXPECT_NE(vip_frame_xpstts() & 0x0010, 0) << "OVERTIME";
}

TEST_F(ConsoleMode, XpsttsShowsTheBusyPairAndTheStripBeingDrawn) {
    // The main program samples XPSTTS right after each GAMESTART and halfway through drawing.
    const char* program = R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        mov 2, r9
        st.h r9, 0x42[r20]
        mov 8, r9
        st.h r9, 4[r20]             ; forget the first GAMESTART
        mov 0, r5
again:  ld.h 0[r20], r10            ; wait for GAMESTART
        andi 8, r10, r10
        be again
        mov 8, r9
        st.h r9, 4[r20]
        ld.h 0x40[r20], r11         ; XPSTTS at the start
        movea 2500, r0, r6          ; 10,000 cycles: strip 5 of a 55,304-cycle drawing
wait:   add -1, r6
        bne wait
        ld.h 0x40[r20], r12
        shl 2, r5
        add r21, r5
        st.h r11, 0[r5]
        st.h r12, 2[r5]
        sub r21, r5
        shr 2, r5
        add 1, r5
        cmp 2, r5
        bne again
end:    br end
)";
    start(program);
    mem_write_hword(0x3DBE0, 0x0040); // world 31: END, so drawing takes 55,304 cycles
    run_frames(4);
    const uint16_t first = mem_read_hword(WRAM + 0), later = mem_read_hword(WRAM + 2);
    const uint16_t second = mem_read_hword(WRAM + 4);
    EXPECT_EQ(first & 0x000E, 0x0002 | 0x0004) << std::hex << first;   // XPEN, pair 0
    EXPECT_EQ(second & 0x000E, 0x0002 | 0x0008) << std::hex << second; // then pair 1
    EXPECT_EQ((first >> 8) & 0x1F, 0);
    EXPECT_EQ((later >> 8) & 0x1F, 5) << std::hex << later;
}

// ---- Frame buffers in video memory ----

TEST_F(ConsoleMode, FrameBuffersHoldTheDrawnPictureAfterXpend) {
    // After XPEND the program reads the left and right frame buffers of pair 0: column 16,
    // rows 8-15 (an object of solid colour 3) and column 15 (the background, 1).
    const char* program = R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        mov 1, r9
        st.h r9, 0x70[r20]          ; BKCOL 1
        movea 0xFC, r0, r9
        st.h r9, 0x68[r20]          ; JPLT0: 1, 2, 3 all show as 3
        mov 2, r9
        st.h r9, 0x42[r20]
wait:   ld.h 0[r20], r10
        andi 0x4000, r10, r10
        be wait
        li 0x00000402, r12
        ld.h 0[r12], r13
        st.h r13, 0[r21]
        ld.h -64[r12], r13
        st.h r13, 2[r21]
        li 0x00010402, r12
        ld.h 0[r12], r13
        st.h r13, 4[r21]
end:    br end
)";
    start(program);
    for (uint32_t a = 0x06000; a < 0x06010; a += 2)
        mem_write_hword(a, 0x5555);   // character 0: every pixel 1
    mem_write_hword(0x3DBE0, 0xF000); // world 31: objects, both eyes
    mem_write_hword(0x3DBC0, 0x0040); // world 30: END
    mem_write_hword(0x3E000, 16);     // object 0 at (16, 8)
    mem_write_hword(0x3E002, 0xC000);
    mem_write_hword(0x3E004, 8);
    mem_write_hword(0x3E006, 0);
    run_frames(2);
    EXPECT_EQ(mem_read_hword(WRAM + 0), 0xFFFFu);
    EXPECT_EQ(mem_read_hword(WRAM + 2), 0x5555u);
    EXPECT_EQ(mem_read_hword(WRAM + 4), 0xFFFFu);
}

TEST_F(ConsoleMode, TheDisplayShowsWhatTheProgramWroteIntoTheFrameBuffers) {
    // One empty frame is drawn into pair 0; then drawing stops and pair 0 stays on display. With
    // `writes`, the program then puts a pixel into each eye's buffer: the presented picture has
    // them. A picture presented between the drawing and its display is black, and the next one
    // shows the drawing all the same.
    auto presented = [&](const std::string& writes, bool present_before_shown) {
        start(R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        mov 1, r9
        st.h r9, 0x70[r20]          ; BKCOL 1
        mov 2, r9
        st.h r9, 0x42[r20]          ; XPCTRL: drawing on
        st.h r9, 0x22[r20]          ; DPCTRL: display on
wait:   ld.h 0[r20], r10
        andi 0x4000, r10, r10       ; XPEND
        be wait
        st.h r0, 0x42[r20]          ; drawing off
)" + writes + R"(
end:    br end
)");
        mem_write_hword(0x3DBE0, 0x0040); // world 31: END
        emu_options.display_mode = 3;     // both eyes presented
        run_frames(1);
        if (present_before_shown) {
            EXPECT_LT(machine.vip_frame.scanned_pair, 0) << "drawn, not shown yet: black";
            console_present();
        }
        while (machine.vip_frame.scanned_pair < 0)
            run_frames(1);
        console_present();
        emu_options.display_mode = 0;
        auto colour = [](BITMAP* eye, int x) { return eye->line[eye_margin][x + eye_margin]; };
        return std::string{char('0' + colour(left_eye_bitmap, 0)),
                           char('0' + colour(right_eye_bitmap, 0)),
                           char('0' + colour(left_eye_bitmap, 1))};
    };
    EXPECT_EQ(presented("", true), "222") << "the background, BKCOL 1";
    EXPECT_EQ(presented(R"(
        mov 3, r9
        st.h r9, 0[r0]              ; left buffer 0, column 0, row 0: value 3
        li 0x00010000, r12
        mov 2, r9
        st.h r9, 0[r12]             ; right buffer 0: value 2
)",
                        false),
              "432");
}

// What the display showed at the end of each frame: the frame number held by each of the
// program's marks in the pair shown, or -1 when the marks disagree.
std::vector<int> pictures_shown;

TEST_F(ConsoleMode, AProgramDrawingIntoThePairTheVipStartedNeverShowsItHalfDrawn) {
    // The idiom of programs that draw with the CPU: XPEN on, wait until the pair's XPBSY bit,
    // XPEN off, work out the scene, then write the picture's number into 64 marks across that
    // pair, slowly (about four frames in all), and go on with the other pair.
    start(R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        mov 4, r7                   ; the pair's XPBSY bit
        mov 1, r8                   ; the picture's number
loop:   mov 2, r9
        st.h r9, 0x42[r20]          ; XPEN on
busy:   ld.h 0x40[r20], r10
        and r7, r10
        be busy
        st.h r0, 0x42[r20]          ; XPEN off
        movea 16000, r0, r6         ; the scene's working out, past the VIP's drawing
think:  add -1, r6
        bne think
        mov 0, r11                  ; pair 0 at 0, pair 1 at 0x8000
        cmp 4, r7
        be marks
        movea 0x4000, r0, r11
        add r11, r11
marks:  movea 64, r0, r12
mark:   st.h r8, 0[r11]
        movea 0x182, r11, r11       ; 6 columns on, one strip down
        movea 6000, r0, r6
wait:   add -1, r6
        bne wait
        add -1, r12
        bne mark
        add 1, r8
        xori 0xC, r7, r7
        br loop
)");
    mem_write_hword(0x3DBE0, 0x0040); // world 31: END
    pictures_shown.clear();
    machine_host.frame_scanned = [](int pair) {
        if (pair < 0) return;
        const uint32_t base = pair == 0 ? 0 : 0x8000;
        const int first = mem_read_hword(base);
        for (uint32_t i = 1; i < 64; i++)
            if (mem_read_hword(base + i * 0x182) != first) {
                pictures_shown.push_back(-1);
                return;
            }
        pictures_shown.push_back(first);
    };
    run_frames(80);
    machine_host.frame_scanned = nullptr;
    int torn = 0, highest = 0;
    for (int picture : pictures_shown) {
        if (picture < 0) torn++;
        highest = std::max(highest, picture);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_GE(highest, 10) << "the program went on drawing";
}

// A normal world over the whole height, 8 columns wide at column x, of character 0 with every
// pixel 1 (shown as 3); the background is 0.
void tall_world(int x) {
    for (uint32_t a = 0x06000; a < 0x06010; a += 2)
        mem_write_hword(a, 0x5555);
    mem_write_hword(0x5F860, 0xFC);   // GPLT0: 1, 2, 3 all show as 3
    mem_write_hword(0x3DBE0, 0xC000); // world 31: normal, both eyes, map segment 0
    mem_write_hword(0x3DBE2, static_cast<uint16_t>(x));
    mem_write_hword(0x3DBE6, 0);      // GY
    mem_write_hword(0x3DBEE, 7);      // W - 1
    mem_write_hword(0x3DBF0, 223);    // H - 1
    mem_write_hword(0x3DBC0, 0x0040); // world 30: END
}

// The value of pixel (x, y) of the left frame buffer of pair 0.
int left_pixel(int x, int y) {
    return (mem_read_hword(static_cast<uint32_t>(x * 64 + (y / 8) * 2)) >> (2 * (y % 8))) & 3;
}

TEST_F(ConsoleMode, AFrameBufferLoadWhileDrawingSeesTheStripsDrawnByThen) {
    // Past strip 3 of the drawing into pair 0, the program loads column 16 of its left buffer:
    // strip 0 holds the world drawn, strip 27 still what was there before.
    start(R"(
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x05000000, r21
        mov 2, r9
        st.h r9, 0x42[r20]          ; XPEN
wait:   ld.h 0x40[r20], r10         ; XPSTTS: the strip being drawn
        shr 8, r10
        andi 0x1F, r10, r10
        cmp 3, r10
        blt wait
        movea 0x400, r0, r12
        ld.h 0[r12], r13
        st.h r13, 0[r21]
        ld.h 54[r12], r13
        st.h r13, 2[r21]
end:    br end
)");
    tall_world(16);
    for (uint32_t a = 0x400; a < 0x400 + 56; a += 2)
        mem_write_hword(a, 0x1234);
    run_frames(2);
    EXPECT_EQ(mem_read_hword(WRAM + 0), 0xFFFF) << "strip 0: eight rows of 3";
    EXPECT_EQ(mem_read_hword(WRAM + 2), 0x1234) << "strip 27: not drawn yet";
}

TEST_F(ConsoleMode, WhatTheSbhitHandlerChangesShowsOnlyBelowTheStrip) {
    // SBCMP names strip 13 (rows 104-111); the SBHIT handler changes the scene. After XPEND
    // drawing stops.
    struct Case {
        const char* change;
        int top_16, bottom_16, bottom_100; // pixels: column 16 above and below, column 100 below
    };
    const Case cases[] = {
        {R"(li 0x0003DBE2, r12          ; the world's GX: 16 -> 100
        movea 100, r0, r13
        st.h r13, 0[r12])",
         3, 0, 3},
        {R"(st.h r0, 0x60[r20]          ; GPLT0: everything 0)", 3, 0, 0},
        {R"(li 0x00020000, r12          ; the map cells it shows (column 0): character 1, blank
        movea 28, r0, r14
        mov 1, r13
cell:   st.h r13, 0[r12]
        addi 128, r12, r12
        add -1, r14
        bne cell)",
         3, 0, 0},
        {R"(li 0x00022000, r12          ; a cell of segment 1, which the world does not show
        mov 1, r13
        st.h r13, 0[r12])",
         3, 3, 0},
    };
    for (const Case& c : cases) {
        start(std::string(R"(
        .org 0xFFFFFE40
        jr vip
        .org 0x07000000
start:  li 0x0005F800, r20
        movea 0x2000, r0, r9
        st.h r9, 2[r20]             ; INTENB: SBHIT
        ldsr r0, psw
        movea 0x0D02, r0, r9        ; XPCTRL: SBCMP 13, XPEN
        st.h r9, 0x42[r20]
wait:   ld.h 0[r20], r10
        andi 0x4000, r10, r10
        be wait
        st.h r0, 0x42[r20]
end:    br end
vip:    )") + c.change +
              R"(
        movea 0x2000, r0, r13
        st.h r13, 4[r20]
        reti
)");
        tall_world(16);
        run_frames(3);
        for (int y : {0, 50, 111}) {
            EXPECT_EQ(left_pixel(16, y), c.top_16) << c.change << " row " << y;
            EXPECT_EQ(left_pixel(100, y), 0) << c.change << " row " << y;
        }
        for (int y : {112, 150, 223}) {
            EXPECT_EQ(left_pixel(16, y), c.bottom_16) << c.change << " row " << y;
            EXPECT_EQ(left_pixel(100, y), c.bottom_100) << c.change << " row " << y;
        }
    }
}

TEST_F(ConsoleMode, SbhitAndXpendComeWhenTheirStripsAreDrawn) {
    // The VIP handler records INTPND and the timer's count (20 us ticks) at each GAMESTART,
    // SBHIT and XPEND.
    const std::string program = R"(
        .org 0xFFFFFE40
        jr vip
        .org 0x07000000
start:  li 0x0005F800, r20
        li 0x02000000, r22
        li 0x05000000, r23
        movea 0xFF, r0, r9
        st.b r9, 0x18[r22]
        st.b r9, 0x1C[r22]
        movea 0x11, r0, r9
        st.b r9, 0x20[r22]          ; timer: run, 20 us ticks
        movea 0x6008, r0, r9
        st.h r9, 2[r20]             ; INTENB: XPEND, SBHIT, GAMESTART
        movea 8, r0, r9
        st.h r9, 4[r20]             ; forget the first GAMESTART
        ldsr r0, psw
        ld.w 0x100[r23], r9         ; XPCTRL: SBCMP, XPEN
        st.h r9, 0x42[r20]
end:    br end
vip:    ld.h 0[r20], r10
        st.h r10, 4[r20]
        ld.b 0x18[r22], r11
        andi 0xFF, r11, r11
        ld.b 0x1C[r22], r12
        shl 8, r12
        or r12, r11
        st.h r10, 0[r23]
        st.h r11, 2[r23]
        add 4, r23
        reti
)";
    struct Case {
        bool world; // the tall world, or nothing but the END world
        int sbcmp;
    };
    const Case cases[] = {{false, 0}, {false, 27}, {true, 13}, {true, 20}};
    for (const Case& c : cases) {
        start(program);
        mem_write_word(WRAM + 0x100, static_cast<uint32_t>(c.sbcmp << 8 | 2));
        if (c.world)
            tall_world(16);
        else
            mem_write_hword(0x3DBE0, 0x0040);
        const uint64_t cost = drawing_cost_cycles();
        run_frames(2);
        int gamestart = -1, sbhit = -1, xpend = -1;
        for (uint32_t r = 0; r < 8; r++) {
            const uint16_t pending = mem_read_hword(WRAM + 4 * r);
            const int count = mem_read_hword(WRAM + 4 * r + 2);
            if ((pending & 8) && gamestart < 0) gamestart = count;
            if ((pending & 0x2000) && sbhit < 0) sbhit = count;
            if ((pending & 0x4000) && xpend < 0) xpend = count;
        }
        ASSERT_GE(gamestart, 0);
        ASSERT_GE(sbhit, 0);
        ASSERT_GE(xpend, 0);
        const std::string what = std::to_string(cost) + " cycles, strip " + std::to_string(c.sbcmp);
        const int64_t sbhit_at = int64_t(c.sbcmp + 1) * int64_t(cost) / 28;
        EXPECT_NEAR((gamestart - sbhit) * 400, sbhit_at, 800) << what;
        EXPECT_NEAR((gamestart - xpend) * 400, int64_t(cost), 800) << what;
    }
}

// ---- The keypad's hardware read ----

TEST_F(ConsoleMode, KeypadHardwareReadIsBusyThenHoldsTheKeys) {
    // Starts a read, counts the polls while SCR bit 1 is set, then keeps the key word; the
    // keypad handler counts itself.
    const char* program = R"(
        .org 0xFFFFFE00
        jr pad
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        ldsr r0, psw
        mov 4, r9                   ; read, interrupt allowed
        st.b r9, 0x28[r20]
        mov 0, r5
poll:   ld.b 0x28[r20], r10
        andi 2, r10, r10
        be done
        add 1, r5
        br poll
done:   st.w r5, 0[r21]
        ld.b 0x10[r20], r10
        st.b r10, 4[r21]
        ld.b 0x14[r20], r10
        st.b r10, 5[r21]
end:    br end
pad:    ld.w 8[r21], r1
        add 1, r1
        st.w r1, 8[r21]
        movea 0x80, r0, r1          ; acknowledge: interrupt off
        st.b r1, 0x28[r20]
        reti
)";
    struct Case {
        int held;
        uint8_t low, high;
        uint32_t interrupts;
    };
    const Case cases[] = {
        {KEY_M, 0x06, 0x00, 0},     // A alone does not interrupt
        {KEY_E, 0x02, 0x08, 1},     // left pad up does
        {KEY_COMMA, 0x02, 0x80, 1}, // right pad down
    };
    for (const Case& c : cases) {
        start(program);
        key[c.held] = 1;
        run_frames(1);
        key[c.held] = 0;
        EXPECT_GT(wram_word(0), 20u) << "polls while busy";
        EXPECT_LT(wram_word(0), 200u);
        EXPECT_EQ(mem_read_byte(WRAM + 4), c.low);
        EXPECT_EQ(mem_read_byte(WRAM + 5), c.high);
        EXPECT_EQ(wram_word(8), c.interrupts);
    }
}

TEST_F(ConsoleMode, KeypadReadStartedOnEveryPollStillFinishes) {
    // Reads SDLR, starts a read without waiting (SCR 0x84) and waits about 100 cycles, over and
    // over; it counts its polls and records the count at the first poll that shows A.
    start(R"(
start:  li 0x02000000, r20
        li 0x05000000, r21
        mov 0, r5
poll:   add 1, r5
        st.w r5, 0[r21]
        ld.b 0x10[r20], r10
        andi 4, r10, r10
        be again
        ld.w 4[r21], r11
        cmp 0, r11
        bne again
        st.w r5, 4[r21]
again:  movea 0x84, r0, r9
        st.b r9, 0x28[r20]
        mov 12, r6
wait:   add -1, r6
        bne wait
        br poll
)");
    run_frames(1);
    const uint32_t polls_before = wram_word(0);
    EXPECT_EQ(wram_word(4), 0u) << "A is not down yet";
    key[KEY_M] = 1;
    run_frames(1);
    key[KEY_M] = 0;
    ASSERT_NE(wram_word(4), 0u) << "SDLR never showed A";
    // One read takes 64 us, about a dozen polls; the key shows within the next two reads.
    EXPECT_LE(wram_word(4) - polls_before, 2 * KEYPAD_READ_CYCLES / 100 + 2);
}

// ---- Instructions ----

TEST_F(ConsoleMode, SetfGivesTheCondition) {
    // cmp r2, r1 with r1 = 1, r2 = 2 (1 - 2: CY, S) and with r1 = r2 = 1 (Z).
    struct Case {
        int cond;
        uint32_t after_less, after_equal;
    };
    const Case cases[] = {
        {0x0, 0, 0}, {0x1, 1, 0}, {0x2, 0, 1}, {0x3, 1, 1}, {0x4, 1, 0}, {0x5, 1, 1}, {0x6, 1, 0},
        {0x7, 1, 1}, {0x9, 0, 1}, {0xA, 1, 0}, {0xB, 0, 0}, {0xD, 0, 0}, {0xE, 0, 1}, {0xF, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string cond = std::to_string(c.cond);
        start(R"(
start:  li 0x05000000, r21
        mov 1, r1
        mov 2, r2
        cmp r2, r1
        mov 7, r3
        setf )" +
              cond + R"(, r3
        st.w r3, 0[r21]
        cmp r1, r1
        mov 7, r3
        setf )" +
              cond + R"(, r3
        st.w r3, 4[r21]
end:    br end
)");
        run_frames(1);
        EXPECT_EQ(wram_word(0), c.after_less) << c.cond;
        EXPECT_EQ(wram_word(4), c.after_equal) << c.cond;
    }
}

TEST_F(ConsoleMode, CaxiExchangesOnlyWhenEqual) {
    const char* program = R"(
start:  li 0x05000000, r21
        li 0x12345678, r1
        st.w r1, 16[r21]
        li 0xAAAA, r30
        li 0x12345678, r2
        caxi 16[r21], r2            ; equal: memory gets r30
        st.w r2, 0[r21]
        stsr psw, r3
        st.w r3, 4[r21]
        mov 5, r2
        caxi 16[r21], r2            ; not equal: memory kept, r2 gets it
        st.w r2, 8[r21]
end:    br end
)";
    start(program);
    run_frames(1);
    EXPECT_EQ(wram_word(0), 0x12345678u);
    EXPECT_EQ(wram_word(4) & 1, 1u); // Z
    EXPECT_EQ(wram_word(8), 0xAAAAu);
    EXPECT_EQ(wram_word(16), 0xAAAAu);
}

// The processor drops an access's low address bits, whether the access reaches work RAM through
// the page tables or, under -warn, through the bus.
TEST_F(ConsoleMode, MisalignedAccessesDropTheLowBits) {
    const char* program = R"(
start:  li 0x05000000, r21
        li 0x11223344, r1
        st.w r1, 0x13[r21]          ; the word at 0x10
        ld.w 0x12[r21], r2
        st.w r2, 0[r21]
        ld.h 0x11[r21], r3          ; 0x3344, sign-extended
        st.w r3, 4[r21]
        st.h r0, 0x13[r21]          ; the halfword at 0x12
        ld.w 0x10[r21], r4
        st.w r4, 8[r21]
        caxi 0x11[r21], r4          ; equal: the word at 0x10 gets r30 (0)
end:    br end
)";
    for (const bool warn : {false, true}) {
        SCOPED_TRACE(warn ? "under -warn" : "without -warn");
        start(program);
        warnings_enable(warn);
        run_frames(1);
        warnings_enable(false);
        EXPECT_EQ(wram_word(0), 0x11223344u);
        EXPECT_EQ(wram_word(4), 0x3344u);
        EXPECT_EQ(wram_word(8), 0x00003344u);
        EXPECT_EQ(wram_word(0x10), 0u);
        EXPECT_EQ(warnings.count[WARN_MISALIGNED_ACCESS], warn ? 5u : 0u);
        warnings = WarnRecord{};
    }
}

TEST_F(ConsoleMode, TrapAndFaultsEnterTheirExceptions) {
    // Each handler stores EIPC and ECR, and returns past the faulting instruction.
    const std::string handlers = R"(
        .org 0xFFFFFF80
        jr fault
        .org 0xFFFFFF90
        jr fault
        .org 0xFFFFFFA0
        jr trapped
        .org 0xFFFFFFB0
        jr trapped
        .org 0x07000000
fault:  stsr eipc, r1
        st.w r1, 0[r21]
        stsr ecr, r1
        st.w r1, 4[r21]
        stsr eipc, r1
        add 4, r1                   ; the faulting instructions here are 4 bytes long
        ldsr r1, eipc
        reti
trapped:
        stsr eipc, r1
        st.w r1, 0[r21]
        stsr ecr, r1
        st.w r1, 4[r21]
        reti
)";
    struct Case {
        const char* instruction;
        uint32_t ecr;
        bool returns_to_next; // EIPC is the next instruction
    };
    const Case cases[] = {
        {"trap 5\nnop", 0xFFA5, true},         {"trap 20\nnop", 0xFFB4, true},
        {"div r0, r2\nnop", 0xFF80, false},    {"divu r0, r2\nnop", 0xFF80, false},
        {".hword 0x6C00\nnop", 0xFF90, false}, // opcode 0x1B
        {".hword 0xC800, 0\n", 0xFF90, false}, // muli
        {"fpp 1, r1, r2", 0xFF90, false},      // an unused floating-point sub-operation
        {"bstr 4\nnop", 0xFF90, false},        // an unused bit-string sub-operation
    };
    for (const Case& c : cases) {
        auto program = load_program(handlers + R"(
start:  li 0x05000000, r21
        ldsr r0, psw
        mov 7, r2
here:   )" + c.instruction + R"(
        mov 1, r5
        st.w r5, 8[r21]
end:    br end
)");
        machine.mode = MachineMode::Console;
        console_reset();
        run_frames(1);
        const uint32_t here = program.label("here");
        EXPECT_EQ(wram_word(4) & 0xFFFF, c.ecr) << c.instruction;
        EXPECT_EQ(wram_word(0), c.returns_to_next ? here + 2 : here) << c.instruction;
        EXPECT_EQ(wram_word(8), 1u) << c.instruction << ": went on after the handler";
    }
}

TEST_F(ConsoleMode, HaltWaitsForTheNextInterrupt) {
    // The timer interrupts after 100 ticks of 100 us (200,000 cycles): the instruction after
    // the halt must not run before the handler has.
    const char* program = R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        mov 99, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        mov 9, r9
        st.b r9, 0x20[r20]
        ldsr r0, psw
        halt
        ld.w 0[r21], r1             ; the handler's mark, seen after the halt
        st.w r1, 4[r21]
end:    br end
timer:  mov 1, r1
        st.w r1, 0[r21]
        mov 0, r9
        st.b r9, 0x20[r20]          ; stop the timer
        reti
)";
    start(program);
    console_run_frame();
    EXPECT_EQ(wram_word(4), 1u);
    EXPECT_EQ(machine.cpu.halted, 0);

    // With no interrupt to come, the clock runs to the frame's end while nothing executes.
    start(R"(
start:  halt
        li 0x05000000, r21
        st.w r21, 0[r21]
end:    br end
)");
    run_frames(3);
    EXPECT_EQ(machine.cpu.halted, 1);
    EXPECT_EQ(wram_word(0), 0u);
    EXPECT_EQ(machine.clock.now, 3 * VIP_FRAME_CYCLES);
}

TEST_F(ConsoleMode, FatalExceptionStopsTheProcessorUntilAReset) {
    // The reset leaves PSW.NP set: the first exception is fatal. The undefined sub-operations
    // cost no cycles of their own, so the clock could stand still behind them.
    const char* faults[] = {"trap 0", "div r0, r2", ".hword 0x6C00", "fpp 1, r1, r2", "bstr 4"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        start(std::string(R"(
start:  li 0x05000000, r21
        mov 1, r5
        st.w r5, 0[r21]
here:   )") + fault +
              R"(
        st.w r5, 4[r21]             ; never reached
end:    jr here
)");
        run_frames(3);
        EXPECT_EQ(machine.cpu.halted, 2);
        EXPECT_EQ(wram_word(0), 1u);
        EXPECT_EQ(wram_word(4), 0u);
        // The clock and the VIP go on without the processor; no interrupt wakes it.
        EXPECT_EQ(machine.clock.now, 3 * VIP_FRAME_CYCLES);
        EXPECT_NE(machine.vip_regs.INTPND, 0);
        machine.vip_regs.INTENB = 0xFFFF;
        run_frames(1);
        EXPECT_EQ(machine.cpu.halted, 2);
        EXPECT_EQ(wram_word(4), 0u);

        // A reset lets it run again, up to the same fault.
        machine_reset();
        console_reset();
        EXPECT_EQ(machine.cpu.halted, 0);
        EXPECT_EQ(wram_word(0), 0u);
        run_frames(1);
        EXPECT_EQ(wram_word(0), 1u);
        EXPECT_EQ(machine.cpu.halted, 2);
    }
}

// ---- The bit-string group ----

struct BitStringCase {
    const char* op;
    uint32_t src_offset, dst_offset, length;
    uint32_t dst_before[3];
    uint32_t dst_after[3];
};

TEST_F(ConsoleMode, BitStringOperationsCombineStringsAtAnyOffsetAndLength) {
    // Source words at 0x05000100: 0xF0F0F0F0, 0x12345678, 0xFFFF0000; destination at 0x200.
    const BitStringCase cases[] = {
        {"movbsu", 0, 0, 0, {1, 2, 3}, {1, 2, 3}},
        {"movbsu", 0, 0, 1, {0, 0, 0}, {0, 0, 0}},
        {"movbsu", 4, 0, 1, {0, 0, 0}, {1, 0, 0}},
        {"movbsu", 0, 0, 32, {0, 0, 0}, {0xF0F0F0F0, 0, 0}},
        {"movbsu", 0, 0, 33, {0, 0, 0}, {0xF0F0F0F0, 0, 0}},
        {"movbsu", 4, 0, 33, {0, 0, 0}, {0x8F0F0F0F, 1, 0}},
        {"movbsu", 0, 8, 32, {0, 0, 0}, {0xF0F0F000, 0xF0, 0}},
        {"movbsu", 0, 31, 2, {0, 0, 0}, {0, 0, 0}},
        {"movbsu", 4, 31, 2, {0, 0, 0}, {0x80000000, 1, 0}},
        {"movbsu", 0, 16, 48, {0xFFFF, 0, 0}, {0xF0F0FFFF, 0x5678F0F0, 0}},
        {"orbsu", 0, 0, 32, {0x0F, 0, 0}, {0xF0F0F0FF, 0, 0}},
        {"andbsu", 0, 0, 16, {0xFFFFFFFF, 0, 0}, {0xFFFFF0F0, 0, 0}},
        {"xorbsu", 0, 0, 8, {0xFF, 0, 0}, {0x0F, 0, 0}},
        {"notbsu", 0, 0, 8, {0, 0, 0}, {0x0F, 0, 0}},
        {"ornbsu", 0, 0, 8, {0, 0, 0}, {0x0F, 0, 0}},
        {"andnbsu", 0, 0, 8, {0xFF, 0, 0}, {0x0F, 0, 0}},
        {"xornbsu", 0, 0, 8, {0xFF, 0, 0}, {0xF0, 0, 0}},
    };
    for (const BitStringCase& c : cases) {
        start(std::string(R"(
start:  li 0x05000100, r30
        li 0x05000200, r29
        movea )") +
              std::to_string(c.src_offset) +
              R"(, r0, r27
        movea )" +
              std::to_string(c.dst_offset) +
              R"(, r0, r26
        movea )" +
              std::to_string(c.length) +
              R"(, r0, r28
        )" + c.op +
              R"(
end:    br end
)");
        const uint32_t src[3] = {0xF0F0F0F0, 0x12345678, 0xFFFF0000};
        for (int i = 0; i < 3; i++) {
            mem_write_word(WRAM + 0x100 + 4 * i, src[i]);
            mem_write_word(WRAM + 0x200 + 4 * i, c.dst_before[i]);
        }
        run_frames(1);
        const std::string what = std::string(c.op) + " " + std::to_string(c.src_offset) + "/" +
                                 std::to_string(c.dst_offset) + "/" + std::to_string(c.length);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(wram_word(0x200 + 4 * i), c.dst_after[i]) << what << " word " << i;
        // The registers end past the string, ready for the next.
        const uint32_t src_end = c.src_offset + c.length, dst_end = c.dst_offset + c.length;
        EXPECT_EQ(machine.cpu.r[28], 0u) << what;
        EXPECT_EQ(machine.cpu.r[30], WRAM + 0x100 + 4 * (src_end / 32)) << what;
        EXPECT_EQ(machine.cpu.r[27], src_end % 32) << what;
        EXPECT_EQ(machine.cpu.r[29], WRAM + 0x200 + 4 * (dst_end / 32)) << what;
        EXPECT_EQ(machine.cpu.r[26], dst_end % 32) << what;
    }
}

TEST_F(ConsoleMode, BitStringOverlappingMoveUpwardCarriesItsFirstWordAlong) {
    // A move one word up inside the same buffer: the string is worked upward a word at a time,
    // so each word read is the one the step before wrote.
    start(R"(
start:  li 0x05000100, r30
        li 0x05000104, r29
        mov 0, r27
        mov 0, r26
        movea 64, r0, r28
        movbsu
end:    br end
)");
    mem_write_word(WRAM + 0x100, 0x11111111);
    mem_write_word(WRAM + 0x104, 0x22222222);
    mem_write_word(WRAM + 0x108, 0x33333333);
    run_frames(1);
    EXPECT_EQ(wram_word(0x104), 0x11111111u);
    EXPECT_EQ(wram_word(0x108), 0x11111111u); // the word below had already become the first
}

TEST_F(ConsoleMode, BitStringSearchesFindTheBitBothWays) {
    // Source at 0x05000100: 0x00000000, 0x00010000 (bit 48 of the string), 0xFFFFFFFF.
    struct Case {
        const char* op;
        uint32_t offset, word, length;
        bool found;
        uint32_t skipped;
    };
    const Case cases[] = {
        {"sch1bsu", 0, 0, 96, true, 48},  // the lone 1
        {"sch1bsu", 0, 0, 48, false, 48}, // ends just before it
        {"sch1bsu", 0, 0, 0, false, 0},
        {"sch0bsu", 16, 1, 64, true, 1}, // bit 17 of word 1 is the first 0 after bit 16
        {"sch0bsu", 0, 2, 32, false, 32},
        {"sch1bsd", 31, 1, 64, true, 15}, // down from bit 63: bit 48
        {"sch1bsd", 31, 0, 32, false, 32},
        {"sch0bsd", 16, 1, 64, true, 1}, // down from bit 48: bit 47
        {"sch1bsd", 0, 2, 1, true, 0},
    };
    for (const Case& c : cases) {
        start(std::string(R"(
start:  li 0x05000100, r30
        movea )") +
              std::to_string(c.word * 4) +
              R"(, r30, r30
        movea )" +
              std::to_string(c.offset) +
              R"(, r0, r27
        movea )" +
              std::to_string(c.length) +
              R"(, r0, r28
        mov 0, r29
        )" + c.op +
              R"(
        stsr psw, r1
end:    br end
)");
        mem_write_word(WRAM + 0x100, 0);
        mem_write_word(WRAM + 0x104, 0x00010000);
        mem_write_word(WRAM + 0x108, 0xFFFFFFFF);
        run_frames(1);
        const std::string what = std::string(c.op) + " from " + std::to_string(c.word) + ":" +
                                 std::to_string(c.offset) + " length " + std::to_string(c.length);
        EXPECT_EQ((machine.cpu.r[1] & 1) == 0, c.found) << what << " (Z clear when found)";
        EXPECT_EQ(machine.cpu.r[29], c.skipped) << what;
        EXPECT_EQ(machine.cpu.r[28], c.length - c.skipped - (c.found ? 1 : 0)) << what;
    }
}

TEST_F(ConsoleMode, LongBitStringMoveIsCutShortByInterruptsAndResumes) {
    // A 64 KB move while the timer interrupts every 20 us; the handler counts itself and
    // touches r1 only.
    start(R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        st.b r0, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x19, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
        li 0x05001000, r30
        li 0x05008000, r29
        mov 3, r27
        mov 5, r26
        li 0x30000, r28             ; 196,608 bits: 6,144 words
        movbsu
        mov 1, r1
        st.w r1, 4[r21]
end:    br end
timer:  ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        st.b r25, 0x20[r20]
        reti
)");
    for (uint32_t i = 0; i < 0x6004; i += 4)
        mem_write_word(WRAM + 0x1000 + i, i * 0x01010101u + 0x1234);
    run_frames(1);
    EXPECT_EQ(wram_word(4), 1u);
    EXPECT_GT(wram_word(0), 100u) << "interrupts taken during the move";
    // Spot checks of the shifted copy: destination bit 5 + k is source bit 3 + k.
    for (uint32_t k : {0u, 1000u, 70000u, 196607u}) {
        const uint32_t s = 3 + k, d = 5 + k;
        const uint32_t sbit = (mem_read_word(WRAM + 0x1000 + 4 * (s / 32)) >> (s % 32)) & 1;
        const uint32_t dbit = (mem_read_word(WRAM + 0x8000 + 4 * (d / 32)) >> (d % 32)) & 1;
        EXPECT_EQ(dbit, sbit) << k;
    }
}

TEST_F(ConsoleMode, CvtSwRoundsHalfwayToEven) {
    struct Case {
        float value;
        int32_t result;
    };
    const Case cases[] = {{0.5f, 0},   {1.5f, 2}, {2.5f, 2}, {-0.5f, 0},
                          {-1.5f, -2}, {2.4f, 2}, {2.6f, 3}, {-2.6f, -3}};
    for (const Case& c : cases) {
        uint32_t bits;
        memcpy(&bits, &c.value, sizeof bits);
        start(R"(
start:  li 0x05000000, r21
        ld.w 16[r21], r1
        cvt.sw r1, r2
        st.w r2, 0[r21]
end:    br end
)");
        mem_write_word(WRAM + 16, bits);
        run_frames(1);
        EXPECT_EQ(static_cast<int32_t>(wram_word(0)), c.result) << c.value;
    }
}

TEST_F(ConsoleMode, FloatingPointFlagsGiveCyAsTheSignAndTrncTruncates) {
    struct Case {
        const char* op; // reg1 = a, reg2 = b
        float a, b;
        uint32_t result; // reg2 afterwards, as a word
        uint32_t flags;  // Z 1, S 2, OV 4, CY 8
    };
    auto bits = [](float f) {
        uint32_t w;
        memcpy(&w, &f, sizeof w);
        return w;
    };
    const Case cases[] = {
        {"cmpf.s", 2.0f, 1.0f, bits(1.0f), 2 | 8}, // 1 - 2 < 0
        {"cmpf.s", 1.0f, 2.0f, bits(2.0f), 0},
        {"cmpf.s", 1.5f, 1.5f, bits(1.5f), 1},
        {"addf.s", 0.1f, 0.2f, bits(0.1f + 0.2f), 0}, // rounded down, still CY clear
        {"subf.s", 3.0f, 1.0f, bits(-2.0f), 2 | 8},
        {"mulf.s", -3.0f, 0.0f, bits(-0.0f), 1},
        {"divf.s", 3.0f, 1.0f, bits(1.0f / 3.0f), 0},
        {"trnc.sw", 2.7f, 0, 2, 0},
        {"trnc.sw", -2.7f, 0, static_cast<uint32_t>(-2), 2},
        {"trnc.sw", 2.5f, 0, 2, 0},
    };
    for (const Case& c : cases) {
        start(std::string(R"(
start:  li 0x05000000, r21
        ld.w 16[r21], r1
        ld.w 20[r21], r2
        movea 4, r0, r3             ; OV set before: the operation clears it
        ldsr r3, psw
        )") + c.op +
              R"( r1, r2
        stsr psw, r3
        st.w r2, 0[r21]
        st.w r3, 4[r21]
end:    br end
)");
        mem_write_word(WRAM + 16, bits(c.a));
        mem_write_word(WRAM + 20, bits(c.b));
        run_frames(1);
        EXPECT_EQ(wram_word(0), c.result) << c.op << " " << c.a << ", " << c.b;
        const uint32_t flags = wram_word(4) & 0xF;
        if (std::string(c.op) != "trnc.sw") {
            EXPECT_EQ(flags, c.flags) << c.op << " " << c.a << ", " << c.b;
        } else {
            EXPECT_EQ(flags & 3, c.flags) << c.op << " " << c.a;
        }
    }
}

TEST_F(ConsoleMode, FloatingPointExceptionsTrapWithTheirCodesAndSetTheirFlags) {
    // The handler at 0xFFFFFF60 records EIPC and ECR and returns past the instruction; the
    // program then records reg2 and the PSW.
    struct Case {
        const char* op; // reg1 = a, reg2 = b
        uint32_t a, b;
        uint32_t code;   // 0: no exception
        uint32_t flags;  // PSW bits 9-4: FRO FIV FZD FOV FUD FPR
        uint32_t result; // reg2 afterwards (b when trapped)
    };
    auto bits = [](float f) {
        uint32_t w;
        memcpy(&w, &f, sizeof w);
        return w;
    };
    constexpr uint32_t INF = 0x7F800000, NAN_ = 0x7FC00000, DENORMAL = 0x00000001;
    constexpr uint32_t FRO = 1 << 9, FIV = 1 << 8, FZD = 1 << 7, FOV = 1 << 6, FUD = 1 << 5,
                       FPR = 1 << 4;
    const Case cases[] = {
        {"addf.s", INF, bits(1.0f), 0xFF60, FRO, bits(1.0f)},
        {"mulf.s", bits(2.0f), NAN_, 0xFF60, FRO, NAN_},
        {"subf.s", DENORMAL, bits(1.0f), 0xFF60, FRO, bits(1.0f)},
        {"cmpf.s", INF, bits(1.0f), 0xFF60, FRO, bits(1.0f)},
        {"trnc.sw", NAN_, 5, 0xFF60, FRO, 5},
        {"divf.s", 0, NAN_, 0xFF60, FRO, NAN_}, // the reserved operand comes first
        {"divf.s", 0, 0, 0xFF70, FIV, 0},
        {"divf.s", 0, bits(1.0f), 0xFF68, FZD, bits(1.0f)},
        {"mulf.s", bits(1e30f), bits(1e30f), 0xFF64, FOV, bits(1e30f)},
        {"addf.s", bits(3e38f), bits(3e38f), 0xFF64, FOV, bits(3e38f)},
        {"cvt.sw", bits(3e9f), 5, 0xFF70, FIV, 5},
        {"trnc.sw", bits(-3e9f), 5, 0xFF70, FIV, 5},
        // Underflow and precision only set their flags.
        {"mulf.s", bits(1e-30f), bits(1e-30f), 0, FUD | FPR, 0},
        {"addf.s", bits(1e-30f), bits(1.0f), 0, FPR, bits(1.0f)},
        {"divf.s", bits(3.0f), bits(1.0f), 0, FPR, bits(1.0f / 3.0f)},
        {"addf.s", bits(1.5f), bits(2.25f), 0, 0, bits(3.75f)},
        {"cvt.ws", 16777217, 0, 0, FPR, bits(16777216.0f)},
        {"cvt.ws", 5, 0, 0, 0, bits(5.0f)},
        {"cvt.sw", bits(2.5f), 0, 0, FPR, 2},
        {"trnc.sw", bits(7.0f), 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        auto program = load_program(std::string(R"(
        .org 0xFFFFFF60
        jr fault
        .org 0x07000000
fault:  stsr eipc, r1
        st.w r1, 8[r21]
        stsr ecr, r1
        st.w r1, 12[r21]
        stsr eipc, r1
        add 4, r1
        ldsr r1, eipc
        reti
start:  li 0x05000000, r21
        ldsr r0, psw
        ld.w 16[r21], r1
        ld.w 20[r21], r2
here:   )") + c.op + R"( r1, r2
        stsr psw, r3
        st.w r2, 0[r21]
        st.w r3, 4[r21]
end:    br end
)");
        machine.mode = MachineMode::Console;
        console_reset();
        mem_write_word(WRAM + 16, c.a);
        mem_write_word(WRAM + 20, c.b);
        run_frames(1);
        const std::string what =
            std::string(c.op) + " " + std::to_string(c.a) + ", " + std::to_string(c.b);
        EXPECT_EQ(wram_word(12) & 0xFFFF, c.code) << what;
        if (c.code != 0) {
            EXPECT_EQ(wram_word(8), program.label("here")) << what;
        }
        EXPECT_EQ(wram_word(4) & 0x3F0, c.flags) << what;
        EXPECT_EQ(wram_word(0), c.result) << what;
    }
}

TEST_F(ConsoleMode, FloatingPointFlagsStayUntilLdsrClearsThem) {
    // 1 / 3 is rounded (FPR), then 1 + 1 is exact: FPR stays; LDSR then clears it.
    start(R"(
start:  li 0x05000000, r21
        ldsr r0, psw
        li 0x3F800000, r1           ; 1.0
        li 0x40400000, r2           ; 3.0
        mov r1, r3
        divf.s r2, r3
        mov r1, r4
        addf.s r1, r4
        stsr psw, r5
        st.w r5, 0[r21]
        ldsr r0, psw
        addf.s r1, r4
        stsr psw, r5
        st.w r5, 4[r21]
end:    br end
)");
    run_frames(1);
    EXPECT_EQ(wram_word(0) & 0x3F0, 1u << 4);
    EXPECT_EQ(wram_word(4) & 0x3F0, 0u);
}

} // namespace
