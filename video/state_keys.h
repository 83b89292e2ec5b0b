// The player's state keys in the window: F5 saves the state into the current slot, F7 loads it,
// F6 moves to the next slot (0-9, round), F1 resets the console (a power-on with the cartridge's
// RAM as it stands); in console mode Backspace held rewinds through a ring of recent states.
// The slots are files beside the cartridge, named like its save with .st0-.st9.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The keys are the player's bindings (platform/key_bindings.h).

// How the ring keeps console mode's past: a state every REWIND_INTERVAL frames, REWIND_STATES of
// them (24 s of console time), each compressed.
constexpr int REWIND_INTERVAL = 10;
constexpr int REWIND_STATES = 120;

// True once for each press of the key, looked at once a frame; never for NO_KEY.
bool key_pressed_once(int scancode);

// The file of slot n for the present cartridge.
std::string state_slot_path(int slot);

// Looks at F1, F5, F6 and F7 once a frame. Returns 1 when the machine changed under the loop (a
// load or a reset), so that the loop shows the new picture at once.
int state_keys_poll();
// "state 3 saved" and the like for two seconds after a key, else null.
const char* state_keys_message();

// Console mode's rewind ring. Emptied at the start of a run and by a load or a reset.
void rewind_ring_clear();
// Takes a state into the ring when the frame number is a multiple of REWIND_INTERVAL.
void rewind_ring_take();
// Loads the newest state of the ring and drops it, so that the next step goes further back;
// 0 when the ring is empty (the oldest moment stays shown).
int rewind_ring_step();
// The bytes the ring holds now, and the states in it.
size_t rewind_ring_bytes();
int rewind_ring_count();
