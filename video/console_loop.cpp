// Console mode's frame loop (see the header).
#include "video/console_loop.h"

#include "machine/machine_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "machine/console_clock.h"
#include "bus/console_timer.h"
#include "bus/keypad_hardware.h"
#include "bus/sound_unit.h"
#include "bus/vip_frame.h"
#include "cpu/cpu.h"
#include "frame/options.h"
#include "platform/sound_output.h"
#include "video/display.h"
#include "video/frame_buffers.h"
#include "video/frame_pacing.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "machine/machine.h"

#include <allegro.h>

const int console_pause_key = KEY_PAUSE;
const int console_fast_forward_key = KEY_TAB;

namespace {

int64_t host_now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_us(int64_t us) {
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

void show_title(const char* text) {
    char title[48];
    snprintf(title, sizeof title, "halcot - %s", text); // kept as is
    set_window_title(title);
}

uint32_t presented_frames = 0;

} // namespace

void console_present() {
    presented_frames = machine.vip_frame.frames_scanned;
    const int pair = machine.vip_frame.scanned_pair;
    if (pair < 0) {
        // Nothing drawn yet: the display shows black.
        clear_eye_pictures();
    } else {
        // The single picture shows the left eye alone: the right one is not needed.
        const int flip = emu_options.flip != 0;
        load_frame_buffer(pair + 2 * flip, renderer_surfaces().left_eye);
        if (emu_options.display_mode != 0)
            load_frame_buffer(pair + 2 * (1 - flip), renderer_surfaces().right_eye);
    }
    update_brightness();
    present_eyes();
}

CpuStop console_frame_loop() {
    console_reset();
    return console_frame_loop_resume();
}

CpuStop console_frame_loop_resume() {
    presented_frames = 0;
    CpuStop stop = CPU_STOP_REQUESTED;
    FramePacing pacing{};
    pacing_start(pacing, host_now_us());
    int paused = 0;
    int frames_since_shown = 0;
    int64_t last_shown_us = 0;
    show_title("100%");
    sound_output_start();

    for (;;) {
        if (key[KEY_ESC]) {
            wait_for_key_release(KEY_ESC);
            break;
        }
        if (display_stop_requested()) break;
        // The library's X11 keyboard turns each press of the Pause key into a change of its
        // state (one press sets it, the next clears it): the game is paused while it is set.
        const int pause_set = key[console_pause_key] != 0;
        if (pause_set != paused) {
            paused = pause_set;
            if (paused) show_title("paused");
            pacing_start(pacing, host_now_us());
        }
        if (paused) {
            sound_output_frame(1);
            sleep_us(CONSOLE_FRAME_US);
            continue;
        }

        if (console_run_frame() == CPU_INVALID_PC) {
            stop = CPU_INVALID_PC;
            break;
        }
        const bool fast = key[console_fast_forward_key] != 0;
        sound_output_frame(fast);
        int64_t now = host_now_us();
        // Frame skip shows one frame in frame_skip + 1; a late host shows none until it is back
        // on time, and fast-forward shows one per 20 ms of the host's time.
        const bool show =
            ++frames_since_shown > emu_options.frame_skip &&
            (fast ? now - last_shown_us >= CONSOLE_FRAME_US : pacing_should_present(pacing, now));
        if (show && machine.vip_frame.frames_scanned != presented_frames) {
            console_present();
            frames_since_shown = 0;
            last_shown_us = now;
        }
        now = host_now_us();
        sleep_us(pacing_after_frame(pacing, now, fast));
        if (pacing_speed_update(pacing, host_now_us())) {
            char text[16];
            snprintf(text, sizeof text, "%d%%", pacing.percent);
            show_title(text);
        }
    }

    sound_output_stop();
    clear_keybuf();
    build_palette(21, 42, 63);
    invalidate_video_caches();
    return stop;
}
