// The one machine reset: each part resets its own state, in the order of the machine's layers.
#include "frame/machine.h"

#include "bus/console_clock.h"
#include "bus/console_timer.h"
#include "bus/hw_regs.h"
#include "bus/keypad_hardware.h"
#include "bus/memory_map.h"
#include "bus/vip_frame.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "video/frame_loop.h"
#include "video/renderer.h"

void machine_reset() {
    cpu = CpuState{};
    cpu_reset();
    cpu_trace_reset();
    memory_map_clear();
    vip_regs_reset();
    hw_regs_power_on();
    // Console mode's clock and the hardware on it; console_reset starts them for a run.
    console_clock_reset();
    interrupt_lines = 0;
    cpu_halted = 0;
    console_timer = ConsoleTimer{};
    keypad_hardware = KeypadHardware{};
    vip_frame = VipFrame{};
    renderer_reset();
    frame_loop_state = FrameLoopState{1, 0};
    frame_loop_stats = FrameLoopStats{};
}
