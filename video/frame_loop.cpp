// The frame loop: runs the processor in fixed stretches, services the keypad interrupt, the
// drawing status and the VIP interrupt, and draws a frame after each group of steps.
#include "video/frame_loop.h"

#include "bus/hw_regs.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "frame/options.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

// One step: the first stretch, the hardware the processor cannot see, the second stretch.
constexpr int32_t FIRST_STRETCH = 1000;
constexpr int32_t SECOND_STRETCH = 6000;

// XPSTTS values shown while the VIP draws into frame buffer pair 0 and pair 1.
constexpr uint16_t XPSTTS_PAIR_0 = 0x1F0C;
constexpr uint16_t XPSTTS_PAIR_1 = 0x1F12;

// Interrupt levels the loop raises.
constexpr uint32_t KEYPAD_INTERRUPT = 0;
constexpr uint32_t VIP_INTERRUPT = 4;

} // namespace

int run_emulation() {
    if (!display_init()) return 0;
    // Under the monitor the viewer menu runs here once it exists; until then, the game.
    if (emu_options.console)
        console_frame_loop();
    else
        frame_loop();
    display_shutdown();
    return 1;
}

void frame_loop() {
    int frame_buffer_index = 1;
    int tick = 0;
    invalidate_video_caches();

    for (;;) {
        // frame_skip is re-read before every step: a digit key that lowers it ends the group.
        for (int i = 0; i <= emu_options.frame_skip; i++) {
            cpu_run(FIRST_STRETCH, 1);

            if ((hw_regs.SCR & 0x81) == 0 && (vip_regs.INTENB & 0xBFF7) != 0) {
                // Any button; bits 0 (battery) and 1 (signature) do not count.
                if (keypad_read() & 0xFFFC) cpu_interrupt(KEYPAD_INTERRUPT);
            }

            if (tick > (vip_regs.FRMCYC & 0xFF)) {
                tick = 0;
                if (frame_buffer_index == 1) {
                    vip_regs.XPSTTS = XPSTTS_PAIR_0;
                    frame_buffer_index = 0;
                } else {
                    vip_regs.XPSTTS = XPSTTS_PAIR_1;
                    frame_buffer_index = 1;
                }
                if (vip_regs.INTENB & 0x4008) cpu_interrupt(VIP_INTERRUPT);
            }
            tick += 1;

            cpu_run(SECOND_STRETCH, 1);
        }

        if (vip_regs.XPCTRL & 0x0002) render_frame(frame_buffer_index);

        if (key[KEY_ESC]) {
            wait_for_key_release(KEY_ESC);
            break;
        }
        if (display_stop_requested()) break;
    }

    clear_keybuf();
    // Whatever the game's brightness registers held, the menus get the standard shades.
    build_palette(21, 42, 63);
    invalidate_video_caches();
}
