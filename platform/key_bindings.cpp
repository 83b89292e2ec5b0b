// The player's bindings (see the header).
#include "platform/key_bindings.h"

#include <strings.h>

// Only for the scancodes and the key array; after the standard headers because of its macros.
#include <allegro.h>

// Keeps the live bindings and the tables that tie configuration names to keypad bits, to halcot's
// own keys and to the library's scancodes. The global starts as a copy of the defaults, which are
// built from constants alone, so it can be filled before main runs. Callers take a scancode from
// the bindings and pass it to key_held, which looks it up in the library's key array. key_by_name
// and key_name search one table in opposite directions, and the help text joins the name tables
// with a fresh set of defaults.
KeyBindings key_bindings = default_key_bindings();

// kept as is: the configuration file's entry names.
const ButtonName button_names[] = {
    {"up", 11},    {"down", 10},   {"left", 9},    {"right", 8}, {"rup", 6}, {"rdown", 15},
    {"rleft", 14}, {"rright", 7},  {"a", 2},       {"b", 3},     {"l", 5},   {"r", 4},
    {"start", 12}, {"select", 13}, {"battery", 0}, // the low-battery signal
};
// Counted here because the header declares the array without a size, so sizeof would not compile
// elsewhere. The 15 entries cover the 16 keypad bits except bit 1, the signature.
const int button_name_count = static_cast<int>(sizeof button_names / sizeof button_names[0]);

// kept as is
const HalcotKeyName halcot_key_names[] = {
    {"screenshot", HALCOT_SCREENSHOT},
    {"pause", HALCOT_PAUSE},
    {"fast_forward", HALCOT_FAST_FORWARD},
    {"state_save", HALCOT_STATE_SAVE},
    {"state_load", HALCOT_STATE_LOAD},
    {"state_slot", HALCOT_STATE_SLOT},
    {"reset", HALCOT_RESET},
    {"rewind", HALCOT_REWIND},
    {"frame_advance", HALCOT_FRAME_ADVANCE},
    {"fullscreen", HALCOT_FULLSCREEN},
};
// Follows the table's length, so a new row is picked up by the help loop without another edit.
const int halcot_key_name_count =
    static_cast<int>(sizeof halcot_key_names / sizeof halcot_key_names[0]);

