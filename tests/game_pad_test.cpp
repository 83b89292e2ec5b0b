// The game pad's mapping onto the console's buttons, from the graphics library's joystick state
// set by the test as a pad would set it (no device is needed), and the pad beside the keyboard
// in the keypad word a game latches.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "platform/game_pad.h"
#include "platform/key_bindings.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "video/frame_loop.h"
#include "machine/machine.h"

#include <allegro.h>

using namespace testing_support;

namespace {

// Keypad bits.
constexpr uint16_t A = 0x0004, B = 0x0008, R = 0x0010, L = 0x0020;
constexpr uint16_t RIGHT_UP = 0x0040, RIGHT_RIGHT = 0x0080, RIGHT_LEFT = 0x4000,
                   RIGHT_DOWN = 0x8000;
constexpr uint16_t LEFT_RIGHT = 0x0100, LEFT_LEFT = 0x0200, LEFT_DOWN = 0x0400, LEFT_UP = 0x0800;
constexpr uint16_t START = 0x1000, SELECT = 0x2000;

// A pad as the library describes it: the number of axes of each of its sticks, and buttons.
void plug_pad(std::vector<int> axes_per_stick, int buttons) {
    memset(&joy[0], 0, sizeof joy[0]);
    joy[0].flags = JOYFLAG_ANALOGUE | JOYFLAG_SIGNED;
    joy[0].num_sticks = static_cast<int>(axes_per_stick.size());
    for (size_t s = 0; s < axes_per_stick.size(); s++) {
        joy[0].stick[s].flags = JOYFLAG_ANALOGUE | JOYFLAG_SIGNED;
        joy[0].stick[s].num_axis = axes_per_stick[s];
    }
    joy[0].num_buttons = buttons;
    num_joysticks = 1;
}

// An axis moved as the library reports it: position -128..128, d1/d2 past half way.
void move_axis(int stick, int axis, int pos) {
    JOYSTICK_AXIS_INFO& a = joy[0].stick[stick].axis[axis];
    a.pos = pos;
    a.d1 = pos < -64;
    a.d2 = pos > 64;
}

void centre_all() {
    for (int s = 0; s < MAX_JOYSTICK_STICKS; s++)
        for (int a = 0; a < MAX_JOYSTICK_AXIS; a++)
            move_axis(s, a, 0);
    for (int b = 0; b < MAX_JOYSTICK_BUTTONS; b++)
        joy[0].button[b].b = 0;
}

class GamePad : public ::testing::Test {
  protected:
    void SetUp() override { reset_machine(std::vector<uint8_t>(0x1000, 0)); }
    void TearDown() override {
        memset(&joy[0], 0, sizeof joy[0]);
        num_joysticks = 0;
        game_pad_note_rest();
        key[KEY_M] = 0;
        key[KEY_F] = 0;
        key_bindings = default_key_bindings();
    }
};

struct Move {
    int stick, axis, pos;
    uint16_t bits;
};

void expect_moves(const std::vector<Move>& moves) {
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message()
                     << "stick " << m.stick << " axis " << m.axis << " at " << m.pos);
        centre_all();
        move_axis(m.stick, m.axis, m.pos);
        EXPECT_EQ(game_pad_bits(), m.bits);
    }
}

TEST_F(GamePad, TwoSticksAndAHatMoveBothPads) {
    // The library pairs the axes of a common two-stick pad (X, Y, Z, RZ, hat X, hat Y).
    plug_pad({2, 2, 2}, 12);
    game_pad_note_rest();
    expect_moves({
        {0, 0, -128, LEFT_LEFT},
        {0, 0, 128, LEFT_RIGHT},
        {0, 1, -128, LEFT_UP},
        {0, 1, 128, LEFT_DOWN},
        {1, 0, -128, RIGHT_LEFT},
        {1, 0, 128, RIGHT_RIGHT},
        {1, 1, -128, RIGHT_UP},
        {1, 1, 128, RIGHT_DOWN},
        // The hat moves the left pad too.
        {2, 0, -128, LEFT_LEFT},
        {2, 0, 128, LEFT_RIGHT},
        {2, 1, -128, LEFT_UP},
        {2, 1, 128, LEFT_DOWN},
        // Less than half way is not held.
        {0, 0, -60, 0},
        {1, 1, 64, 0},
    });
    // Diagonals and both pads at once.
    centre_all();
    move_axis(0, 0, 128);
    move_axis(0, 1, -128);
    move_axis(1, 0, -100);
    move_axis(1, 1, 100);
    EXPECT_EQ(game_pad_bits(), LEFT_RIGHT | LEFT_UP | RIGHT_LEFT | RIGHT_DOWN);
}

