// Game pads through the graphics library's joystick support (install_joystick, poll_joystick
// and its joy[] state).
#include "platform/game_pad.h"

#include <iterator>

// After the standard headers because of its macros.
#include <allegro.h>

namespace {

int pads_installed = 0;

// Axes of the first pad left out as triggers, by stick * MAX_JOYSTICK_AXIS + axis.
uint32_t trigger_axes = 0;

// Keypad bits, as the console lays them out.
constexpr uint16_t BUTTON_A = 0x0004;
constexpr uint16_t BUTTON_B = 0x0008;
constexpr uint16_t BUTTON_R = 0x0010;
constexpr uint16_t BUTTON_L = 0x0020;
constexpr uint16_t RIGHT_UP = 0x0040;
constexpr uint16_t RIGHT_RIGHT = 0x0080;
constexpr uint16_t LEFT_RIGHT = 0x0100;
constexpr uint16_t LEFT_LEFT = 0x0200;
constexpr uint16_t LEFT_DOWN = 0x0400;
constexpr uint16_t LEFT_UP = 0x0800;
constexpr uint16_t BUTTON_START = 0x1000;
constexpr uint16_t BUTTON_SELECT = 0x2000;
constexpr uint16_t RIGHT_LEFT = 0x4000;
constexpr uint16_t RIGHT_DOWN = 0x8000;

// The button numbers follow the usual layout of the Linux drivers (south, east, ..., left and
// right shoulder, back, start).
struct ButtonBit {
    int button;
    uint16_t bit;
};
constexpr ButtonBit button_bits[] = {
    {0, BUTTON_A}, {1, BUTTON_B},      {4, BUTTON_L},
    {5, BUTTON_R}, {6, BUTTON_SELECT}, {7, BUTTON_START},
};

// The directions of one pair of axes: negative and positive ends of horizontal, then vertical.
struct PadBits {
    uint16_t left, right, up, down;
};
constexpr PadBits left_pad = {LEFT_LEFT, LEFT_RIGHT, LEFT_UP, LEFT_DOWN};
constexpr PadBits right_pad = {RIGHT_LEFT, RIGHT_RIGHT, RIGHT_UP, RIGHT_DOWN};
// The pads moved by the first, second and third pair of axes.
constexpr const PadBits* pair_pads[] = {&left_pad, &right_pad, &left_pad};

int axis_index(int stick, int axis) {
    return stick * MAX_JOYSTICK_AXIS + axis;
}

int stick_count(const JOYSTICK_INFO& pad) {
    return pad.num_sticks < MAX_JOYSTICK_STICKS ? pad.num_sticks : MAX_JOYSTICK_STICKS;
}

int axis_count(const JOYSTICK_STICK_INFO& stick) {
    return stick.num_axis < MAX_JOYSTICK_AXIS ? stick.num_axis : MAX_JOYSTICK_AXIS;
}

} // namespace

void game_pad_start() {
    // Without a pad the library answers -1 ("No joysticks found"): the keyboard alone plays.
    pads_installed = install_joystick(JOY_TYPE_AUTODETECT) == 0;
    if (pads_installed) poll_joystick();
    game_pad_note_rest();
}

void game_pad_stop() {
    if (pads_installed) remove_joystick();
    pads_installed = 0;
    trigger_axes = 0;
}

uint16_t game_pad_read() {
    if (pads_installed) poll_joystick();
    return game_pad_bits();
}

void game_pad_note_rest() {
    trigger_axes = 0;
    if (num_joysticks < 1) return;
    const JOYSTICK_INFO& pad = joy[0];
    for (int s = 0; s < stick_count(pad); s++)
        for (int a = 0; a < axis_count(pad.stick[s]); a++)
            if (pad.stick[s].axis[a].d1 || pad.stick[s].axis[a].d2)
                trigger_axes |= 1u << axis_index(s, a);
}

uint16_t game_pad_bits() {
    if (num_joysticks < 1) return 0;
    const JOYSTICK_INFO& pad = joy[0];
    uint16_t bits = 0;

    // Every axis that is not a trigger, in order; each pair is one pad's two directions.
    int pair_axis = 0;
    int pair = 0;
    const JOYSTICK_AXIS_INFO* horizontal = nullptr;
    for (int s = 0; s < stick_count(pad); s++) {
        for (int a = 0; a < axis_count(pad.stick[s]); a++) {
            if (trigger_axes & 1u << axis_index(s, a)) continue;
            const JOYSTICK_AXIS_INFO& axis = pad.stick[s].axis[a];
            if (pair_axis == 0) {
                horizontal = &axis;
                pair_axis = 1;
                continue;
            }
            if (pair < static_cast<int>(std::size(pair_pads))) {
                const PadBits& p = *pair_pads[pair];
                if (horizontal->d1) bits |= p.left;
                if (horizontal->d2) bits |= p.right;
                if (axis.d1) bits |= p.up;
                if (axis.d2) bits |= p.down;
            }
            pair_axis = 0;
            pair++;
        }
    }

    for (const ButtonBit& b : button_bits)
        if (b.button < pad.num_buttons && b.button < MAX_JOYSTICK_BUTTONS && pad.button[b.button].b)
            bits |= b.bit;
    return bits;
}
