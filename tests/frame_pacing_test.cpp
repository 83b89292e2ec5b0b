// Pacing console mode to real time, followed on an invented host clock: the waits it asks for,
// how it catches up after a slow stretch without spiralling, fast-forward, and the speed figure.
#include <gtest/gtest.h>

#include "video/frame_pacing.h"

namespace {

TEST(FramePacing, WaitsOutTheRestOfEachTwentyMilliseconds) {
    FramePacing p{};
    pacing_start(p, 1000000);
    // Frames that take 5 ms of host time each: 15 ms left to wait after each.
    int64_t now = 1000000;
    for (int i = 0; i < 10; i++) {
        now += 5000;
        const int64_t wait = pacing_after_frame(p, now, false);
        EXPECT_EQ(wait, 15000) << i;
        EXPECT_TRUE(pacing_should_present(p, now));
        now += wait;
    }
}

TEST(FramePacing, CatchesUpAShortDelayThenDropsALongOne) {
    FramePacing p{};
    pacing_start(p, 0);
    // One frame took 50 ms: the next frames run at once, unshown, until the schedule is met.
    int64_t now = 50000;
    EXPECT_EQ(pacing_after_frame(p, now, false), 0);
    EXPECT_FALSE(pacing_should_present(p, now));
    int immediate = 0;
    for (;;) {
        now += 1000;
        const int64_t wait = pacing_after_frame(p, now, false);
        if (wait > 0) break;
        immediate++;
    }
    EXPECT_EQ(immediate, 1); // frames due at 20, 40 ms were late; the one due at 60 ms is not
    EXPECT_TRUE(pacing_should_present(p, now));

    // A stall of two seconds: the schedule restarts from the present instead of running 100
    // frames flat out.
    now += 2000000;
    EXPECT_EQ(pacing_after_frame(p, now, false), 0);
    now += 1000;
    EXPECT_EQ(pacing_after_frame(p, now, false), CONSOLE_FRAME_US - 1000);
}

TEST(FramePacing, FastForwardNeverWaitsAndResumesFromThePresent) {
    FramePacing p{};
    pacing_start(p, 0);
    int64_t now = 0;
    for (int i = 0; i < 100; i++) {
        now += 2000;
        EXPECT_EQ(pacing_after_frame(p, now, true), 0);
    }
    // Released: the next frame is due 20 ms after the last.
    now += 1000;
    EXPECT_EQ(pacing_after_frame(p, now, false), CONSOLE_FRAME_US - 1000);
}

TEST(FramePacing, SpeedFigureAboutOnceASecond) {
    struct Case {
        int64_t frame_us; // host time per frame, unpaced
        int percent;
    };
    const Case cases[] = {{20000, 100}, {2000, 1000}, {40000, 50}, {1000, 2000}};
    for (const Case& c : cases) {
        FramePacing p{};
        pacing_start(p, 0);
        int64_t now = 0;
        int updates = 0;
        for (int64_t t = 0; t < 3 * SPEED_WINDOW_US; t += c.frame_us) {
            now += c.frame_us;
            pacing_after_frame(p, now, true);
            if (pacing_speed_update(p, now)) {
                updates++;
                EXPECT_EQ(p.percent, c.percent) << c.frame_us;
            }
        }
        EXPECT_EQ(updates, 3) << c.frame_us;
    }
}

} // namespace
