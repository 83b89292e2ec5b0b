// Game pads through the graphics library's joystick support (install_joystick, poll_joystick
// and its joy[] state).
#include "platform/game_pad.h"

#include <cstdint>
#include <ctime>
#include <iterator>
#include <unistd.h>

#include "machine/machine.h"
#include "platform/key_bindings.h"

// After the standard headers because of its macros.
#include <allegro.h>

namespace {

int library_started = 0; // between game_pad_start and game_pad_stop: the library may be called
int pads_installed = 0;
int install_count = 0;

// The devices the library's Linux driver opens for the first pad, in its order. The library has
// no hot-plug: a pad that appears (or goes) is seen by watching its device, once a second.
const char* const linux_pad_devices[] = {"/dev/input/js0", "/dev/js0", nullptr};
const char* const* watched_devices = linux_pad_devices;
constexpr int64_t LOOK_INTERVAL_MS = 1000;
int64_t last_look_ms = 0;

// The kernel's coarse clock (a few milliseconds' resolution) is ample for a look a second, and
// costs a fifth of the precise one on every keypad read.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool pad_device_present() {
    for (const char* const* path = watched_devices; *path != nullptr; path++)
        if (access(*path, R_OK) == 0) return true;
    return false;
}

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

// The axis of the pad's flat axis number (every stick's axes in turn), or null.
const JOYSTICK_AXIS_INFO* flat_axis(const JOYSTICK_INFO& pad, int n) {
    for (int s = 0; s < stick_count(pad); s++) {
        const int axes = axis_count(pad.stick[s]);
        if (n < axes) return &pad.stick[s].axis[n];
        n -= axes;
    }
    return nullptr;
}

// The buttons the configuration binds take their state from their own button or axis instead of
// the layout's.
uint16_t configured_bits(const JOYSTICK_INFO& pad, uint16_t layout_bits) {
    uint16_t bits = layout_bits;
    for (int bit = 0; bit < KEYPAD_BITS; bit++) {
        const PadBinding& b = key_bindings.pad[bit];
        if (b.source == PadSource::AUTO) continue;
        const uint16_t mask = static_cast<uint16_t>(1u << bit);
        bits = static_cast<uint16_t>(bits & ~mask);
        bool held = false;
        if (b.source == PadSource::BUTTON) {
            held = b.index < pad.num_buttons && b.index < MAX_JOYSTICK_BUTTONS &&
                   pad.button[b.index].b;
        } else if (b.source == PadSource::AXIS) {
            const JOYSTICK_AXIS_INFO* axis = flat_axis(pad, b.index);
            held = axis != nullptr && (b.direction < 0 ? axis->d1 : axis->d2);
        }
        if (held) bits = static_cast<uint16_t>(bits | mask);
    }
    return bits;
}

void install_pads() {
    // Without a pad the library answers -1 ("No joysticks found") or installs its driver of no
    // joystick: the keyboard alone plays.
    install_count += 1;
    pads_installed = install_joystick(JOY_TYPE_AUTODETECT) == 0;
    if (pads_installed) poll_joystick();
    game_pad_note_rest();
}

// A pad plugged in is taken up; one pulled out lets its buttons go (the library would keep its
// last state). A pad kept plugged in costs one clock read a call.
void look_for_changes() {
    const int64_t now = now_ms();
    if (now - last_look_ms < LOOK_INTERVAL_MS) return;
    last_look_ms = now;
    const bool present = pad_device_present();
    const bool have_pad = pads_installed && num_joysticks > 0;
    if (present == have_pad) return;
    if (pads_installed) remove_joystick();
    pads_installed = 0;
    num_joysticks = 0;
    if (present) {
        install_pads();
    } else {
        trigger_axes = 0;
    }
}

} // namespace

void game_pad_start() {
    library_started = 1;
    install_pads();
    last_look_ms = now_ms();
}

void game_pad_stop() {
    if (pads_installed) remove_joystick();
    pads_installed = 0;
    library_started = 0;
    trigger_axes = 0;
}

void game_pad_watch(const char* const* device_paths) {
    watched_devices = device_paths != nullptr ? device_paths : linux_pad_devices;
}

int game_pad_install_count() {
    return install_count;
}

uint16_t game_pad_read() {
    // The default mode keeps its pads as they were at start.
    if (library_started && console_mode()) look_for_changes();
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
    return configured_bits(pad, bits);
}
