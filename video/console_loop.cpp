// Console mode's frame loop (see the header).
#include "video/console_loop.h"

#include "machine/machine_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "machine/console_clock.h"
#include "bus/console_timer.h"
#include "bus/keypad_hardware.h"
#include "bus/sound_unit.h"
#include "bus/vip_frame.h"
#include "cpu/cpu.h"
#include "frame/cartridge_header.h"
#include "frame/options.h"
#include "frame/scripted_run.h"
#include "platform/key_bindings.h"
#include "platform/sound_output.h"
#include "video/display.h"
#include "video/frame_buffers.h"
#include "video/frame_pacing.h"
#include "video/player_window.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/state_keys.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

int64_t host_now_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void sleep_us(int64_t us) {
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

char shown_title[96];

void show_title(const char* text) {
    char title[96];
    if (game_title.empty())
        snprintf(title, sizeof title, "halcot - %s", text); // kept as is
    else
        snprintf(title, sizeof title, "halcot - %s - %s", game_title.c_str(), text); // kept as is
    if (strcmp(title, shown_title) == 0) return;
    snprintf(shown_title, sizeof shown_title, "%s", title);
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
    if (scripted_run_take_resume())
        console_wire();
    else
        console_reset();
    return console_frame_loop_resume();
}

CpuStop console_frame_loop_resume() {
    presented_frames = 0;
    CpuStop stop = CPU_STOP_REQUESTED;
    FramePacing pacing{};
    pacing_start(pacing, host_now_us());
    int paused = 0;
    int rewinding = 0;
    int frames_since_shown = 0;
    int64_t last_shown_us = 0;
    char speed_title[16] = "100%";
    shown_title[0] = '\0';
    show_title(speed_title);
    rewind_ring_clear();
    sound_output_start();

    for (;;) {
        if (key[KEY_ESC]) {
            wait_for_key_release(KEY_ESC);
            break;
        }
        if (display_stop_requested()) break;
        // The library's X11 keyboard turns each press of the Pause key into a change of its
        // state (one press sets it, the next clears it): the game is paused while it is set.
        // Any other key bound to pause toggles on each press.
        const int pause_key = halcot_key(HALCOT_PAUSE);
        int pause_set = paused;
        if (pause_key == KEY_PAUSE)
            pause_set = key[KEY_PAUSE] != 0;
        else if (key_pressed_once(pause_key))
            pause_set = !paused;
        if (pause_set != paused) {
            paused = pause_set;
            if (paused) show_title("paused");
            pacing_start(pacing, host_now_us());
        }
        // The state keys' messages hold the title for two seconds, then it says what it said.
        bool changed = state_keys_poll() != 0;
        if (player_window_wanted() && key_pressed_once(halcot_key(HALCOT_FULLSCREEN)) &&
            player_window_toggle_fullscreen()) {
            // A new screen shows the picture at once, under the title it had.
            shown_title[0] = '\0';
            changed = true;
        }
        const char* message = state_keys_message();
        show_title(message ? message : paused ? "paused" : speed_title);
        if (changed) console_present();
        if (paused) {
            // Frame advance: one display frame, and still paused.
            if (key_pressed_once(halcot_key(HALCOT_FRAME_ADVANCE))) {
                if (console_run_frame() == CPU_INVALID_PC) {
                    stop = CPU_INVALID_PC;
                    break;
                }
                rewind_ring_take();
                console_present();
            } else if (key_held(halcot_key(HALCOT_SCREENSHOT))) {
                console_present(); // the screenshot key saves the picture shown
            }
            sound_output_frame(1);
            sleep_us(CONSOLE_FRAME_US);
            continue;
        }
        // Rewind while the key is held: a state further back each frame, in silence.
        if (key_held(halcot_key(HALCOT_REWIND))) {
            rewinding = 1;
            if (rewind_ring_step()) console_present();
            sound_output_frame(1);
            sleep_us(CONSOLE_FRAME_US);
            continue;
        }
        if (rewinding) {
            rewinding = 0;
            pacing_start(pacing, host_now_us());
        }

        if (console_run_frame() == CPU_INVALID_PC) {
            stop = CPU_INVALID_PC;
            break;
        }
        rewind_ring_take();
        if (machine.frame_number >= run_end_frame) {
            // The last frame reaches the screen before the run ends.
            sound_output_frame(0);
            if (machine.vip_frame.frames_scanned != presented_frames) console_present();
            break;
        }
        const bool fast = key_held(halcot_key(HALCOT_FAST_FORWARD));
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
            snprintf(speed_title, sizeof speed_title, "%d%%", pacing.percent);
            if (state_keys_message() == nullptr) show_title(speed_title);
        }
    }

    sound_output_stop();
    scripted_run_shot();
    clear_keybuf();
    build_palette(21, 42, 63);
    invalidate_video_caches();
    return stop;
}
