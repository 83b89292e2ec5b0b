// The frame loop: the emulation's clock.
#pragma once

#include <cstdint>

// What the loop has run since start: the figures a run's speed is read from.
struct FrameLoopStats {
    uint64_t instructions;    // asked of cpu_run
    uint64_t cpu_nanoseconds; // spent inside cpu_run
};
extern FrameLoopStats frame_loop_stats;

// Sets the display up, runs the frame loop (or the viewer menu under the monitor) and takes the
// display down. Returns 1 when the display could be set up.
int run_emulation();
// Runs the game until the escape key (or the window's close button, or a stop signal).
void frame_loop();

// The parts of frame_loop, for whoever runs the game without a window (benchmarks, tests).
// Restarts the loop's state and marks every video cache stale.
void frame_loop_begin();
// One pass: frame_skip + 1 steps of the processor and the hardware it cannot see, then the frame
// when XPCTRL bit 1 asks for one (shown only when the screen can show it, render_frame_paced).
void frame_loop_pass();
