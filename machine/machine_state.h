// Save states: the machine record as bytes, and the bytes back into the machine, exactly.
//
// A state is a header (the magic word, the format version, the mode, the cartridge's size and
// CRC-32), then each part of the record in turn (a four-letter tag, the part's length, its fields
// in fixed little-endian widths), then a CRC-32 of everything before it. Cycle counts other than
// the clock's own are stored relative to it, NEVER as NEVER.
//
// What is derived from the record (page tables, the renderer's caches, the wiring of console
// mode, the sound waiting for the front end) is not in a state; a load rebuilds or empties it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MACHINE_STATE_VERSION = 2;

// `leave_out` has bit n set for each part n to leave out of the state, saving and loading alike
// (the parts stay as they are in the machine): for the tests that show every part is needed. 0
// everywhere else.

// The bytes a state of the present cartridge takes.
size_t machine_state_size(uint32_t leave_out = 0);
// Writes the state of the machine into out; returns its size, or 0 (nothing written) when it does
// not fit in capacity.
size_t machine_save_state(uint8_t* out, size_t capacity, uint32_t leave_out = 0);
// Puts the machine into the state held by data, then rebuilds what is derived from it. A state
// of another version, mode or cartridge, one cut short, damaged or followed by more bytes is
// refused: false, the machine unchanged, and *reason (when reason is not null) a short line
// that says why, with no newline.
bool machine_load_state(const uint8_t* data, size_t size, const char** reason,
                        uint32_t leave_out = 0);

// The parts in the order a state holds them, by name ("cpu", "clock", ... "cart_ram").
int machine_state_part_count();
const char* machine_state_part_name(int part);
// The name of what holds byte `offset` of a state ("header", a part's name, "check"); *within
// (when not null) gets the offset inside it. Saying where two states part.
const char* machine_state_part_at(size_t offset, size_t* within, uint32_t leave_out = 0);
