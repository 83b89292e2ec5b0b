// "-warn" (console mode): the places where the console would behave otherwise than a program
// seems to expect. The first of each kind goes to the host as one line; every one is counted.
#pragma once

#include <cstdint>

enum WarnKind : int {
    WARN_ILLEGAL_OPCODE,
    WARN_ZERO_DIVISION,
    WARN_DRAWING_BUFFER_STORE,
    WARN_VRAM_STORE_WHILE_DRAWING,
    WARN_KEYPAD_READ_EARLY,
    WARN_WAVE_WRITE_WHILE_PLAYING,
    WARN_OVERRUN,
    WARN_UNMAPPED_ACCESS,
    WARN_MISALIGNED_ACCESS,
    WARN_DISPLAY_CONTROL,
    WARN_KINDS
};

// The kinds' names as the lines give them.
extern const char* const warn_names[WARN_KINDS];

// Kept beside the machine, never saved: a loaded state goes on counting.
struct WarnRecord {
    bool on;
    uint32_t count[WARN_KINDS];
};
extern WarnRecord warnings;

// Turns the warnings on or off. While they are on, every load and store of the program takes the
// bus, where the misaligned ones are seen: the page tables are left empty.
void warnings_enable(bool on);

// Counts one; the first of its kind is handed to machine_host.warn as
// "warn: KIND at PC pc address address".
void machine_warn(WarnKind kind, uint32_t pc, uint32_t address);
