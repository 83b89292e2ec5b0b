// The ESC check's cost per instruction of a polled run (the timer step's is cpu_bench's
// BM_AluLoopTimerOn). Run under a terminal (for example through script) to measure kbhit with a
// real terminal to poll; without one it measures the no-terminal early return.
#include <benchmark/benchmark.h>

#include "platform/console_keys.h"

static void BM_kbhit(benchmark::State& state) {
    // As the processor loop does: a waiting key is read at once.
    for (auto _ : state)
        if (kbhit()) benchmark::DoNotOptimize(getch());
    console_restore();
}
BENCHMARK(BM_kbhit);

BENCHMARK_MAIN();
