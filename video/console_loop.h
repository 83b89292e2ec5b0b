// Console mode's frame loop: the console's hardware on its own clock, a frame of 20 ms at a
// time, paced to real time, with the frame buffers shown as the display shows them.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// The pause key (it toggles) and the fast-forward key (while held).
extern const int console_pause_key;
extern const int console_fast_forward_key;

// Puts the console's clock and hardware at their reset state, at cycle 0, with the VIP drawing
// through the renderer into video memory.
void console_reset();
// Runs the console up to the end of the present display frame. CPU_INVALID_PC when the program
// counter left the image.
CpuStop console_run_frame();
// Shows the frame-buffer pair the display scanned last, both eyes, by the presentation options.
void console_present();
// Runs the game in the window until Escape, the window's close button or a stop signal.
void console_frame_loop();
