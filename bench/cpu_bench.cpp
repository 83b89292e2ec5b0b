// Interpreter speed: V810 programs run by the real cpu_run, each beside the same computation
// written in C++, so the figures read as emulated instructions per second and as a slowdown.
// The Console forms run the same programs on the console's clock (cpu_run_console), up to the
// HALT that ends them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "frame/cartridge.h"
#include "tools/v810_asm.h"
#include "machine/console_clock.h"
#include "machine/host.h"
#include "machine/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Loop iterations per timed run; every program's loop body has a fixed instruction count.
constexpr uint32_t ITERATIONS = 100000;

bool install(const char* source) {
    v810::Assembled program = v810::assemble(source, 0x10000);
    if (!program.ok()) {
        fprintf(stderr, "cpu_bench: %s\n", program.error.c_str());
        return false;
    }
    install_cartridge_image(program.image.data(), static_cast<uint32_t>(program.image.size()));
    machine.cpu.sysreg[SR_PSW] = 0;
    return true;
}

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Runs the emulated program and the native one in turns; the native run is excluded from the
// benchmark's own timing and timed apart, then both rates are reported.
// How the emulated run goes: counted, counted with the stop check asked (as the monitor's
// trace runs), or on the console's clock until the program halts.
enum RunKind { COUNTED, STOP_CHECKED, CONSOLE };

int never_stop() {
    return 0;
}

void run_emulated(int32_t instructions, RunKind kind) {
    if (kind != CONSOLE) {
        int (*const before)() = machine_host.stop_requested;
        machine_host.stop_requested = never_stop;
        cpu_run(instructions, kind == COUNTED ? 1 : 0);
        machine_host.stop_requested = before;
        return;
    }
    machine.mode = MachineMode::Console;
    machine.cpu.halted = 0;
    machine.cpu.interrupt_lines = 0;
    machine.clock.now = 0;
    machine.clock.deadline = NEVER;
    cpu_run_console();
    machine.mode = MachineMode::Counted;
}

template <typename Prepare, typename Native, typename Check>
void run_pair(benchmark::State& state, const char* source, uint32_t body_length, Prepare prepare,
              Native native, Check check, RunKind kind = COUNTED) {
    if (!install(source)) {
        state.SkipWithError("the program does not assemble");
        return;
    }
    const int32_t instructions = static_cast<int32_t>(ITERATIONS * body_length);
    double emulated_time = 0, native_time = 0;
    for (auto _ : state) {
        prepare();
        const Clock::time_point t0 = Clock::now();
        run_emulated(instructions, kind);
        const Clock::time_point t1 = Clock::now();
        state.PauseTiming();
        const Clock::time_point t2 = Clock::now();
        native();
        const Clock::time_point t3 = Clock::now();
        emulated_time += seconds(t0, t1);
        native_time += seconds(t2, t3);
        if (!check()) {
            state.SkipWithError("the emulated program disagrees with the native computation");
            break;
        }
        state.ResumeTiming();
    }
    const double total =
        static_cast<double>(instructions) * static_cast<double>(state.iterations());
    state.counters["instr/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    if (native_time > 0 && emulated_time > 0) {
        state.counters["native_instr/s"] = total / native_time;
        state.counters["slowdown"] = emulated_time / native_time;
    }
}

// ---- ALU and branch loop --------------------------------------------------------------------

const char alu_source[] = R"(
loop:   add r5, r6          ; acc += i
        mov r6, r7
        shl 3, r7
        xor r7, r6          ; acc ^= acc << 3
        mov r6, r7
        shr 5, r7
        add r7, r6          ; acc += acc >> 5
        add -1, r5
        bne loop
        halt
)";

uint32_t native_acc;

[[gnu::noinline]] uint32_t alu_native(uint32_t count) {
    uint32_t acc = 0;
    for (uint32_t i = count; i != 0; i--) {
        acc += i;
        acc ^= acc << 3;
        acc += acc >> 5;
        benchmark::DoNotOptimize(acc); // keeps it a loop of steps, as the program is
    }
    return acc;
}

void alu_loop(benchmark::State& state, RunKind kind) {
    run_pair(
        state, alu_source, 9,
        [] {
            machine.cpu.pc = v810::IMAGE_START;
            machine.cpu.r[5] = ITERATIONS;
            machine.cpu.r[6] = 0;
        },
        [] { native_acc = alu_native(ITERATIONS); },
        [] { return machine.cpu.r[6] == native_acc && machine.cpu.r[5] == 0; }, kind);
}
void BM_AluLoop(benchmark::State& state) {
    alu_loop(state, COUNTED);
}
BENCHMARK(BM_AluLoop)->Unit(benchmark::kMillisecond);
// The monitor's "t" runs so, asking the stop check.
void BM_AluLoopStopChecked(benchmark::State& state) {
    alu_loop(state, STOP_CHECKED);
}
BENCHMARK(BM_AluLoopStopChecked)->Unit(benchmark::kMillisecond);
void BM_AluLoopConsole(benchmark::State& state) {
    alu_loop(state, CONSOLE);
}
BENCHMARK(BM_AluLoopConsole)->Unit(benchmark::kMillisecond);

