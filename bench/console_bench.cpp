// Console mode without a window: the console's frames (processor on its clock, timer, keypad,
// the VIP's drawing into the frame buffers) and their presentation, on memory bitmaps with a
// memory bitmap standing for the screen.
//
//   console_bench [benchmark flags] [game.vb [-options]]     (default: the demo cartridge)
//
// Figures:
//   x_real_time     console frames emulated per second of the host, against the console's 50
//   core_paced_%    the share of one host core the emulation takes when paced to 50 frames a
//                   second (every frame then shown), from the time one frame takes
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

// Frames run once before anything is timed, to leave the boot screens behind.
constexpr int WARM_UP_FRAMES = 600;
constexpr double CONSOLE_FRAMES_PER_SECOND = 50.0;

BITMAP* memory_screen = nullptr;

bool load_image(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> image;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        image.insert(image.end(), buffer, buffer + n);
    fclose(f);
    if (image.empty() || image.size() > ROM_REGION_SIZE) return false;
    install_cartridge_image(image.data(), static_cast<uint32_t>(image.size()));
    return true;
}

bool start(int argc, char** argv) {
    std::vector<char*> args = {const_cast<char*>("halcot")};
    if (argc > 1) {
        args.insert(args.end(), argv + 1, argv + argc);
    } else {
        args.push_back(const_cast<char*>(HALCOT_DEMO_CART));
    }
    args.push_back(nullptr);
    parse_options(static_cast<int>(args.size()) - 1, args.data());
    emu_options.console = 1;
    if (!load_image(emu_options.rom_path)) {
        fprintf(stderr, "console_bench: cannot read the cartridge %s\n", emu_options.rom_path);
        return false;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
    set_color_depth(8);
    memory_screen = create_bitmap(emu_options.screen_width, emu_options.screen_height);
    screen = memory_screen;
    if (screen == nullptr || create_video_bitmaps() != 1) return false;
    build_palette(21, 42, 63);
    console_reset();
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        console_run_frame();
    return true;
}

void frames(benchmark::State& state, bool present) {
    int64_t n = 0;
    for (auto _ : state) {
        console_run_frame();
        if (present) console_present();
        n++;
    }
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(n) / CONSOLE_FRAMES_PER_SECOND, benchmark::Counter::kIsRate);
    state.counters["core_paced_%"] =
        benchmark::Counter(static_cast<double>(n) / CONSOLE_FRAMES_PER_SECOND / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_console_frames(benchmark::State& state) {
    frames(state, false);
}
void BM_console_frames_presented(benchmark::State& state) {
    frames(state, true);
}
BENCHMARK(BM_console_frames)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_console_frames_presented)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!start(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Bitmaps go before the library's exit handler runs.
    destroy_video_bitmaps();
    screen = nullptr;
    destroy_bitmap(memory_screen);
    return 0;
}
