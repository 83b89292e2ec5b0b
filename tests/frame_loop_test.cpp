// The frame loop as the emulated program sees it: how often its interrupt handlers run, what
// XPSTTS shows, when frames are drawn, and how the keys shape and end a run.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "frame/options.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "video/display.h"
#include "video/frame_loop.h"
#include "video/renderer.h"
#include "machine/machine.h"

#include <allegro.h>

using namespace testing_support;

namespace {

// Handlers count themselves in work RAM: keypad (level 0) at 0, VIP (level 4) at 4; the VIP
// handler also keeps the XPSTTS value it saw at 8.
const char counting_program[] = R"(
        .org 0xFFFFFFF0
        jr start
        .org 0xFFFFFE00
        jr key_handler
        .org 0xFFFFFE40
        jr vip_handler
        .org 0x07000000
start:  li 0x05000000, r20
        ldsr r0, psw                ; accept interrupts
idle:   br idle

key_handler:
        ld.w 0[r20], r1
        add 1, r1
        st.w r1, 0[r20]
        reti

vip_handler:
        ld.w 4[r20], r1
        add 1, r1
        st.w r1, 4[r20]
        li 0x0005F840, r10
        ld.h 0[r10], r11
        st.h r11, 8[r20]
        reti
)";

// The program adds to this word and never clears it, so a count from zero depends on load_program
// having run since the last group.
uint32_t keypad_interrupts() {
    return mem_read_word(0x05000000);
}
uint32_t vip_interrupts() {
    return mem_read_word(0x05000004);
}
// Each VIP interrupt overwrites this halfword, so it shows the status at the latest one.
uint16_t xpstts_seen() {
    return mem_read_hword(0x05000008);
}

// The video bitmaps are made once for the suite, while the program and the global key array are
// renewed for each test. Keys are also cleared afterwards, so that none stays held for another
// suite.
class FrameLoop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing_support::create_memory_video()); }
    static void TearDownTestSuite() { testing_support::destroy_memory_video(); }

    void SetUp() override {
        load_program(counting_program);
        for (int k = 0; k < KEY_MAX; k++)
            key[k] = 0;
    }
    void TearDown() override {
        for (int k = 0; k < KEY_MAX; k++)
            key[k] = 0;
    }

    // ESC held from the start ends the loop after its first group of steps, once released.
    static void run_one_group() {
        key[KEY_ESC] = -1;
        // frame_loop occupies the calling thread until it ends, so the key has to be released from
        // a second one.
        std::thread releaser([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            key[KEY_ESC] = 0;
        });
        frame_loop();
        // Destroying a thread that has not been joined would terminate the test program.
        releaser.join();
    }
};

// Settings for one group of steps, then the interrupt counts expected from it. A group runs
// frame_skip + 1 steps: 9 gives ten, hence ten keypad interrupts, and nine VIP interrupts when the
// status changes from step 2 on. Key 5 lowers the skip to 5 during the group, which then ends
// after six steps.
struct LoopCase {
    const char* what;
    uint16_t intenb, frmcyc;
    uint8_t scr;
    int frame_skip;
    std::vector<int> keys_held;
    uint32_t keypad, vip;
    int frame_skip_after;
};

