// Running the machine a frame at a time (see the header).
#include "machine/machine_run.h"

#include <chrono>

#include "machine/machine.h"
#include "video/frame_buffers.h"
#include "video/renderer.h"

CountedRunStats counted_run_stats;

void console_wire() {
    machine.clock.deadline = 0;
    vip_draw_hook = draw_frame_buffer_strips;
    // The sound unit on the clock: brought up to each event and to each write into its memory.
    sound_clock_hook = sound_clock;
    sound_write_hook = sound_memory_write;
}

void console_reset() {
    console_clock_reset();
    machine.cpu.interrupt_lines = 0;
    machine.cpu.halted = 0;
    console_timer_reset();
    keypad_hardware_reset();
    invalidate_video_caches();
    console_wire();
    vip_frame_reset();
}

CpuStop console_run_frame() {
    const uint64_t frame_end = (machine.clock.now / VIP_FRAME_CYCLES + 1) * VIP_FRAME_CYCLES;
    const CpuStop stop = run_console_until(frame_end);
    sound_hand_out();
    if (machine.clock.now >= frame_end) machine.frame_number += 1;
    return stop;
}

bool console_enter_interrupt() {
    return machine.cpu.interrupt_lines != 0 && cpu_accept_interrupt();
}

CpuStop console_step() {
    console_enter_interrupt();
    uint64_t target = machine.clock.now + 1;
    if (machine.cpu.halted != 0) {
        uint64_t next = NEVER;
        for (uint64_t at : machine.clock.at)
            if (at > machine.clock.now && at < next) next = at;
        if (next != NEVER) target = next;
    }
    return run_console_until(target);
}

namespace {

// One step: the first stretch, the hardware the processor cannot see, the second stretch.
constexpr int32_t FIRST_STRETCH = 1000;
constexpr int32_t SECOND_STRETCH = 6000;

// XPSTTS values shown while the VIP draws into frame buffer pair 0 and pair 1.
constexpr uint16_t XPSTTS_PAIR_0 = 0x1F0C;
constexpr uint16_t XPSTTS_PAIR_1 = 0x1F12;

// Two clock reads per stretch of thousands of instructions: too few to show in the figures.
CpuStop run_stretch(int32_t count) {
    const auto start = std::chrono::steady_clock::now();
    const CpuStop stop = cpu_run_untraced(count, 1);
    const auto end = std::chrono::steady_clock::now();
    counted_run_stats.instructions += static_cast<uint64_t>(count);
    counted_run_stats.cpu_nanoseconds += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    return stop;
}

} // namespace

CpuStop counted_step() {
    FrameLoopState& s = machine.frame_loop;
    if (run_stretch(FIRST_STRETCH) == CPU_INVALID_PC) return CPU_INVALID_PC;

    if ((machine.hw_regs.SCR & 0x81) == 0 && (machine.vip_regs.INTENB & 0xBFF7) != 0) {
        // Any button; bits 0 (battery) and 1 (signature) do not count.
        if (keypad_read() & 0xFFFC) cpu_interrupt(KEYPAD_INTERRUPT);
    }

    if (s.tick > (machine.vip_regs.FRMCYC & 0xFF)) {
        s.tick = 0;
        if (s.frame_buffer_index == 1) {
            machine.vip_regs.XPSTTS = XPSTTS_PAIR_0;
            s.frame_buffer_index = 0;
        } else {
            machine.vip_regs.XPSTTS = XPSTTS_PAIR_1;
            s.frame_buffer_index = 1;
        }
        if (machine.vip_regs.INTENB & 0x4008) cpu_interrupt(VIP_INTERRUPT);
    }
    s.tick += 1;

    return run_stretch(SECOND_STRETCH);
}
