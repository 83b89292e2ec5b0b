// Running the machine a frame at a time, in either mode, without a window: what every front end
// (the window, headless runs, the benchmarks) calls.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Console mode. Puts the console's clock and hardware at their reset state, at cycle 0, with the
// VIP drawing through the renderer into video memory.
void console_reset();
// Wires the clock to the sound unit and the VIP to the renderer, as console mode runs them; also
// what a loaded state needs.
void console_wire();
// Runs the console up to the end of the present display frame and hands its sound to the host.
// CPU_INVALID_PC when the program counter left the image.
CpuStop console_run_frame();
// Console mode, one step at a time (the monitor): takes a standing interrupt the processor
// accepts now; true when one was entered.
bool console_enter_interrupt();
// Console mode: one instruction on the clock, with the interrupt it may enter first and the
// events that come due; a halted processor waits until the next event instead.
CpuStop console_step();

// The default mode. One step of the frame loop: the first stretch of the processor, the keypad
// interrupt, the drawing-status toggle with the VIP interrupt and the second stretch. Returns
// CPU_INVALID_PC at once when the program counter left the image. The front end runs its group
// of steps and then draws the frame when XPCTRL bit 1 asks for one.
CpuStop counted_step();

// What the default mode's steps have run since start: the figures a run's speed is read from.
struct CountedRunStats {
    uint64_t instructions;    // asked of cpu_run
    uint64_t cpu_nanoseconds; // spent inside cpu_run
};
extern CountedRunStats counted_run_stats;
