// The frame loop: the emulation's clock.
#pragma once

#include "cpu/cpu.h"

// Sets the display up, runs the frame loop (or the viewer menu under the monitor) and takes the
// display down. Returns 1 when the display could be set up; *stop says why the game ended
// (CPU_INVALID_PC: the caller lists the trace and ends the run).
int run_emulation(CpuStop* stop);
// Runs the game until the escape key (or the window's close button, or a stop signal), or until
// the program counter leaves the image (CPU_INVALID_PC).
CpuStop frame_loop();

// The parts of frame_loop, for whoever runs the game without a window (benchmarks, tests).
// Restarts the loop's state and marks every video cache stale.
void frame_loop_begin();
// One pass: frame_skip + 1 steps of the processor and the hardware it cannot see, then the frame
// when XPCTRL bit 1 asks for one (shown only when the screen can show it, render_frame_paced).
CpuStop frame_loop_pass();
