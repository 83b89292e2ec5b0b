// The host side of the core's hooks: the keypad from the graphics library's key array, the
// stop check from the terminal and the stop signals.
#include "platform/host_input.h"

#include "bus/hw_regs.h"
#include "cpu/cpu.h"
#include "frame/log.h"
#include "frame/options.h"
#include "machine/host.h"
#include "platform/console_keys.h"
#include "platform/game_pad.h"

// Only for the key-state array; after every other header because of its macros.
#include <allegro.h>

namespace {

constexpr int TERMINAL_ESC = 27;

// The PC key of each keypad bit, bit 0 first; bit 1 (the controller signature) has none.
constexpr int NO_KEY = -1;
const int keypad_keys[16] = {
    KEY_W, NO_KEY, KEY_M, KEY_N, KEY_H, KEY_G, KEY_I, KEY_L,
    KEY_F, KEY_S,  KEY_C, KEY_E, KEY_B, KEY_V, KEY_J, KEY_COMMA,
};

// The array is written by the keyboard thread at any moment: one read per entry.
bool held(int scancode) {
    return key[scancode] != 0;
}

} // namespace

uint16_t host_keypad_word() {
    // Settings keys: the highest digit held wins, and the closing brace over the opening one.
    for (int digit = 0; digit <= 9; ++digit)
        if (held(KEY_0 + digit)) emu_options.frame_skip = digit;
    if (held(KEY_OPENBRACE)) emu_options.flip = 0;
    if (held(KEY_CLOSEBRACE)) emu_options.flip = 1;

    // A button is held when a key or the game pad holds it.
    uint16_t word = game_pad_read();
    for (int bit = 0; bit < 16; ++bit)
        if (keypad_keys[bit] != NO_KEY && held(keypad_keys[bit]))
            word = static_cast<uint16_t>(word | 1u << bit);
    return word;
}

int host_stop_requested() {
    if (stop_signal != 0) return 1;
    return kbhit() && getch() == TERMINAL_ESC;
}

void install_host_hooks() {
    machine_host.keypad_word = host_keypad_word;
    machine_host.stop_requested = host_stop_requested;
    machine_host.log = log_write_text;
}
