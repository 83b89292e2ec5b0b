// What a run does around the machine for scripts and players: where it starts (power-on or a
// state file), how many frames it runs, the buttons of an input script, and what it leaves at its
// end (a state file, the picture's CRC line). The window's loops and the headless run share it.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// The frame number (machine.frame_number) at which the loops end the run; none with no -frames.
constexpr uint64_t NO_FRAME_LIMIT = UINT64_MAX;
extern uint64_t run_end_frame;

// Reads -input and -loadstate and sets the frame limit, once the cartridge and the mode are in
// place and before anything runs. A refused file gets one line on standard error; returns 0.
int scripted_run_prepare();
// 1 once, for the loop that starts the game, when the machine comes from a state: the loop goes
// on from it instead of resetting the console.
bool scripted_run_take_resume();
// Whether the run starts from a state (the default mode then skips its start-up instructions).
bool scripted_run_resumes();

// The buttons of the input script for the present frame (0 without a script).
uint16_t scripted_buttons();
// The window's keys and pads, with the script's buttons added: the host record's keypad word.
uint16_t scripted_keypad_word();

// The end of a run: writes -savestate and, for a headless run, prints the CRC line. Returns 0
// when the state or the shot could not be written (one line says so). A run that could not
// start (no display) leaves no file: no state, and the -wav recording is abandoned.
int scripted_run_finish(bool started);

// Writes -shot from the eye pictures as the screen shows them: for the end of a window's loop
// and of the headless run. A failure gets one line, and the run's end status 1.
void scripted_run_shot();

// The headless run: no window, no sound device, no X display, unpaced. Draws onto plain
// surfaces. Ends at the frame limit, a stop signal or a stray program counter (*stop says).
void headless_run(CpuStop* stop);

// CRC-32 of both eyes' last displayed pictures, 384 x 224 shades (0-3) each, one byte a pixel,
// the left eye first. Console mode reads the frame-buffer pair on display, the default mode the
// eye pictures of the last frame drawn.
uint32_t displayed_picture_crc();
