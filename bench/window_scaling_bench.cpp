// The cost of showing the screen N times larger, per frame. The scaling step alone on memory
// bitmaps (ours against the library's stretch_blit), then, when DISPLAY is set, the whole copy
// into a real window at 1x, 2x and 4x: its time minus the 1x time is what scaling adds to a frame.
// The argument is the scale; "region" is the 384 x 224 picture, "mode" the whole 640 x 480 screen;
// "console" the copies of console mode's window, which places the picture anywhere.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>

#include "frame/options.h"
#include "video/window_scaling.h"

#include <allegro.h>

namespace {

enum class System { none, memory, window };
System current = System::none;
int window_scale_set = 0;
BITMAP* picture = nullptr;
BITMAP* scaled = nullptr;

void free_bitmaps() {
    release_window_scaling();
    if (picture) destroy_bitmap(picture);
    if (scaled) destroy_bitmap(scaled);
    picture = scaled = nullptr;
}

void leave_system() {
    free_bitmaps();
    if (current != System::none) allegro_exit();
    current = System::none;
    window_scale_set = 0;
}

// The picture to show: the four brightness colours in a pattern, as a game frame would hold.
void make_picture() {
    picture = create_bitmap(640, 480);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            putpixel(picture, x, y, 1 + (x * 7 + y * 3) % 4);
}

bool enter_memory() {
    if (current == System::memory) return true;
    leave_system();
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
    set_color_depth(8);
    make_picture();
    scaled = create_bitmap(4 * 640, 4 * 480);
    current = System::memory;
    return true;
}

// A 640 x 480 mode in a window `scale` times larger; false when it cannot be had here.
bool enter_window(int scale) {
    if (current == System::window && window_scale_set == scale) return true;
    leave_system();
    if (getenv("DISPLAY") == nullptr || allegro_init() != 0) return false;
    current = System::window;
    set_color_depth(8);
    emu_options = default_options();
    emu_options.scale = scale;
    if (!set_scaled_mode(GFX_AUTODETECT_WINDOWED, 640, 480)) return false;
    window_scale_set = scale;
    make_picture();
    return true;
}

void BM_scale_region_memory(benchmark::State& state) {
    if (!enter_memory()) return state.SkipWithError("no graphics library");
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
        scale_pixels(picture, 0, 0, 384, 224, scaled, 0, 0, n);
    state.SetItemsProcessed(state.iterations());
}

void BM_stretch_blit_region_memory(benchmark::State& state) {
    if (!enter_memory()) return state.SkipWithError("no graphics library");
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state)
        stretch_blit(picture, scaled, 0, 0, 384, 224, 0, 0, 384 * n, 224 * n);
    state.SetItemsProcessed(state.iterations());
}

// Console mode's copies onto a screen of memory the picture's size n times: the scaled picture,
// and the interlaced one, whose every row of the screen is widened from an eye on its own.
template <bool INTERLACED> void console_copy_memory(benchmark::State& state) {
    if (!enter_memory()) return state.SkipWithError("no graphics library");
    const int n = static_cast<int>(state.range(0));
    BITMAP* target = create_bitmap(384 * n, 224 * n);
    screen = target;
    for (auto _ : state) {
        if constexpr (INTERLACED)
            copy_interlaced_to_screen(picture, picture, 0, 0, 384, 224, 0, 0, n);
        else
            copy_scaled_to_screen(picture, 0, 0, 384, 224, 0, 0, n);
    }
    screen = nullptr;
    release_window_scaling();
    destroy_bitmap(target);
    state.SetItemsProcessed(state.iterations());
}
void BM_scaled_region_console_memory(benchmark::State& state) {
    console_copy_memory<false>(state);
}
void BM_interlaced_region_console_memory(benchmark::State& state) {
    console_copy_memory<true>(state);
}

void window_copy(benchmark::State& state, int w, int h) {
    const int n = static_cast<int>(state.range(0));
    if (!enter_window(n)) return state.SkipWithError("no display, or a window too large for it");
    copy_to_screen(picture, 0, 0, 0, 0, w, h); // the working bitmap is made once
    for (auto _ : state)
        copy_to_screen(picture, 0, 0, 0, 0, w, h);
    state.SetItemsProcessed(state.iterations());
}

void BM_copy_region_window(benchmark::State& state) {
    window_copy(state, 384, 224);
}
void BM_copy_mode_window(benchmark::State& state) {
    window_copy(state, 640, 480);
}

BENCHMARK(BM_scale_region_memory)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_stretch_blit_region_memory)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scaled_region_console_memory)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_interlaced_region_console_memory)
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_region_window)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_mode_window)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Bitmaps go before the library's exit handler runs.
    leave_system();
    return 0;
}
