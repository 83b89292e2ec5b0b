// The sound unit's cost per console frame (400,000 cycles, 20 ms) with all six channels
// playing, in as many batches as the clock hands it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "bus/sound_unit.h"

namespace {

constexpr uint32_t SOUND_BASE = 0x01000000;
constexpr int32_t FRAME_CYCLES = 400000;

void reg(int channel, int r, uint8_t value) {
    sound_write(SOUND_BASE + 0x400 + 0x40 * (channel - 1) + 4 * r, value);
}

// Every channel busy: five tones (one high), channel 5 modulated, the noise at its fastest,
// envelopes stepping with repeat.
void start_all_channels() {
    sound_reset();
    for (int t = 0; t < 5; t++)
        for (int i = 0; i < 32; i++)
            sound_write(SOUND_BASE + 0x80 * t + 4 * i, static_cast<uint8_t>((i * (t + 3)) & 63));
    for (int i = 0; i < 32; i++)
        sound_write(SOUND_BASE + 0x280 + 4 * i, static_cast<uint8_t>(i - 16));
    const int frequencies[6] = {1200, 1500, 1700, 2040, 1800, 2047};
    for (int ch = 1; ch <= 6; ch++) {
        reg(ch, 1, 0xFF);
        reg(ch, 2, frequencies[ch - 1] & 0xFF);
        reg(ch, 3, frequencies[ch - 1] >> 8);
        reg(ch, 4, 0xF0);
        reg(ch, 5, ch == 5 ? 0x73 : ch == 6 ? 0x23 : 0x03);
        reg(ch, 6, ch <= 5 ? ch - 1 : 0);
        if (ch == 5) reg(5, 7, 0x10);
        reg(ch, 0, 0x80);
    }
}

void BM_SoundUnitFrame(benchmark::State& state) {
    const int32_t batches = static_cast<int32_t>(state.range(0));
    start_all_channels();
    int16_t out[SOUND_BUFFER_FRAMES * 2];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int32_t b = 0; b < batches; b++)
            sound_run(FRAME_CYCLES / batches);
        benchmark::DoNotOptimize(sound_take(out, SOUND_BUFFER_FRAMES));
        int playing = 0;
        for (const SoundChannel& c : sound_unit.channel)
            playing += c.playing;
        if (playing != SOUND_CHANNELS) state.SkipWithError("a channel stopped");
    }
    // Per cent of the 20 ms a frame lasts in real time.
    const double per_frame =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["percent_of_20ms"] = per_frame / 0.02 * 100;
}
BENCHMARK(BM_SoundUnitFrame)->Arg(1)->Arg(20)->Arg(400)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
