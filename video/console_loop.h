// Console mode's frame loop: the console's hardware on its own clock, a frame of 20 ms at a
// time, paced to real time, with the frame buffers shown as the display shows them.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// The pause key toggles, the fast-forward key acts while held (platform/key_bindings.h).

// Shows the frame-buffer pair the display scanned last, both eyes, by the presentation options.
void console_present();
// Runs the game in the window until Escape, the window's close button or a stop signal
// (CPU_STOP_REQUESTED), or until the program counter leaves the image (CPU_INVALID_PC: the
// caller lists the trace and ends the run).
CpuStop console_frame_loop();
// The same loop from where the machine stands, without the reset: the monitor's game run.
CpuStop console_frame_loop_resume();
