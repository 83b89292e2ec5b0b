// The one machine reset: each part resets its own state, in the order of the machine's layers.
#include "machine/machine.h"

#include "video/renderer.h"

Machine machine;

void machine_reset() {
    machine.cpu = CpuState{};
    cpu_reset();
    cpu_trace_reset();
    memory_map_clear();
    vip_regs_reset();
    hw_regs_power_on();
    // Console mode's clock and the hardware on it; console_reset starts them for a run.
    console_clock_reset();
    machine.cpu.interrupt_lines = 0;
    machine.cpu.halted = 0;
    machine.timer = ConsoleTimer{};
    machine.keypad = KeypadHardware{};
    machine.vip_frame = VipFrame{};
    sound_reset();
    // Console mode installs the sound unit on the clock; without it sound memory is storage.
    sound_clock_hook = nullptr;
    sound_write_hook = nullptr;
    renderer_reset();
    machine.frame_loop = FrameLoopState{1, 0};
    machine.frame_number = 0;
}