TEST_F(GamePad, TriggersRestingAtOneEndAreNoDirection) {
    // X, Y | left trigger, RX | RY, right trigger | hat X, hat Y: the right stick's axes fall in
    // two of the library's sticks, and the triggers rest fully one way.
    plug_pad({2, 2, 2, 2}, 11);
    centre_all();
    move_axis(1, 0, -128);
    move_axis(2, 1, -128);
    game_pad_note_rest();
    EXPECT_EQ(game_pad_bits(), 0);
    move_axis(1, 0, 128); // a trigger pulled
    move_axis(2, 1, 128);
    EXPECT_EQ(game_pad_bits(), 0);
    move_axis(1, 0, -128);
    move_axis(2, 1, -128);
    move_axis(1, 1, -128); // RX
    EXPECT_EQ(game_pad_bits(), RIGHT_LEFT);
    move_axis(1, 1, 0);
    move_axis(2, 0, 128); // RY
    EXPECT_EQ(game_pad_bits(), RIGHT_DOWN);
    move_axis(2, 0, 0);
    move_axis(3, 0, -128); // the hat
    move_axis(3, 1, -128);
    EXPECT_EQ(game_pad_bits(), LEFT_LEFT | LEFT_UP);
}

TEST_F(GamePad, ASecondStickOrHatIsTheRightPad) {
    // A pad with one stick and a hat: the hat is the second pair.
    plug_pad({2, 2}, 8);
    game_pad_note_rest();
    expect_moves({{0, 0, 128, LEFT_RIGHT}, {1, 0, 128, RIGHT_RIGHT}, {1, 1, -128, RIGHT_UP}});
    // A pad whose only axes are its cross; an odd last axis (a throttle) moves nothing.
    plug_pad({2, 1}, 4);
    game_pad_note_rest();
    expect_moves({{0, 1, 128, LEFT_DOWN}, {1, 0, 128, 0}, {1, 0, -128, 0}});
}

TEST_F(GamePad, EachButton) {
    plug_pad({2}, 12);
    game_pad_note_rest();
    const uint16_t expected[12] = {A, B, 0, 0, L, R, SELECT, START, 0, 0, 0, 0};
    for (int b = 0; b < 12; b++) {
        centre_all();
        joy[0].button[b].b = 1;
        EXPECT_EQ(game_pad_bits(), expected[b]) << "button " << b;
    }
    // A button the pad does not have is never read.
    plug_pad({2}, 4);
    joy[0].button[4].b = joy[0].button[7].b = 1;
    EXPECT_EQ(game_pad_bits(), 0);
    // All held together.
    plug_pad({2}, 8);
    for (int b = 0; b < 8; b++)
        joy[0].button[b].b = 1;
    EXPECT_EQ(game_pad_bits(), A | B | L | R | SELECT | START);
}