TEST_F(FrameLoop, InterruptsAndStepsOfOneGroup) {
    const LoopCase cases[] = {
        {"VIP interrupt on every drawing-status change from step 2",
         0x0008,
         0,
         0x4C,
         9,
         {},
         0,
         9,
         9},
        {"FRMCYC 1: changes at steps 3, 5, 7, 9", 0x4000, 1, 0x4C, 9, {}, 0, 4, 9},
        {"frame skip 0: one step, no change yet", 0x0008, 0, 0x4C, 0, {}, 0, 0, 0},
        {"a button held: a keypad interrupt every step", 0x0010, 0, 0x4C, 9, {KEY_M}, 10, 0, 9},
        {"no button: the signature bit does not count", 0x0010, 0, 0x4C, 9, {}, 0, 0, 9},
        {"a digit key lowers the frame skip within the group",
         0x0010,
         0,
         0x4C,
         9,
         {KEY_M, KEY_5},
         6,
         0,
         5},
        {"SCR bit 0: no keypad poll, the digit is not read",
         0x0018,
         0,
         0x4D,
         9,
         {KEY_M, KEY_5},
         0,
         9,
         9},
        {"SCR bit 7: likewise", 0x0018, 0, 0xCC, 9, {KEY_M, KEY_5}, 0, 9, 9},
        {"INTENB with bits 3 and 14 only: VIP but no keypad poll",
         0x4008,
         0,
         0x4C,
         9,
         {KEY_M, KEY_5},
         0,
         9,
         9},
    };
    for (const LoopCase& c : cases) {
        // The framework calls SetUp once per test, not per row, so the counters and keys are reset
        // here. It must come before the settings below, as it releases the keys a row holds.
        SetUp();
        machine.vip_regs.INTENB = c.intenb;
        machine.vip_regs.FRMCYC = c.frmcyc;
        machine.hw_regs.SCR = c.scr;
        // Written for every row because a digit key changes it: one row leaves it at 5.
        emu_options.frame_skip = c.frame_skip;
        for (int k : c.keys_held)
            key[k] = -1;
        run_one_group();
        EXPECT_EQ(keypad_interrupts(), c.keypad) << c.what;
        EXPECT_EQ(vip_interrupts(), c.vip) << c.what;
        EXPECT_EQ(emu_options.frame_skip, c.frame_skip_after) << c.what;
    }
}

TEST_F(FrameLoop, DrawingStatusAlternates) {
    machine.vip_regs.INTENB = 0x0008;
    emu_options.frame_skip = 1; // two steps: the first change at step 2
    run_one_group();
    EXPECT_EQ(vip_interrupts(), 1u);
    EXPECT_EQ(xpstts_seen(), 0x1F0C);
    EXPECT_EQ(machine.vip_regs.XPSTTS, 0x1F0C);

    // Reloading resets the counter, so the second group counts 2 interrupts and not 3. Its latest
    // change is at step 3, where the status has gone on to its other value.
    load_program(counting_program);
    machine.vip_regs.INTENB = 0x0008;
    emu_options.frame_skip = 2; // changes at steps 2 and 3
    run_one_group();
    EXPECT_EQ(vip_interrupts(), 2u);
    EXPECT_EQ(xpstts_seen(), 0x1F12);
}

TEST_F(FrameLoop, DrawsOnlyWithXpctrlBit1) {
    for (uint16_t xpctrl : {0x0000, 0x0002}) {
        SetUp();
        machine.vip_regs.XPCTRL = xpctrl;
        machine.vip_regs.BKCOL = 2;
        // 99 is a marker that a drawn frame paints over with 2 + 1 = 3. If the marker is still
        // there after the group, nothing was drawn.
        clear_to_color(left_eye_bitmap, 99);
        run_one_group();
        // A drawn frame starts from the background colour, BKCOL + 1.
        EXPECT_EQ(getpixel(left_eye_bitmap, 100, 100), xpctrl ? 3 : 99) << "XPCTRL " << xpctrl;
    }
}

TEST_F(FrameLoop, LeavesTheStandardPaletteAndStaleCaches) {
    machine.vip_regs.BRTA = machine.vip_regs.BRTB = machine.vip_regs.BRTC = 5;
    machine.vip_regs.XPCTRL = 0x0002;
    run_one_group();
    // Entries 2, 3 and 4 must hold 21, 42 and 63, evenly spaced up to the library's maximum
    // component of 63, although the brightness registers were set to 5 for the run.
    EXPECT_EQ(display_palette[2].r, 21);
    EXPECT_EQ(display_palette[3].g, 42);
    EXPECT_EQ(display_palette[4].b, 63);
    // The next frame, whoever draws it, rebuilds everything.
    EXPECT_EQ(brightness_dirty, 1);
    EXPECT_EQ(obj_dirty, 1);
    for (int flag : bgmap_dirty)
        EXPECT_EQ(flag, 1);
}

} // namespace
