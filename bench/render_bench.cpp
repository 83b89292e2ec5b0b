// Frames per second of a frame drawn and composed on memory bitmaps (render_eyes, then
// compose_presentation; the copy to the screen is left out): a busy scene
// (31 full-screen normal worlds over all 14 map segments and an object world of 1024 objects) and
// a typical one (two BG worlds and one object world of 64 objects), in the single picture, the
// red/blue mix and over/under, with the segment caches warm and with every segment redrawn each
// frame. Also one eye picture stored into a frame buffer and loaded back, as console mode does
// with every frame.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "video/display.h"
#include "video/frame_buffers.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

void poke(uint32_t offset, uint16_t value) {
    memcpy(vram.buffer + offset, &value, sizeof value);
}

void put_world(int n, uint16_t h0, int gx, int gy, int mx, int my, int w, int h) {
    const uint32_t e = WORLD_TABLE_BASE + 32 * n;
    const uint16_t fields[] = {h0,
                               static_cast<uint16_t>(gx),
                               2,
                               static_cast<uint16_t>(gy),
                               static_cast<uint16_t>(mx),
                               1,
                               static_cast<uint16_t>(my),
                               static_cast<uint16_t>(w - 1),
                               static_cast<uint16_t>(h - 1)};
    for (int i = 0; i < 9; i++)
        poke(e + 2 * i, fields[i]);
}
constexpr uint16_t SHOWN = 0xC000; // Lon and Ron
constexpr uint16_t OBJECT_WORLD = 0x3000;
constexpr uint16_t END = 0x0040;

// Characters, map cells and objects of random content, as a game's busy screen would hold.
void fill_scene(int objects) {
    static bool started = false;
    if (!started) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        set_color_depth(8);
        create_video_bitmaps();
        started = true;
    }
    std::vector<uint8_t> image(0x1000);
    install_cartridge_image(image.data(), static_cast<uint32_t>(image.size()));
    emu_options = default_options();
    std::mt19937 rng(7);
    for (uint32_t chr : CHR_SEGMENT_BASE)
        for (uint32_t a = 0; a < 0x2000; a++)
            vram.buffer[chr + a] = static_cast<uint8_t>(rng());
    for (uint32_t k = 0; k < 14 * 4096; k++)
        poke(BG_MAP_BASE + 2 * k, static_cast<uint16_t>(rng() & 0xF7FF));
    for (int i = 0; i < objects; i++) {
        const uint32_t e = OBJECT_TABLE_BASE + 8 * i;
        poke(e, static_cast<uint16_t>(rng() % 400));
        poke(e + 2, static_cast<uint16_t>(0xC000 | (rng() % 8)));
        poke(e + 4, static_cast<uint16_t>(rng() % 230));
        poke(e + 6, static_cast<uint16_t>(rng() & 0xF7FF));
    }
    for (int p = 0; p < 4; p++) {
        machine.vip_regs.GPLT[p] = 0xE4;
        machine.vip_regs.JPLT[p] = 0xE4;
    }
    machine.vip_regs.SPT[3] = static_cast<uint16_t>(objects > 0 ? objects - 1 : 0);
    invalidate_video_caches();
}

void busy_scene() {
    fill_scene(OBJECT_COUNT);
    for (int n = 31; n >= 1; n--)
        put_world(n, static_cast<uint16_t>(SHOWN | (n % 14)), 0, 0, n * 7, n * 3, 384, 224);
    put_world(0, SHOWN | OBJECT_WORLD, 0, 0, 0, 0, 1, 1);
}

void typical_scene() {
    fill_scene(64);
    put_world(31, SHOWN | 0, 0, 0, 0, 0, 384, 224);
    put_world(30, SHOWN | 1, 64, 160, 0, 0, 256, 64);
    put_world(29, SHOWN | OBJECT_WORLD, 0, 0, 0, 0, 1, 1);
    put_world(28, END, 0, 0, 0, 0, 1, 1);
}

// range(0): display mode (0 single picture, 1 red/blue, 3 over/under); range(1): 1 when every
// segment is made stale before each frame, as a character or GPLT store would.
void run_frames(benchmark::State& state, void (*scene)()) {
    scene();
    emu_options.display_mode = static_cast<int>(state.range(0));
    const bool redraw = state.range(1) != 0;
    auto frame = [] {
        render_eyes(0, emu_options.display_mode != 0, 0);
        destroy_bitmap(compose_presentation());
        live_palettes = 0;
    };
    frame();
    const int redraws_before = segment_redraws;
    for (auto _ : state) {
        if (redraw)
            for (int& flag : bgmap_dirty)
                flag = 1;
        frame();
        benchmark::DoNotOptimize(left_eye_bitmap->line[100][100]);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["segments/frame"] = static_cast<double>(segment_redraws - redraws_before) /
                                       static_cast<double>(state.iterations());
}

void BM_busy_scene(benchmark::State& state) {
    run_frames(state, busy_scene);
}
void BM_typical_scene(benchmark::State& state) {
    run_frames(state, typical_scene);
}

// An eye picture of random colours 1-4, as the renderer leaves it.
const Surface& random_eye() {
    typical_scene();
    const Surface& eye = renderer_surfaces().left_eye;
    std::mt19937 rng(11);
    for (int y = 0; y < eye.height; y++)
        for (int x = 0; x < eye.width; x++)
            eye.row(y)[x] = static_cast<uint8_t>(1 + rng() % 4);
    return eye;
}

void BM_store_frame_buffer(benchmark::State& state) {
    const Surface& eye = random_eye();
    for (auto _ : state) {
        store_frame_buffer(eye, 0);
        benchmark::DoNotOptimize(vram.buffer[100]);
    }
    state.counters["eyes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_load_frame_buffer(benchmark::State& state) {
    const Surface& eye = random_eye();
    store_frame_buffer(eye, 0);
    store_frame_buffer(eye, 1);
    int buffer = 0;
    for (auto _ : state) {
        // Each buffer in turn, so that the surface never holds the one loaded already.
        load_frame_buffer(buffer, eye);
        buffer ^= 1;
        benchmark::DoNotOptimize(eye.row(100)[100]);
    }
    state.counters["eyes/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_store_frame_buffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_load_frame_buffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_busy_scene)->ArgsProduct({{0, 1, 3}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typical_scene)->ArgsProduct({{0, 1, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The library's exit handler runs before static destructors: free the bitmaps first.
    destroy_video_bitmaps();
    return 0;
}
