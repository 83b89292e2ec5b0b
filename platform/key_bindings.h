// The player's bindings: the PC key of each console button and of each of halcot's own keys, and
// the game pad's button or axis of each console button. The keypad, the pad and the window's
// loops read them here; the configuration file (frame/player_config.h) changes them, in console
// mode only, so the default mode keeps its fixed keys.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int NO_KEY = -1;

// halcot's own keys in the window.
enum HalcotKey {
    HALCOT_SCREENSHOT,
    HALCOT_PAUSE,
    HALCOT_FAST_FORWARD,
    HALCOT_STATE_SAVE,
    HALCOT_STATE_LOAD,
    HALCOT_STATE_SLOT,
    HALCOT_RESET,
    HALCOT_REWIND,
    HALCOT_FRAME_ADVANCE,
    HALCOT_FULLSCREEN,
    HALCOT_KEY_COUNT
};

// How the pad holds one console button. AUTO is the layout the pad gets without a configuration
// (game_pad.h); an axis counts every axis of the pad in the library's order, triggers included.
enum class PadSource : uint8_t { AUTO, NONE, BUTTON, AXIS };
struct PadBinding {
    PadSource source;
    uint8_t index;    // the button or the axis
    int8_t direction; // an axis: -1 its negative end, +1 its positive end
};

constexpr int KEYPAD_BITS = 16;

struct KeyBindings {
    int button_keys[KEYPAD_BITS]; // by keypad bit; NO_KEY for none (bit 1 is the signature)
    int halcot_keys[HALCOT_KEY_COUNT];
    PadBinding pad[KEYPAD_BITS]; // by keypad bit
};

extern KeyBindings key_bindings;

// The keys and the pad's layout of a run without a configuration.
KeyBindings default_key_bindings();

// The key of one of halcot's own keys (NO_KEY when unbound).
int halcot_key(HalcotKey k);
// Whether the key is held now; false for NO_KEY.
bool key_held(int scancode);

// The names the configuration file uses, matched without regard to letter case.
struct ButtonName {
    const char* name; // "a", "up", "rleft", ...
    int bit;          // its keypad bit
};
extern const ButtonName button_names[];
extern const int button_name_count;
struct HalcotKeyName {
    const char* name; // "screenshot", "state_save", ...
    HalcotKey key;
};
extern const HalcotKeyName halcot_key_names[];
extern const int halcot_key_name_count;

// The library's scancode of a key name without "KEY_" ("W", "F11", "COMMA"), any case; NO_KEY
// when there is no such key.
int key_by_name(const char* name);
// The name of a scancode ("none" for NO_KEY).
const char* key_name(int scancode);

// The keys as --help lists them: each console button and each of halcot's keys with its key and
// the configuration entry that changes it.
void print_key_help(FILE* out);
