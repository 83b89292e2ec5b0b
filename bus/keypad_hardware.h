// The keypad's hardware read in console mode: an SCR write with bit 2 starts it, SCR bit 1
// reads 1 while it runs, and at its end SDLR/SDHR hold the key word and the keypad interrupt
// (level 0) is requested when a key other than A and B is down, unless SCR bit 7 masks it.
// A start while a read runs changes nothing; SDLR/SDHR keep the last finished word meanwhile.
#pragma once

#include <cstdint>

// How long a hardware read takes. No document gives it; the read clocks 16 bits out of the
// pad, and 64 us lets a game's wait loop see the busy bit while costing a frame almost nothing.
constexpr uint64_t KEYPAD_READ_CYCLES = 1280;

struct KeypadHardware {
    int busy;
    int interrupt_pending;
};

void keypad_hardware_reset();
// The SCR write and read in console mode.
void keypad_hardware_write_scr(uint8_t v);
uint8_t keypad_hardware_read_scr();
// The end of a read, scheduled on the clock.
void keypad_hardware_event(uint64_t when);
