// The per-instruction costs outside the interpreter proper: the ESC check and the timer step.
// Run under a terminal (for example through script) to measure kbhit with a real terminal to
// poll; without one it measures the no-terminal early return.
#include <benchmark/benchmark.h>

#include "bus/hw_regs.h"
#include "platform/console_keys.h"

static void BM_kbhit(benchmark::State& state) {
    // As the processor loop does: a waiting key is read at once.
    for (auto _ : state)
        if (kbhit()) benchmark::DoNotOptimize(getch());
    console_restore();
}
BENCHMARK(BM_kbhit);

static void BM_timer_step_enabled(benchmark::State& state) {
    hw_regs_power_on();
    hw_regs.TCR = 0xE1; // enabled, no interrupt: cpu_interrupt is never reached
    for (auto _ : state) {
        timer_step();
        benchmark::DoNotOptimize(hw_regs.TLB);
    }
}
BENCHMARK(BM_timer_step_enabled);

BENCHMARK_MAIN();
