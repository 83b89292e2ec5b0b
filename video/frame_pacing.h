// Pacing console mode to real time: 50 emulated frames a second on the host's clock, which the
// caller passes in (microseconds), so the rules can be followed without waiting.
#pragma once

#include <cstdint>

constexpr int64_t CONSOLE_FRAME_US = 20000;
// Further behind than this, the schedule starts again from the present instead of running
// flat out to make up every frame: a slow host slows the game, it does not spiral.
constexpr int64_t PACING_MAX_LAG_US = 100000;
constexpr int64_t SPEED_WINDOW_US = 1000000;

struct FramePacing {
    int64_t due_us;          // when the next emulated frame is due
    int64_t window_start_us; // the start of the speed figure's window
    int64_t window_frames;   // frames emulated in it
    int percent;             // the last speed figure, in percent of the console's
};

// Starts (or, after a pause, restarts) the schedule and the speed window at `now`.
void pacing_start(FramePacing& p, int64_t now);
// After a frame was emulated: how long to wait before the next one (0: go on at once). While
// fast is set nothing waits and the schedule follows the present.
int64_t pacing_after_frame(FramePacing& p, int64_t now, bool fast);
// Whether the frame just emulated is worth showing: not while catching up on a late schedule.
bool pacing_should_present(const FramePacing& p, int64_t now);
// True about once a second, when `percent` holds a new speed figure.
bool pacing_speed_update(FramePacing& p, int64_t now);