// The configuration's entries: a button or an axis end of its own in place of the layout's, or
// nothing; the buttons it leaves alone keep the layout.
TEST_F(GamePad, ConfiguredButtonsAndAxes) {
    // X, Y | a trigger resting fully one way | RX, RY: flat axes 0, 1 | 2 | 3, 4.
    plug_pad({2, 1, 2}, 12);
    centre_all();
    move_axis(1, 0, -128);
    game_pad_note_rest();
    key_bindings.pad[2] = PadBinding{PadSource::BUTTON, 9, 0};  // A
    key_bindings.pad[9] = PadBinding{PadSource::AXIS, 3, -1};   // left pad left
    key_bindings.pad[4] = PadBinding{PadSource::AXIS, 2, +1};   // R: the trigger pulled
    key_bindings.pad[12] = PadBinding{PadSource::NONE, 0, 0};   // Start
    key_bindings.pad[13] = PadBinding{PadSource::AXIS, 14, +1}; // Select: an axis it lacks
    struct Case {
        int button;           // pressed, or -1
        int stick, axis, pos; // moved
        uint16_t bits;
    } cases[] = {
        {0, 0, 0, 0, 0}, // button 0 is no longer A
        {9, 0, 0, 0, A},
        {7, 0, 0, 0, 0},                          // Start has no pad button
        {6, 0, 0, 0, 0},                          // nor Select
        {1, 0, 0, 0, B},                          // B keeps the layout's button 1
        {-1, 0, 0, -128, 0},                      // the first stick left is not the left pad's
        {-1, 0, 0, 128, LEFT_RIGHT},              // but right still is
        {-1, 2, 0, -128, LEFT_LEFT | RIGHT_LEFT}, // axis 3: its own and the layout's
        {-1, 1, 0, 128, R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "button " << c.button << " stick " << c.stick << " at " << c.pos);
        centre_all();
        move_axis(1, 0, -128);
        if (c.button >= 0) joy[0].button[c.button].b = 1;
        move_axis(c.stick, c.axis, c.pos);
        EXPECT_EQ(game_pad_bits(), c.bits);
    }
}

TEST_F(GamePad, NoPadHoldsNothing) {
    plug_pad({2, 2}, 8);
    move_axis(0, 0, 128);
    joy[0].button[0].b = 1;
    num_joysticks = 0;
    EXPECT_EQ(game_pad_bits(), 0);
    EXPECT_EQ(game_pad_read(), 0);
}

TEST_F(GamePad, PadAndKeysTogetherInTheLatchedKeypadWord) {
    constexpr uint32_t SLB = 0x02000010, SHB = 0x02000014, SCR = 0x02000028;
    auto latched = [] {
        mem_write_byte(SCR, 0x04);
        return static_cast<uint16_t>(mem_read_byte(SHB) << 8 | mem_read_byte(SLB));
    };
    plug_pad({2, 2}, 8);
    game_pad_note_rest();
    joy[0].button[1].b = 1; // B
    move_axis(0, 0, -128);  // left pad left
    key[KEY_M] = -1;        // A
    key[KEY_F] = -1;        // left pad right
    EXPECT_EQ(latched(), 0x0002 | A | B | LEFT_LEFT | LEFT_RIGHT);
    // Held by both: still held when either lets go.
    joy[0].button[0].b = 1;
    key[KEY_M] = 0;
    EXPECT_EQ(latched(), 0x0002 | A | B | LEFT_LEFT | LEFT_RIGHT);
    centre_all();
    EXPECT_EQ(latched(), 0x0002 | LEFT_RIGHT);
    key[KEY_F] = 0;
    EXPECT_EQ(latched(), 0x0002);
}

// The demo cartridge's balls follow the left pad (its interrupt handler latches the keypad):
// through the whole frame loop, the stick held right moves them, nothing held leaves them.
TEST_F(GamePad, MovesTheDemosBalls) {
    std::vector<uint8_t> demo = read_file(std::string(HALCOT_BUILD_DIR) + "/demo.vb");
    ASSERT_FALSE(demo.empty());
    ASSERT_TRUE(create_memory_video());
    auto ball_x_after_a_run = [&](bool held) {
        reset_machine(demo);
        cpu_reset();
        plug_pad({2, 2}, 8);
        game_pad_note_rest();
        if (held) move_axis(0, 0, 128);
        std::thread escape([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            key[KEY_ESC] = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            key[KEY_ESC] = 0;
        });
        frame_loop();
        escape.join();
        return mem_read_hword(0x0003E000); // ball 0's JX
    };
    const uint16_t still = ball_x_after_a_run(false);
    const uint16_t moved = ball_x_after_a_run(true);
    EXPECT_NE(moved, still);
    destroy_memory_video();
}

} // namespace
