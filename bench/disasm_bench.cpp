// What recording every executed address ("-disasm") costs the interpreter loop: the same V810
// loop run with the option off and on. The ratio of the two times is the overhead.
#include <benchmark/benchmark.h>

#include "cpu/cpu.h"
#include "frame/cartridge.h"
#include "frame/options.h"
#include "tools/v810_asm.h"
#include "machine/machine.h"

namespace {

// A loop of the instruction kinds a game's inner loops are made of: register and immediate
// arithmetic, shifts, work-RAM loads and stores, a compare and a taken branch.
const char loop_source[] = R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  movhi 0x0500, r0, r6
        movea 0x100, r0, r11
loop:   add 1, r7
        mov r7, r8
        shl 2, r8
        st.w r8, 0[r6]
        ld.w 0[r6], r9
        xor r9, r10
        andi 0xff, r10, r12
        st.h r12, 4[r6]
        ld.h 4[r6], r13
        sub r13, r14
        sar 1, r14
        or r7, r15
        add -1, r11
        bne loop
        movea 0x100, r0, r11
        br loop
)";

constexpr int32_t SLICE = 6000; // the frame loop's larger slice

void run_loop(benchmark::State& state, int disasm) {
    v810::Assembled program = v810::assemble(loop_source, 0x10000);
    if (!program.ok()) {
        state.SkipWithError(program.error.c_str());
        return;
    }
    install_cartridge_image(program.image.data(), static_cast<uint32_t>(program.image.size()));
    emu_options.disasm = disasm;
    for (auto _ : state) {
        cpu_run(SLICE, 1);
        benchmark::DoNotOptimize(machine.cpu.r[7]);
    }
    emu_options.disasm = 0;
    state.SetItemsProcessed(state.iterations() * SLICE);
}

BENCHMARK_CAPTURE(run_loop, disasm_off, 0);
BENCHMARK_CAPTURE(run_loop, disasm_on, 1);

} // namespace

BENCHMARK_MAIN();
