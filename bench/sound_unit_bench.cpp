// The sound unit's cost per console frame (400,000 cycles, 20 ms) with all six channels
// playing: the unit alone, in as many batches as the clock hands it, and its share of a whole
// console-mode frame of a program that keeps the six channels playing.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "machine/console_clock.h"
#include "bus/sound_unit.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "tools/v810_asm.h"
#include "machine/machine_run.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "machine/machine.h"

#include <allegro.h>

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
        for (const SoundChannel& c : machine.sound.channel)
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

// Nothing playing (a game without sound, or between its sounds), in 20 batches a frame.
void BM_SoundUnitFrameSilent(benchmark::State& state) {
    sound_reset();
    int16_t out[SOUND_BUFFER_FRAMES * 2];
    for (auto _ : state) {
        for (int32_t b = 0; b < 20; b++)
            sound_run(FRAME_CYCLES / 20);
        benchmark::DoNotOptimize(sound_take(out, SOUND_BUFFER_FRAMES));
    }
}
BENCHMARK(BM_SoundUnitFrameSilent)->Unit(benchmark::kMicrosecond);

// The program: the six channels started as above, then a loop that keeps the processor busy
// with work-RAM traffic and, like a game's sound driver, now and then writes a register (some
// forty times a frame).
std::string six_channel_program() {
    std::ostringstream s;
    s << ".org 0xFFFFFFF0\n jr start\n.org 0x07000000\nstart: ldsr r0, psw\n"
         " li 0x01000000, r20\n li 0x05000000, r21\n";
    auto poke = [&](uint32_t offset, int value) {
        s << " li " << (value & 0xFF) << ", r11\n st.b r11, " << offset << "[r20]\n";
    };
    for (int t = 0; t < 5; t++)
        for (int i = 0; i < 32; i++)
            poke(0x80 * t + 4 * i, (i * (t + 3)) & 63);
    const int frequencies[6] = {1200, 1500, 1700, 2040, 1800, 2047};
    for (int ch = 1; ch <= 6; ch++) {
        const uint32_t base = 0x400 + 0x40 * (ch - 1);
        poke(base + 4, 0xFF);
        poke(base + 8, frequencies[ch - 1] & 0xFF);
        poke(base + 12, frequencies[ch - 1] >> 8);
        poke(base + 16, 0xF0);
        poke(base + 20, ch == 5 ? 0x73 : ch == 6 ? 0x23 : 0x03);
        if (ch <= 5) poke(base + 24, ch - 1);
        if (ch == 5) poke(base + 28, 0x10);
        poke(base, 0x80);
    }
    s << "loop: li 1000, r13\n"
         "work: ld.w 0[r21], r12\n add 1, r12\n st.w r12, 0[r21]\n add -1, r13\n bne work\n"
         " st.b r12, 0x404[r20]\n br loop\n";
    return s.str();
}

bool console_ready = false;
v810::Assembled program;

// The library without a screen and the renderer's bitmaps, once; then a fresh machine with the
// program at its reset, for every run.
bool start_console() {
    if (!console_ready) {
        program = v810::assemble(six_channel_program(), 0x10000);
        if (!program.ok()) {
            fprintf(stderr, "sound_unit_bench: %s\n", program.error.c_str());
            return false;
        }
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
        set_color_depth(8);
        if (create_video_bitmaps() != 1) return false;
        console_ready = true;
    }
    emu_options = default_options();
    machine.mode = MachineMode::Console;
    install_cartridge_image(program.image.data(), static_cast<uint32_t>(program.image.size()));
    console_reset();
    return true;
}

// state.range(0): 1 with the sound unit on the clock, 0 without it.
void BM_ConsoleFrameSixChannels(benchmark::State& state) {
    if (!start_console()) {
        state.SkipWithError("console mode could not start");
        return;
    }
    if (state.range(0) == 0) {
        sound_clock_hook = nullptr;
        sound_write_hook = nullptr;
    }
    int16_t out[SOUND_BUFFER_FRAMES * 2];
    for (int i = 0; i < 5; i++) // past the program's start
        console_run_frame();
    for (auto _ : state) {
        console_run_frame();
        sound_take(out, SOUND_BUFFER_FRAMES);
    }
    int playing = 0;
    for (const SoundChannel& c : machine.sound.channel)
        playing += c.playing;
    if (state.range(0) == 1 && playing != SOUND_CHANNELS) state.SkipWithError("a channel stopped");
}
BENCHMARK(BM_ConsoleFrameSixChannels)
    ->ArgName("sound")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Bitmaps go before the library's exit handler runs.
    destroy_video_bitmaps();
    return 0;
}
