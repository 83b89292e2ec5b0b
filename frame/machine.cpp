// The one machine reset: each part resets its own state, in the order of the machine's layers.
#include "frame/machine.h"

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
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
    renderer_reset();
    frame_loop_state = FrameLoopState{1, 0};
    frame_loop_stats = FrameLoopStats{};
}
