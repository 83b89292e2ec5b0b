// What scripted runs and the state keys cost.
//
//   scripted_run_bench [benchmark flags]
//
// Figures:
//   Headless/<cartridge>/<mode>   the real program, -headless -frames 3000, as a process;
//                                 x_real_time is 60 s of console time (3000 display frames of
//                                 20 ms) over the host's time; in the default mode, where a
//                                 frame is a frame-loop pass, frames/s alone
//   TakeState                     one machine_save_state in console mode (us)
//   RewindRing                    one state taken into the rewind ring (saved and compressed);
//                                 core_paced_% is the share of a host core the ring takes while
//                                 paced (a state every 10 frames of 20 ms); ring_MiB is the
//                                 memory of a full ring of these states
// The capitan cartridge is run when it is beside the source tree, and skipped otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/cartridge.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"
#include "video/renderer.h"
#include "video/state_keys.h"

namespace {

const std::string capitan = HALCOT_SOURCE_DIR "/../shared/roms/capitan-sevilla-3d.vb";

bool exists(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f != nullptr) fclose(f);
    return f != nullptr;
}

void headless(benchmark::State& state, const std::string& cartridge, bool console) {
    if (!exists(cartridge)) {
        state.SkipWithError("no such cartridge");
        return;
    }
    const std::string command = std::string("cd /tmp && env -u DISPLAY '") + HALCOT_BINARY + "' '" +
                                cartridge + "' -headless -frames 3000 -stdout" +
                                (console ? " -console" : "") + " >/dev/null";
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (system(command.c_str()) != 0) {
            state.SkipWithError("the run failed");
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["frames/s"] = 3000 / per_run;
    if (console) state.counters["x_real_time"] = 60 / per_run;
}

BENCHMARK_CAPTURE(headless, demo / console, std::string(HALCOT_DEMO_CART), true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(headless, demo / default, std::string(HALCOT_DEMO_CART), false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(headless, capitan / console, capitan, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(headless, capitan / default, capitan, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The cartridge in console mode, 300 frames in.
bool under_way(const std::string& cartridge) {
    static RendererMemory memory;
    FILE* f = fopen(cartridge.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> image(ROM_REGION_SIZE);
    image.resize(fread(image.data(), 1, image.size(), f));
    fclose(f);
    machine.mode = MachineMode::Console;
    install_cartridge_image(image.data(), static_cast<uint32_t>(image.size()));
    renderer_set_surfaces(allocate_renderer_memory(memory));
    console_reset();
    for (int i = 0; i < 300; i++)
        console_run_frame();
    return true;
}

void TakeState(benchmark::State& state, const std::string& cartridge) {
    if (!under_way(cartridge)) {
        state.SkipWithError("no such cartridge");
        return;
    }
    std::vector<uint8_t> bytes(machine_state_size());
    for (auto _ : state)
        benchmark::DoNotOptimize(machine_save_state(bytes.data(), bytes.size()));
    state.counters["state_KiB"] = static_cast<double>(bytes.size()) / 1024;
}
BENCHMARK_CAPTURE(TakeState, demo, std::string(HALCOT_DEMO_CART))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TakeState, capitan, capitan)->Unit(benchmark::kMicrosecond);

void RewindRing(benchmark::State& state, const std::string& cartridge) {
    if (!under_way(cartridge)) {
        state.SkipWithError("no such cartridge");
        return;
    }
    rewind_ring_clear();
    double seconds = 0;
    int64_t takes = 0;
    for (auto _ : state) {
        // A frame on, then the state of it: only the take is timed.
        state.PauseTiming();
        for (int i = 0; i < REWIND_INTERVAL; i++)
            console_run_frame();
        machine.frame_number -= machine.frame_number % REWIND_INTERVAL;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        rewind_ring_take();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        takes += 1;
    }
    const double per_take = seconds / static_cast<double>(takes);
    state.counters["take_us"] = per_take * 1e6;
    state.counters["core_paced_%"] = 100 * per_take / (REWIND_INTERVAL * 0.020);
    state.counters["ring_MiB"] = static_cast<double>(rewind_ring_bytes()) /
                                 static_cast<double>(rewind_ring_count()) * REWIND_STATES /
                                 (1024 * 1024);
}
BENCHMARK_CAPTURE(RewindRing, demo, std::string(HALCOT_DEMO_CART))
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(RewindRing, capitan, capitan)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
