// Whole frames: render_frame (worlds, objects, the stereo presentation and the copy to the
// screen) on a busy and on a typical scene, in each presentation. First on memory bitmaps,
// with a memory bitmap standing for the screen; then, when DISPLAY is set, in a real window.
// The figure to read is items_per_second: frames per second. The scene does not change, so the
// copy to the screen is left out after the first frame, except in the _copied runs.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "video/display.h"
#include "video/presentation.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

enum class System { none, memory, window };
System current = System::none;
BITMAP* memory_screen = nullptr;

void leave_system() {
    destroy_video_bitmaps();
    if (memory_screen) destroy_bitmap(memory_screen);
    memory_screen = nullptr;
    if (current == System::memory) screen = nullptr;
    if (current != System::none) allegro_exit();
    current = System::none;
}

// Brings the library up as asked; false when that is not possible here.
bool enter_system(System wanted) {
    if (current == wanted) return true;
    leave_system();
    if (wanted == System::memory) {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
        set_color_depth(8);
        memory_screen = create_bitmap(640, 480);
        screen = memory_screen;
    } else {
        if (getenv("DISPLAY") == nullptr || allegro_init() != 0) return false;
        set_color_depth(8);
        if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0) != 0) {
            allegro_exit();
            return false;
        }
    }
    current = wanted;
    return create_video_bitmaps() == 1;
}

void poke(uint32_t address, uint16_t value) {
    mem_write_hword(address, value);
}

void world(int n, uint16_t head, int gp) {
    uint32_t base = 0x3D800 + 32 * n;
    poke(base, head);
    poke(base + 2, static_cast<uint16_t>(n * 3)); // GX
    poke(base + 4, static_cast<uint16_t>(gp));
    poke(base + 8, static_cast<uint16_t>(n * 5)); // MX
    poke(base + 14, 383);
    poke(base + 16, 223);
}

// bg_worlds normal worlds over segments 0-1 from world 31 down, then one object world with
// `objects` objects, then End.
void build_scene(int bg_worlds, int objects) {
    static std::vector<uint8_t> image(0x10000, 0);
    install_cartridge_image(image.data(), static_cast<uint32_t>(image.size()));
    emu_options = default_options();
    for (int c = 1; c < 8; c++)
        for (int row = 0; row < 8; row++)
            poke(0x6000 + 16 * c + 2 * row, static_cast<uint16_t>(0x1B1B * c + row * 0x0404));
    for (int s = 0; s < 2; s++)
        for (int cell = 0; cell < 4096; cell++)
            poke(0x20000 + 0x2000 * s + 2 * cell, static_cast<uint16_t>((cell * 7 + s) % 8));
    poke(0x5F824, 32);
    poke(0x5F826, 32);
    poke(0x5F828, 32);
    poke(0x5F860, 0xE4);
    poke(0x5F868, 0xE4);
    int n = 31;
    for (int i = 0; i < bg_worlds; i++, n--)
        world(n, static_cast<uint16_t>(0xC000 | (i & 1)), i % 5 - 2);
    poke(0x3D800 + 32 * n, 0xF000);
    n--;
    if (n >= 0) poke(0x3D800 + 32 * n, 0x0040);
    poke(0x5F84E, static_cast<uint16_t>(objects - 1));
    for (int i = 0; i < objects; i++) {
        uint32_t o = 0x3E000 + 8 * i;
        poke(o, static_cast<uint16_t>((i * 37) % 392 - 8));
        poke(o + 2, static_cast<uint16_t>(0xC000 | (i % 7)));
        poke(o + 4, static_cast<uint16_t>((i * 53) % 232 - 8));
        poke(o + 6, static_cast<uint16_t>(1 + i % 7));
    }
    invalidate_video_caches();
}

// The scene stays, so the screen shows each frame already: `copied` has every frame copied to
// the screen all the same, as a frame whose picture changed is.
void frames(benchmark::State& state, System system, int bg_worlds, int objects,
            bool copied = false) {
    if (!enter_system(system)) {
        state.SkipWithError("no display for this benchmark");
        return;
    }
    build_scene(bg_worlds, objects);
    emu_options.display_mode = static_cast<int>(state.range(0));
    render_frame(0); // the segment bitmaps are drawn once; frames after it use them
    for (auto _ : state) {
        if (copied) presentation_restart();
        render_frame(0);
    }
    state.SetItemsProcessed(state.iterations());
}

// Busy: 31 full-screen BG worlds and a full object world (1024 objects) above them.
void BM_busy_memory(benchmark::State& s) {
    frames(s, System::memory, 31, 1024);
}
// Typical: two BG worlds and an object world of 64 objects.
void BM_typical_memory(benchmark::State& s) {
    frames(s, System::memory, 2, 64);
}
void BM_busy_window(benchmark::State& s) {
    frames(s, System::window, 31, 1024);
}
void BM_typical_window(benchmark::State& s) {
    frames(s, System::window, 2, 64);
}
void BM_typical_window_copied(benchmark::State& s) {
    frames(s, System::window, 2, 64, true);
}

// The argument is the presentation: 0 normal, 1 red_blue, 2 interlace, 3 over_under, 4 side,
// 5 cscope.
BENCHMARK(BM_busy_memory)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typical_memory)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_busy_window)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typical_window)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typical_window_copied)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Bitmaps go before the library's exit handler runs.
    leave_system();
    return 0;
}
