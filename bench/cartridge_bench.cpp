// A whole cartridge run without a window: the frame loop's passes (processor stretches, the
// keypad and VIP interrupts, the drawn frames and their presentation) on memory bitmaps, with a
// memory bitmap standing for the screen.
//
//   cartridge_bench [benchmark flags] [game.vb [-options]]     (default: the demo cartridge)
//
// The options are the emulator's own ("-dspmode red_blue", "-frmskp 2", ...). Figures:
//   cpu_instr/s       instructions per second inside cpu_run alone
//   drawn/s           frames drawn into the eye bitmaps per second of the whole run
//   presented/s       frames copied to the screen per second (at most one per refresh, or every
//                     frame drawn in the _every_frame runs, as the loop once did)
//   redraws/frame     BG map segments redrawn into their caches per frame drawn
//
// With -console among the options it runs console mode's frames instead (the processor on the
// console's clock, the VIP drawing into the frame buffers, each frame shown or not):
//   x_real_time       console frames emulated per second of the host, against the console's 50
//   core_paced_%      the share of one host core the emulation takes when paced to 50 frames a
//                     second, from the time one frame takes
//   runs/frame        processor runs a frame, and why they ended: at the VIP's, the timer's and
//                     the keypad's moments (vip_ends, timer_ends, keypad_ends), at the frame's
//                     end, at HALT, when an interrupt line rose or with one standing, or sooner
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cpu/cpu.h"
#include "machine/machine.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "machine/console_clock.h"
#include "machine/machine_run.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/frame_loop.h"
#include "video/presentation.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

// The default mode's runs start after the game's own start-up, run once before anything is
// timed: the instructions main runs before the display comes up, then passes enough to leave the
// boot screens behind.
constexpr int32_t STARTUP_INSTRUCTIONS = 0x20000;
constexpr int WARM_UP_PASSES = 600;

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
    machine.mode = emu_options.console ? MachineMode::Console : MachineMode::Counted;
    if (!load_image(emu_options.rom_path)) {
        fprintf(stderr, "cartridge_bench: cannot read the cartridge %s\n", emu_options.rom_path);
        return false;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return false;
    set_color_depth(8);
    memory_screen = create_bitmap(emu_options.screen_width, emu_options.screen_height);
    screen = memory_screen;
    if (screen == nullptr || create_video_bitmaps() != 1) return false;
    build_palette(21, 42, 63);
    cpu_reset();
    // Console mode measures from power-on: each benchmark powers the console on itself.
    if (console_mode()) return true;
    cpu_run(STARTUP_INSTRUCTIONS, 1);
    frame_loop_begin();
    for (int i = 0; i < WARM_UP_PASSES; i++)
        frame_loop_pass();
    return true;
}

// Runs passes as the frame loop does; the game goes on from where the last run left it.
void passes(benchmark::State& state, int64_t interval_us) {
    present_interval_us = interval_us;
    const CountedRunStats stats = counted_run_stats;
    const uint64_t drawn = frames_drawn, presented = frames_presented;
    const int redraws = segment_redraws;
    for (auto _ : state)
        frame_loop_pass();
    const double instructions =
        static_cast<double>(counted_run_stats.instructions - stats.instructions);
    const double cpu_seconds =
        static_cast<double>(counted_run_stats.cpu_nanoseconds - stats.cpu_nanoseconds) * 1e-9;
    if (cpu_seconds > 0) state.counters["cpu_instr/s"] = instructions / cpu_seconds;
    state.counters["drawn/s"] =
        benchmark::Counter(static_cast<double>(frames_drawn - drawn), benchmark::Counter::kIsRate);
    state.counters["presented/s"] = benchmark::Counter(
        static_cast<double>(frames_presented - presented), benchmark::Counter::kIsRate);
    if (frames_drawn > drawn)
        state.counters["redraws/frame"] = static_cast<double>(segment_redraws - redraws) /
                                          static_cast<double>(frames_drawn - drawn);
    present_interval_us = 1000000 / 60;
}

void BM_passes(benchmark::State& state) {
    passes(state, 1000000 / 60);
}
void BM_passes_every_frame(benchmark::State& state) {
    passes(state, 0);
}

constexpr double CONSOLE_FRAMES_PER_SECOND = 50.0;
// The cartridge's first minute from power-on: a game left running longer may end in a state of
// its own (an error screen, an idle loop) that says nothing of the usual load.
constexpr int CONSOLE_FRAMES_MEASURED = 3000;

void console_frames(benchmark::State& state, bool present) {
    // A real power-on: the processor, the memories and the hardware as the console starts them.
    // Resetting the hardware alone would leave the program where the last run left it, waiting
    // for what the fresh hardware will never send.
    machine_reset();
    console_reset();
    const RunEnds ends = run_ends;
    int64_t n = 0;
    for (auto _ : state) {
        console_run_frame();
        if (present) console_present();
        n++;
    }
    const auto per_frame = [n](uint64_t now, uint64_t before) {
        return n > 0 ? static_cast<double>(now - before) / static_cast<double>(n) : 0.0;
    };
    state.counters["runs/frame"] = per_frame(run_ends.runs, ends.runs);
    state.counters["vip_ends"] = per_frame(run_ends.at_event[EVENT_VIP], ends.at_event[EVENT_VIP]);
    state.counters["timer_ends"] =
        per_frame(run_ends.at_event[EVENT_TIMER], ends.at_event[EVENT_TIMER]);
    state.counters["keypad_ends"] =
        per_frame(run_ends.at_event[EVENT_KEYPAD], ends.at_event[EVENT_KEYPAD]);
    state.counters["frame_ends"] = per_frame(run_ends.at_target, ends.at_target);
    state.counters["halt_ends"] = per_frame(run_ends.halt, ends.halt);
    state.counters["line_rose"] = per_frame(run_ends.line_rose, ends.line_rose);
    state.counters["line_standing"] = per_frame(run_ends.line_standing, ends.line_standing);
    state.counters["sooner"] = per_frame(run_ends.sooner, ends.sooner);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(n) / CONSOLE_FRAMES_PER_SECOND, benchmark::Counter::kIsRate);
    state.counters["core_paced_%"] =
        benchmark::Counter(static_cast<double>(n) / CONSOLE_FRAMES_PER_SECOND / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_console_frames(benchmark::State& state) {
    console_frames(state, false);
}
void BM_console_frames_presented(benchmark::State& state) {
    console_frames(state, true);
}

void register_benchmarks() {
    using Bench = void (*)(benchmark::State&);
    struct Named {
        const char* name;
        Bench run;
    };
    const Named frame_loop[] = {{"BM_passes", BM_passes},
                                {"BM_passes_every_frame", BM_passes_every_frame}};
    const Named console[] = {{"BM_console_frames", BM_console_frames},
                             {"BM_console_frames_presented", BM_console_frames_presented}};
    if (console_mode()) {
        for (const Named& b : console)
            benchmark::RegisterBenchmark(b.name, b.run)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(CONSOLE_FRAMES_MEASURED)
                ->UseRealTime();
        return;
    }
    for (const Named& b : frame_loop)
        benchmark::RegisterBenchmark(b.name, b.run)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0)
            ->UseRealTime();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!start(argc, argv)) return 1;
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Bitmaps go before the library's exit handler runs.
    destroy_video_bitmaps();
    screen = nullptr;
    destroy_bitmap(memory_screen);
    return 0;
}
