// The frame loop: runs the processor in fixed stretches, services the keypad interrupt, the
// drawing status and the VIP interrupt, and draws a frame after each group of steps.
#include "video/frame_loop.h"

#include <chrono>

#include "bus/hw_regs.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "debug/disassembler.h"
#include "debug/video_menu.h"
#include "frame/options.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/renderer.h"
#include "machine/machine.h"

#include <allegro.h>

FrameLoopStats frame_loop_stats;

namespace {

// One step: the first stretch, the hardware the processor cannot see, the second stretch.
constexpr int32_t FIRST_STRETCH = 1000;
constexpr int32_t SECOND_STRETCH = 6000;

// XPSTTS values shown while the VIP draws into frame buffer pair 0 and pair 1.
constexpr uint16_t XPSTTS_PAIR_0 = 0x1F0C;
constexpr uint16_t XPSTTS_PAIR_1 = 0x1F12;

// Two clock reads per stretch of thousands of instructions: too few to show in the figures.
void run_stretch(int32_t count) {
    const auto start = std::chrono::steady_clock::now();
    const CpuStop stop = cpu_run(count, 1);
    const auto end = std::chrono::steady_clock::now();
    frame_loop_stats.instructions += static_cast<uint64_t>(count);
    frame_loop_stats.cpu_nanoseconds += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    if (stop == CPU_INVALID_PC) exit_on_invalid_pc();
}

} // namespace

int run_emulation() {
    if (!display_init()) return 0;
    // Under the monitor the viewer menu comes first; the game runs from its display entry.
    if (emu_options.debug == 1) {
        video_menu();
    } else if (console_mode()) {
        console_frame_loop();
    } else {
        frame_loop();
    }
    display_shutdown();
    return 1;
}

void frame_loop_begin() {
    machine.frame_loop = FrameLoopState{1, 0};
    presentation_restart();
    invalidate_video_caches();
}

void frame_loop_pass() {
    FrameLoopState& s = machine.frame_loop;
    // frame_skip is re-read before every step: a digit key that lowers it ends the group.
    for (int i = 0; i <= emu_options.frame_skip; i++) {
        run_stretch(FIRST_STRETCH);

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

        run_stretch(SECOND_STRETCH);
    }

    if (machine.vip_regs.XPCTRL & 0x0002)
        render_frame_paced(s.frame_buffer_index);
    else
        present_frame_when_due(); // drawing pauses: its last frame must still be seen
}

void frame_loop() {
    frame_loop_begin();
    for (;;) {
        frame_loop_pass();
        const bool escape = key[KEY_ESC] != 0;
        if (escape || display_stop_requested()) {
            // The last frame drawn reaches the screen, whenever it came.
            present_pending_frame();
            if (escape) wait_for_key_release(KEY_ESC);
            break;
        }
    }

    clear_keybuf();
    // Whatever the game's brightness registers held, the menus get the standard shades.
    build_palette(21, 42, 63);
    invalidate_video_caches();
}
