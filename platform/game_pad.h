// Game pads: the first pad the graphics library finds holds the console's buttons beside the
// keyboard. No pad is the usual case and not an error.
#pragma once

#include <cstdint>

// Looks for pads (after the library's start; the display does it) and takes the first pad's
// state at that moment as its rest.
void game_pad_start();
// Lets the pads go (before the library stops).
void game_pad_stop();

// Reads the pads and returns the keypad bits the first pad holds (0 without a pad). In console
// mode, between game_pad_start and game_pad_stop, it also looks once a second whether the first
// pad's device came or went, and installs the pads again when it did: the library has no
// hot-plug.
uint16_t game_pad_read();

// The device files watched for the first pad, ending in null (null: the Linux driver's own,
// /dev/input/js0 and /dev/js0), and how often the pads were installed: for the tests.
void game_pad_watch(const char* const* device_paths);
int game_pad_install_count();

// The keypad bits of the first pad as the library's joystick state holds them now, without
// reading the device:
// - the axes in the library's order (each of its sticks' axes in turn), leaving out triggers:
//   the first pair (horizontal, vertical) moves the left pad, the second the right pad, and a
//   third (a hat beside two sticks) the left pad again;
// - buttons 0 A, 1 B, 4 L, 5 R, 6 Select, 7 Start;
// a button the configuration binds (key_bindings.pad) follows its own button or axis instead.
uint16_t game_pad_bits();
// Takes the first pad's present state as its rest: an axis that is held there is an analogue
// trigger, which rests at one end of its travel, and never counts as a direction.
void game_pad_note_rest();