// The same loop with the hardware timer counting (its interrupt off), as games run it.
void BM_AluLoopTimerOn(benchmark::State& state) {
    run_pair(
        state, alu_source, 9,
        [] {
            machine.cpu.pc = v810::IMAGE_START;
            machine.cpu.r[5] = ITERATIONS;
            machine.cpu.r[6] = 0;
            machine.hw_regs.TCR = 0xE1;
        },
        [] { native_acc = alu_native(ITERATIONS); },
        [] { return machine.cpu.r[6] == native_acc && machine.cpu.r[5] == 0; });
    machine.hw_regs.TCR = 0xE4;
}
BENCHMARK(BM_AluLoopTimerOn)->Unit(benchmark::kMillisecond);

// ---- Load/store loop through the bus into work RAM ------------------------------------------

const char memory_source[] = R"(
loop:   ld.w 0[r10], r6
        ld.w 4[r10], r7
        add r6, r7
        add r5, r7
        st.w r7, 8[r10]
        ld.h 2[r10], r8
        st.h r8, 12[r10]
        ld.b 5[r10], r9
        st.b r9, 14[r10]
        addi 16, r10, r10
        add -1, r5
        bne loop
        halt
)";

// The same work on a plain 64 KB array, addresses folded like the work-RAM mirror.
uint8_t native_ram[0x10000];
uint32_t native_r7, native_r8, native_r9;

template <typename T> T ram_load(uint32_t a) {
    T v;
    memcpy(&v, native_ram + (a & 0xFFFF), sizeof v);
    return v;
}
template <typename T> void ram_store(uint32_t a, T v) {
    memcpy(native_ram + (a & 0xFFFF), &v, sizeof v);
}

[[gnu::noinline]] void memory_native(uint32_t count) {
    uint32_t p = 0x05000000, r7 = 0, r8 = 0, r9 = 0;
    for (uint32_t i = count; i != 0; i--) {
        const uint32_t r6 = ram_load<uint32_t>(p);
        r7 = ram_load<uint32_t>(p + 4) + r6 + i;
        ram_store<uint32_t>(p + 8, r7);
        r8 = static_cast<uint32_t>(static_cast<int16_t>(ram_load<uint16_t>(p + 2)));
        ram_store<uint16_t>(p + 12, static_cast<uint16_t>(r8));
        r9 = static_cast<uint32_t>(static_cast<int8_t>(ram_load<uint8_t>(p + 5)));
        ram_store<uint8_t>(p + 14, static_cast<uint8_t>(r9));
        p += 16;
        benchmark::DoNotOptimize(p);
    }
    native_r7 = r7;
    native_r8 = r8;
    native_r9 = r9;
}

void load_store_loop(benchmark::State& state, RunKind kind) {
    run_pair(
        state, memory_source, 12,
        [] {
            machine.cpu.pc = v810::IMAGE_START;
            machine.cpu.r[5] = ITERATIONS;
            machine.cpu.r[10] = 0x05000000;
            memset(vb_ram.buffer, 0, 0x10000);
        },
        [] {
            memset(native_ram, 0, sizeof native_ram);
            memory_native(ITERATIONS);
        },
        [] {
            return machine.cpu.r[7] == native_r7 && machine.cpu.r[8] == native_r8 &&
                   machine.cpu.r[9] == native_r9 &&
                   memcmp(vb_ram.buffer, native_ram, sizeof native_ram) == 0;
        },
        kind);
}
void BM_LoadStoreLoop(benchmark::State& state) {
    load_store_loop(state, COUNTED);
}
BENCHMARK(BM_LoadStoreLoop)->Unit(benchmark::kMillisecond);
void BM_LoadStoreLoopConsole(benchmark::State& state) {
    load_store_loop(state, CONSOLE);
}
BENCHMARK(BM_LoadStoreLoopConsole)->Unit(benchmark::kMillisecond);

// ---- Calls: JAL to a routine that returns with JMP, plus a store -----------------------------

const char call_source[] = R"(
loop:   jal step
        add -1, r5
        bne loop
        halt
step:   add r5, r6
        mov r6, r7
        shl 2, r7
        xor r7, r6
        st.w r6, 0[r10]
        jmp [r31]
)";

uint32_t native_call_acc;

[[gnu::noinline]] uint32_t call_step(uint32_t acc, uint32_t i, uint32_t* cell) {
    acc += i;
    acc ^= acc << 2;
    *cell = acc;
    return acc;
}

[[gnu::noinline]] uint32_t call_native(uint32_t count) {
    uint32_t acc = 0, cell = 0;
    for (uint32_t i = count; i != 0; i--) {
        acc = call_step(acc, i, &cell);
        benchmark::DoNotOptimize(cell);
    }
    return acc;
}

void call_mix(benchmark::State& state, RunKind kind) {
    run_pair(
        state, call_source, 9,
        [] {
            machine.cpu.pc = v810::IMAGE_START;
            machine.cpu.r[5] = ITERATIONS;
            machine.cpu.r[6] = 0;
            machine.cpu.r[10] = 0x05000100;
        },
        [] { native_call_acc = call_native(ITERATIONS); },
        [] {
            return machine.cpu.r[6] == native_call_acc &&
                   mem_read_word(0x05000100) == native_call_acc;
        },
        kind);
}
void BM_CallMix(benchmark::State& state) {
    call_mix(state, COUNTED);
}
BENCHMARK(BM_CallMix)->Unit(benchmark::kMillisecond);
void BM_CallMixConsole(benchmark::State& state) {
    call_mix(state, CONSOLE);
}
BENCHMARK(BM_CallMixConsole)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
