// Pacing to real time (see the header).
#include "video/frame_pacing.h"

void pacing_start(FramePacing& p, int64_t now) {
    p.due_us = now;
    p.window_start_us = now;
    p.window_frames = 0;
}

int64_t pacing_after_frame(FramePacing& p, int64_t now, bool fast) {
    p.window_frames++;
    if (fast) {
        p.due_us = now;
        return 0;
    }
    // Advancing from the due time, not from now, lets later frames make up a small delay.
    p.due_us += CONSOLE_FRAME_US;
    if (now - p.due_us > PACING_MAX_LAG_US) p.due_us = now;
    return p.due_us > now ? p.due_us - now : 0;
}

bool pacing_should_present(const FramePacing& p, int64_t now) {
    return now - p.due_us < CONSOLE_FRAME_US;
}

bool pacing_speed_update(FramePacing& p, int64_t now) {
    const int64_t elapsed = now - p.window_start_us;
    if (elapsed < SPEED_WINDOW_US) return false;
    // Adding half of elapsed rounds to nearest: 50 frames in 1,005,000 us give 100, not 99. The
    // early return above keeps the divisor from being zero.
    p.percent =
        static_cast<int>((p.window_frames * CONSOLE_FRAME_US * 100 + elapsed / 2) / elapsed);
    p.window_start_us = now;
    p.window_frames = 0;
    return true;
}
