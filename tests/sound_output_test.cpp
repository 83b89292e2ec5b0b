// The queue between the emulated frames and the sound device, against a simulated device whose
// clock runs a little fast or slow: no gaps, no clicks, and a delay that does not grow.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "bus/sound_unit.h"
#include "platform/sound_output.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double EMULATED_RATE = 20e6 / SOUND_SAMPLE_CYCLES;
constexpr double AMPLITUDE = 10000;
constexpr double TONE = 441;
// The largest step between two samples of the tone.
const double MAX_STEP = 2 * PI * TONE / EMULATED_RATE * AMPLITUDE;
// The device's own buffer, two halves of two blocks, as the library's stream has.
constexpr int DEVICE_BLOCKS = 4;

struct Simulation {
    std::vector<int16_t> played; // left channel as the device played it
    int underruns = 0;           // blocks the device reached before they were filled
    int longest_queue = 0;
    std::vector<int> queue_after_frame;
};

// Runs the frames for a number of seconds against a device at rate x the emulated rate.
Simulation simulate(double device_rate, double seconds, int muted_from = -1, int muted_to = -1) {
    Simulation sim;
    playback_queue_reset();
    long produced = 0;
    long filled_blocks = 0;
    const int frames = static_cast<int>(seconds * 50);
    for (int frame = 0; frame < frames; frame++) {
        const bool muted = frame >= muted_from && frame < muted_to;
        // One frame of the console: 20 ms of samples.
        const long due = static_cast<long>((frame + 1) * EMULATED_RATE / 50);
        std::vector<int16_t> chunk;
        for (; produced < due; produced++) {
            const int16_t v = static_cast<int16_t>(
                AMPLITUDE * std::sin(2 * PI * TONE * produced / EMULATED_RATE));
            chunk.push_back(v);
            chunk.push_back(v);
        }
        if (!muted) playback_queue_push(chunk.data(), static_cast<int>(chunk.size() / 2));
        // The device has played this much by the frame's end; it frees a block as it plays it.
        const long device_played =
            static_cast<long>((frame + 1) * 0.02 * EMULATED_RATE * device_rate);
        const long played_blocks = device_played / PLAYBACK_BLOCK_FRAMES;
        if (frame > 50 && played_blocks > filled_blocks) sim.underruns++;
        if (played_blocks > filled_blocks) filled_blocks = played_blocks; // it played old data
        while (filled_blocks < played_blocks + DEVICE_BLOCKS &&
               (muted || playback_queue_should_fill())) {
            int16_t block[PLAYBACK_BLOCK_FRAMES * 2];
            playback_queue_pull(block, PLAYBACK_BLOCK_FRAMES, muted);
            for (int i = 0; i < PLAYBACK_BLOCK_FRAMES; i++)
                sim.played.push_back(block[2 * i]);
            filled_blocks++;
        }
        playback_queue_settle(filled_blocks < played_blocks + DEVICE_BLOCKS);
        sim.queue_after_frame.push_back(playback_queue_length());
        if (playback_queue_length() > sim.longest_queue)
            sim.longest_queue = playback_queue_length();
    }
    return sim;
}

int largest_step(const std::vector<int16_t>& s, size_t from) {
    int largest = 0;
    for (size_t i = from + 1; i < s.size(); i++)
        largest = std::max(largest, std::abs(s[i] - s[i - 1]));
    return largest;
}

double crossing_rate(const std::vector<int16_t>& s, size_t from) {
    size_t count = 0, first = 0, last = 0;
    for (size_t i = from + 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count++ == 0) first = i;
            last = i;
        }
    }
    return (count - 1) * EMULATED_RATE / double(last - first);
}

TEST(PlaybackQueue, AbsorbsDriftWithoutGapsClicksOrGrowingDelay) {
    for (double rate : {1.0, 1.003, 0.997, 1.0001}) {
        SCOPED_TRACE("device at " + std::to_string(rate));
        Simulation sim = simulate(rate, 120);
        EXPECT_EQ(sim.underruns, 0);
        // The queue neither grows nor is cut back: the delay stays short.
        EXPECT_LT(sim.longest_queue, PLAYBACK_MAX_FRAMES);
        double late = 0;
        for (size_t i = sim.queue_after_frame.size() - 500; i < sim.queue_after_frame.size(); i++)
            late += sim.queue_after_frame[i];
        late /= 500;
        EXPECT_LT(late, PLAYBACK_TARGET_FRAMES + PLAYBACK_BLOCK_FRAMES);
        // A smooth tone stays smooth: nothing dropped or repeated.
        EXPECT_LT(largest_step(sim.played, 2000), MAX_STEP * 1.02);
        // The pitch moves by the correction only.
        EXPECT_NEAR(crossing_rate(sim.played, 2000), TONE / rate, TONE * 0.0055);
    }
}

TEST(PlaybackQueue, AnEmulationBehindRealTimeFadesRatherThanReplayingOldSound) {
    // The device plays 10 % faster than the frames come: more than the rate correction covers.
    Simulation sim = simulate(1.1, 20);
    EXPECT_EQ(sim.underruns, 0) << "the device played a block it was not given";
    EXPECT_LT(largest_step(sim.played, 2000), MAX_STEP * 1.02);
    EXPECT_LT(sim.longest_queue, PLAYBACK_MAX_FRAMES);
}

TEST(PlaybackQueue, MutingFadesOutAndBackInWithoutAClick) {
    Simulation sim = simulate(1.0, 6, 100, 150); // muted from 2 s to 3 s
    EXPECT_LT(largest_step(sim.played, 2000), MAX_STEP * 1.02);
    // Silence in the middle of the muted second.
    const size_t middle = static_cast<size_t>(2.5 * EMULATED_RATE);
    for (size_t i = middle; i < middle + 4000; i++)
        ASSERT_EQ(sim.played[i], 0) << i;
    // Sound again at the end.
    int loudest = 0;
    for (size_t i = sim.played.size() - 4000; i < sim.played.size(); i++)
        loudest = std::max(loudest, std::abs(sim.played[i]));
    EXPECT_GT(loudest, AMPLITUDE * 0.95);
}

TEST(PlaybackQueue, AStalledDeviceCostsOneJumpNotAGrowingDelay) {
    playback_queue_reset();
    std::vector<int16_t> chunk(834 * 2, 100);
    for (int i = 0; i < 50; i++) // a second of frames with no block taken
        playback_queue_push(chunk.data(), 834);
    EXPECT_LE(playback_queue_length(), PLAYBACK_MAX_FRAMES);
}

} // namespace
