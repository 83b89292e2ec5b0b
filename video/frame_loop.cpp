// The frame loop: runs the processor in fixed stretches, services the keypad interrupt, the
// drawing status and the VIP interrupt, and draws a frame after each group of steps.
#include "video/frame_loop.h"

#include "machine/machine_run.h"

#include <string>

#include "bus/hw_regs.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "debug/video_menu.h"
#include "frame/options.h"
#include "frame/scripted_run.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/state_keys.h"
#include "machine/machine.h"

#include <allegro.h>

int run_emulation(CpuStop* stop) {
    *stop = CPU_STOP_REQUESTED;
    if (!display_init()) return 0;
    // Under the monitor the viewer menu comes first; the game runs from its display entry.
    if (emu_options.debug == 1) {
        video_menu();
    } else if (console_mode()) {
        *stop = console_frame_loop();
    } else {
        *stop = frame_loop();
    }
    display_shutdown();
    return 1;
}

void frame_loop_begin() {
    if (!scripted_run_take_resume()) machine.frame_loop = FrameLoopState{1, 0};
    presentation_restart();
    invalidate_video_caches();
}

CpuStop frame_loop_pass() {
    // frame_skip is read again before every step: a digit key that lowers it ends the group.
    for (int i = 0; i <= emu_options.frame_skip; i++)
        if (counted_step() == CPU_INVALID_PC) return CPU_INVALID_PC;
    machine.frame_number += 1;
    if (machine.vip_regs.XPCTRL & 0x0002)
        render_frame_paced(machine.frame_loop.frame_buffer_index);
    else
        present_frame_when_due(); // drawing pauses: its last frame must still be seen
    return CPU_COUNT_DONE;
}

CpuStop frame_loop() {
    frame_loop_begin();
    CpuStop stop = CPU_STOP_REQUESTED;
    std::string title = "halcot"; // kept as is
    for (;;) {
        state_keys_poll();
        const char* message = state_keys_message();
        const std::string wanted = message ? std::string("halcot - ") + message : "halcot";
        if (wanted != title) {
            title = wanted;
            set_window_title(title.c_str());
        }
        if (frame_loop_pass() == CPU_INVALID_PC) {
            stop = CPU_INVALID_PC;
            break;
        }
        const bool escape = key[KEY_ESC] != 0;
        if (escape || display_stop_requested() || machine.frame_number >= run_end_frame) {
            // The last frame drawn reaches the screen, whenever it came.
            present_pending_frame();
            if (escape) wait_for_key_release(KEY_ESC);
            break;
        }
    }

    scripted_run_shot();
    clear_keybuf();
    // Whatever the game's brightness registers held, the menus get the standard shades.
    build_palette(21, 42, 63);
    invalidate_video_caches();
    return stop;
}
