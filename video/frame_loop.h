// The frame loop: the emulation's clock.
#pragma once

// Sets the display up, runs the frame loop (or the viewer menu under the monitor) and takes the
// display down. Returns 1 when the display could be set up.
int run_emulation();
// Runs the game until the escape key (or the window's close button, or a stop signal).
void frame_loop();
