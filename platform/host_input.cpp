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
#include "platform/key_bindings.h"

// Only for the key-state array; after every other header because of its macros.
#include <allegro.h>

namespace {

constexpr int TERMINAL_ESC = 27;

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
    for (int bit = 0; bit < KEYPAD_BITS; ++bit)
        if (key_held(key_bindings.button_keys[bit])) word = static_cast<uint16_t>(word | 1u << bit);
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