namespace {

// One row serves both directions of lookup: name to scancode and back.
struct NamedKey {
    const char* name;
    int scancode;
};
// Makes the text and the constant from one token, so they cannot drift apart: NAMED_KEY(0_PAD)
// gives "0_PAD" and KEY_0_PAD.
#define NAMED_KEY(k)                                                                               \
    { #k, KEY_##k }
// The library's key names, without "KEY_" (kept as is: the configuration file spells them).
const NamedKey named_keys[] = {
    NAMED_KEY(A),         NAMED_KEY(B),          NAMED_KEY(C),          NAMED_KEY(D),
    NAMED_KEY(E),         NAMED_KEY(F),          NAMED_KEY(G),          NAMED_KEY(H),
    NAMED_KEY(I),         NAMED_KEY(J),          NAMED_KEY(K),          NAMED_KEY(L),
    NAMED_KEY(M),         NAMED_KEY(N),          NAMED_KEY(O),          NAMED_KEY(P),
    NAMED_KEY(Q),         NAMED_KEY(R),          NAMED_KEY(S),          NAMED_KEY(T),
    NAMED_KEY(U),         NAMED_KEY(V),          NAMED_KEY(W),          NAMED_KEY(X),
    NAMED_KEY(Y),         NAMED_KEY(Z),          NAMED_KEY(0),          NAMED_KEY(1),
    NAMED_KEY(2),         NAMED_KEY(3),          NAMED_KEY(4),          NAMED_KEY(5),
    NAMED_KEY(6),         NAMED_KEY(7),          NAMED_KEY(8),          NAMED_KEY(9),
    NAMED_KEY(0_PAD),     NAMED_KEY(1_PAD),      NAMED_KEY(2_PAD),      NAMED_KEY(3_PAD),
    NAMED_KEY(4_PAD),     NAMED_KEY(5_PAD),      NAMED_KEY(6_PAD),      NAMED_KEY(7_PAD),
    NAMED_KEY(8_PAD),     NAMED_KEY(9_PAD),      NAMED_KEY(F1),         NAMED_KEY(F2),
    NAMED_KEY(F3),        NAMED_KEY(F4),         NAMED_KEY(F5),         NAMED_KEY(F6),
    NAMED_KEY(F7),        NAMED_KEY(F8),         NAMED_KEY(F9),         NAMED_KEY(F10),
    NAMED_KEY(F11),       NAMED_KEY(F12),        NAMED_KEY(ESC),        NAMED_KEY(TILDE),
    NAMED_KEY(MINUS),     NAMED_KEY(EQUALS),     NAMED_KEY(BACKSPACE),  NAMED_KEY(TAB),
    NAMED_KEY(OPENBRACE), NAMED_KEY(CLOSEBRACE), NAMED_KEY(ENTER),      NAMED_KEY(COLON),
    NAMED_KEY(QUOTE),     NAMED_KEY(BACKSLASH),  NAMED_KEY(BACKSLASH2), NAMED_KEY(COMMA),
    NAMED_KEY(STOP),      NAMED_KEY(SLASH),      NAMED_KEY(SPACE),      NAMED_KEY(INSERT),
    NAMED_KEY(DEL),       NAMED_KEY(HOME),       NAMED_KEY(END),        NAMED_KEY(PGUP),
    NAMED_KEY(PGDN),      NAMED_KEY(LEFT),       NAMED_KEY(RIGHT),      NAMED_KEY(UP),
    NAMED_KEY(DOWN),      NAMED_KEY(SLASH_PAD),  NAMED_KEY(ASTERISK),   NAMED_KEY(MINUS_PAD),
    NAMED_KEY(PLUS_PAD),  NAMED_KEY(DEL_PAD),    NAMED_KEY(ENTER_PAD),  NAMED_KEY(PRTSCR),
    NAMED_KEY(PAUSE),     NAMED_KEY(ABNT_C1),    NAMED_KEY(YEN),        NAMED_KEY(KANA),
    NAMED_KEY(CONVERT),   NAMED_KEY(NOCONVERT),  NAMED_KEY(AT),         NAMED_KEY(CIRCUMFLEX),
    NAMED_KEY(COLON2),    NAMED_KEY(KANJI),      NAMED_KEY(EQUALS_PAD), NAMED_KEY(BACKQUOTE),
    NAMED_KEY(SEMICOLON), NAMED_KEY(COMMAND),    NAMED_KEY(LSHIFT),     NAMED_KEY(RSHIFT),
    NAMED_KEY(LCONTROL),  NAMED_KEY(RCONTROL),   NAMED_KEY(ALT),        NAMED_KEY(ALTGR),
    NAMED_KEY(LWIN),      NAMED_KEY(RWIN),       NAMED_KEY(MENU),       NAMED_KEY(SCRLOCK),
    NAMED_KEY(NUMLOCK),   NAMED_KEY(CAPSLOCK),
};
#undef NAMED_KEY

// What each of halcot's keys does, for --help (in HalcotKey's order).
const char* const halcot_key_effects[HALCOT_KEY_COUNT] = {
    "save the picture shown (dsp0.bmp, dsp1.bmp, ...)",
    "pause and go on (console mode)",
    "run as fast as the host can while held (console mode)",
    "save the state into the current slot",
    "load the state of the current slot",
    "the next slot (0-9)",
    "reset the console",
    "rewind while held (console mode)",
    "run one frame while paused (console mode)",
    "fullscreen and back (console mode)",
};

} // namespace

// Must not read key_bindings, which is itself initialised from this result.
KeyBindings default_key_bindings() {
    KeyBindings b{};
    // By keypad bit, bit 0 first: W holds the low-battery signal, bit 1 is the signature.
    const int keys[KEYPAD_BITS] = {
        KEY_W, NO_KEY, KEY_M, KEY_N, KEY_H, KEY_G, KEY_I, KEY_L,
        KEY_F, KEY_S,  KEY_C, KEY_E, KEY_B, KEY_V, KEY_J, KEY_COMMA,
    };
    // The position in keys is the keypad bit: entry 2 is KEY_M and button_names gives bit 2 the
    // name "a", so M presses A.
    for (int bit = 0; bit < KEYPAD_BITS; bit++) {
        b.button_keys[bit] = keys[bit];
        // With AUTO, configured_bits leaves the layout's bit alone and ignores the index and
        // direction.
        b.pad[bit] = PadBinding{PadSource::AUTO, 0, 0};
    }
    // A HalcotKey given no line here stays 0 from the empty initialiser, which key_held reports as
    // not held.
    b.halcot_keys[HALCOT_SCREENSHOT] = KEY_P;
    b.halcot_keys[HALCOT_PAUSE] = KEY_PAUSE;
    b.halcot_keys[HALCOT_FAST_FORWARD] = KEY_TAB;
    b.halcot_keys[HALCOT_STATE_SAVE] = KEY_F5;
    b.halcot_keys[HALCOT_STATE_LOAD] = KEY_F7;
    b.halcot_keys[HALCOT_STATE_SLOT] = KEY_F6;
    b.halcot_keys[HALCOT_RESET] = KEY_F1;
    b.halcot_keys[HALCOT_REWIND] = KEY_BACKSPACE;
    b.halcot_keys[HALCOT_FRAME_ADVANCE] = KEY_BACKSLASH;
    b.halcot_keys[HALCOT_FULLSCREEN] = KEY_F11;
    return b;
}

// Reads the live bindings at each call, so a changed binding takes effect at once. k must be below
// HALCOT_KEY_COUNT, which is the array's size and not a key.
int halcot_key(HalcotKey k) {
    return key_bindings.halcot_keys[k];
}

// The range tests come first so that NO_KEY (-1) never becomes an index into the key array.
bool key_held(int scancode) {
    return scancode > 0 && scancode < KEY_MAX && key[scancode] != 0;
}

// Compares whole names: "f11" finds KEY_F11, while "KEY_F11" gives NO_KEY. The name must not be
// null.
int key_by_name(const char* name) {
    for (const NamedKey& k : named_keys)
        if (strcasecmp(name, k.name) == 0) return k.scancode;
    return NO_KEY;
}

// Returns a string constant that the caller must not free. A scancode missing from the table also
// gives "none".
const char* key_name(int scancode) {
    for (const NamedKey& k : named_keys)
        if (k.scancode == scancode) return k.name;
    return "none";
}

void print_key_help(FILE* out) {
    // The help shows the defaults, so bindings changed in key_bindings do not appear in it.
    const KeyBindings defaults = default_key_bindings();
    fputs(" Keys (the configuration file's entry in brackets):\n", out);
    // The row's bit picks the key: "up" is bit 11, whose default is KEY_E, so the line starts with
    // E.
    for (int i = 0; i < button_name_count; i++)
        fprintf(out, "  %-10s console %-8s [key.%s]\n",
                key_name(defaults.button_keys[button_names[i].bit]), button_names[i].name,
                button_names[i].name);
    // The effect is looked up by the row's key and not by i, so the name table may be reordered
    // but halcot_key_effects must keep the enum's order.
    for (int i = 0; i < halcot_key_name_count; i++)
        fprintf(out, "  %-10s %s [key.%s]\n",
                key_name(defaults.halcot_keys[halcot_key_names[i].key]),
                halcot_key_effects[halcot_key_names[i].key], halcot_key_names[i].name);
    // These keys are fixed in host_input.cpp and have no entry in KeyBindings, hence no bracketed
    // configuration name.
    fputs("  0-9        set the frame skip\n"
          "  [ ]        eyes as they are, swapped\n"
          "  ESC        end the run\n",
          out);
}
