// Runs for scripts and players (see the header).
#include "frame/scripted_run.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include <zlib.h>

#include "bus/sound_unit.h"
#include "bus/vram_layout.h"
#include "frame/options.h"
#include "frame/safe_file.h"
#include "frame/wav_recorder.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "machine/machine_state.h"
#include "platform/console_keys.h"
#include "platform/host_input.h"
#include "video/frame_buffers.h"
#include "video/renderer.h"
#include "video/shot_file.h"

uint64_t run_end_frame = NO_FRAME_LIMIT;

namespace {

constexpr int SCREEN_WIDTH = 384;
constexpr int SCREEN_HEIGHT = 224;
constexpr uint32_t RIGHT_EYE_BUFFERS = 0x10000;
// At four pixels a byte a column holds 256 rows; only the first 224, bytes 0 to 55, are read.
constexpr int FRAME_BUFFER_COLUMN_BYTES = 64;

// Cleared by the first scripted_run_take_resume, while resumed below stays set for the rest of the
// run.
bool resume_pending = false;
bool shot_failed = false;
// The default mode's left eye as both eyes draw it, kept for the CRC when the left eye picture
// shows the single picture the shot of the normal display mode needs.
SurfaceBuffer stereo_left;
bool resumed = false;

// The script: from `frame` on, `buttons` are held (until the next change).
struct ButtonChange {
    uint64_t frame;
    uint16_t buttons;
};
// Strictly ascending by frame: parse_script_line refuses a step back and overwrites an equal
// frame. scripted_buttons relies on this order to stop its search early.
std::vector<ButtonChange> script;

struct ButtonName {
    const char* name;
    uint16_t bit;
};
// The keypad word's bits, as the console lays them out.
const ButtonName button_names[] = {
    {"a", 0x0004},      {"b", 0x0008},      {"r", 0x0010},     {"l", 0x0020},     {"rup", 0x0040},
    {"rright", 0x0080}, {"right", 0x0100},  {"left", 0x0200},  {"down", 0x0400},  {"up", 0x0800},
    {"start", 0x1000},  {"select", 0x2000}, {"rleft", 0x4000}, {"rdown", 0x8000},
};

// One line of the script (its comment cut off): false with *why when it is not one.
bool parse_script_line(std::string line, std::string* why) {
    // The comment goes first, so a line holding only a comment or blanks yields no words and is
    // accepted as empty.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) break;
        const size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    if (words.empty()) return true;
    const std::string& number = words[0];
    // kept as is
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 18) {
        *why = "\"" + number + "\" is not a frame number"; // kept as is
        return false;
    }
    // At most 18 digits get here, so the value stays below 10^18 and cannot overflow 64 bits.
    const uint64_t frame = strtoull(number.c_str(), nullptr, 10);
    if (!script.empty() && frame < script.back().frame) {
        *why = "frame " + number + " comes before frame " + std::to_string(script.back().frame);
        return false; // kept as is
    }
    if (words.size() == 1) {
        *why = "no button named (\"-\" holds none)"; // kept as is
        return false;
    }
    uint16_t buttons = 0;
    for (size_t w = 1; w < words.size(); w++) {
        // Adds no bit, so alone on a line it releases everything, and beside other names it
        // changes nothing.
        if (words[w] == "-") continue;
        bool known = false;
        for (const ButtonName& b : button_names) {
            if (strcasecmp(words[w].c_str(), b.name) == 0) {
                // Names on one line combine: "10 a up" gives 0x0004 | 0x0800 = 0x0804 from frame
                // 10 on.
                buttons = static_cast<uint16_t>(buttons | b.bit);
                known = true;
            }
        }
        if (!known) {
            *why = "unknown button \"" + words[w] + "\""; // kept as is
            return false;
        }
    }
    // A second line for the same frame replaces the first one's buttons; the two are not merged.
    if (!script.empty() && script.back().frame == frame)
        script.back().buttons = buttons;
    else
        script.push_back({frame, buttons});
    return true;
}

// Stops at the first bad line and reports it by its number, counted from 1. The entries before it
// stay in script, so the caller has to give up the run on false.
bool read_script(const char* path) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) {
        fprintf(stderr, "%s: cannot read the input script: %s\n", path, strerror(errno));
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a newline still counts; at then passes the end of the text and the
        // loop finishes.
        if (end == std::string::npos) end = text.size();
        number += 1;
        std::string why;
        if (!parse_script_line(text.substr(at, end - at), &why)) {
            fprintf(stderr, "%s:%d: %s\n", path, number, why.c_str());
            return false;
        }
        at = end + 1;
    }
    return true;
}

bool load_state_file(const char* path) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) {
        fprintf(stderr, "%s: cannot read the save state: %s\n", path, strerror(errno));
        return false;
    }
    const char* reason = nullptr;
    if (!machine_load_state(bytes.data(), bytes.size(), &reason)) {
        fprintf(stderr, "%s: %s\n", path, reason);
        return false;
    }
    return true;
}

int headless_stop_requested() {
    return stop_signal != 0;
}

// The sound of the frame, into the recording (there is no device to hear it).
void take_sound() {
    int16_t frames[1024 * 2];
    int n;
    while ((n = sound_take(frames, 1024)) > 0)
        if (wav_recording_active()) wav_recording_append(frames, n);
}

// An eye picture's pixel: colours 1-4 are shades 0-3, and 0 (nothing drawn) is black.
uint8_t shade_of(uint8_t colour) {
    // Colour 1 gives 0 and colour 4 gives 3, so an undrawn pixel and colour 1 count as the same
    // shade. The mask keeps any larger value within 0-3.
    return colour ? static_cast<uint8_t>((colour - 1) & 3) : 0;
}

} // namespace

int scripted_run_prepare() {
    if (emu_options.input_path != nullptr) {
        if (!read_script(emu_options.input_path)) return 0;
        machine_host.keypad_word = scripted_keypad_word;
    }
    if (emu_options.loadstate_path != nullptr) {
        if (!load_state_file(emu_options.loadstate_path)) return 0;
        resume_pending = true;
        resumed = true;
    }
    // Counted from the frame number the machine has after the load above, so the order matters:
    // starting at frame 500, 100 frames end the run at 600. Zero or a negative count means no
    // limit.
    run_end_frame = emu_options.frames > 0
                        ? machine.frame_number + static_cast<uint64_t>(emu_options.frames)
                        : NO_FRAME_LIMIT;
    return 1;
}

bool scripted_run_take_resume() {
    const bool resume = resume_pending;
    resume_pending = false;
    return resume;
}

bool scripted_run_resumes() {
    return resumed;
}

// Takes the last change at or before the present frame. With "10 a" and "20 -", frame 9 gives 0,
// frames 10 to 19 give 0x0004, and frame 20 gives 0 again.
uint16_t scripted_buttons() {
    uint16_t buttons = 0;
    for (const ButtonChange& change : script) {
        if (change.frame > machine.frame_number) break;
        buttons = change.buttons;
    }
    return buttons;
}

uint16_t scripted_keypad_word() {
    return static_cast<uint16_t>(host_keypad_word() | scripted_buttons());
}

uint32_t displayed_picture_crc() {
    // Starts out black, so an eye with no picture still adds its full 384 x 224 zero bytes and the
    // CRC always covers the same length.
    std::vector<uint8_t> shades(2 * SCREEN_WIDTH * SCREEN_HEIGHT, 0);
    if (console_mode()) {
        // The frame buffers: a column of 64 bytes a pixel row after another, 2 bits a pixel.
        const int pair = machine.vip_frame.scanned_pair;
        // A negative pair means none is on display; the loop is then skipped and both eyes stay
        // black.
        for (int eye = 0; pair >= 0 && eye < 2; eye++) {
            const uint8_t* buffer = machine.vram + eye * RIGHT_EYE_BUFFERS +
                                    static_cast<uint32_t>(pair) * FRAME_BUFFER_STRIDE;
            uint8_t* out = shades.data() + eye * SCREEN_WIDTH * SCREEN_HEIGHT;
            for (int y = 0; y < SCREEN_HEIGHT; y++)
                for (int x = 0; x < SCREEN_WIDTH; x++)
                    out[y * SCREEN_WIDTH + x] =
                        (buffer[x * FRAME_BUFFER_COLUMN_BYTES + y / 4] >> (2 * (y % 4))) & 3;
        }
    } else {
        // The kept copy is used once headless_run has made one, since the left eye surface then
        // holds the single picture drawn over it.
        const Surface eyes[2] = {stereo_left.surface.empty() ? renderer_surfaces().left_eye
                                                             : stereo_left.surface,
                                 renderer_surfaces().right_eye};
        for (int eye = 0; eye < 2; eye++) {
            if (eyes[eye].empty()) continue;
            uint8_t* out = shades.data() + eye * SCREEN_WIDTH * SCREEN_HEIGHT;
            // The picture starts eye_margin rows and columns into the surface; the border before
            // it is left out of the CRC.
            for (int y = 0; y < SCREEN_HEIGHT; y++)
                for (int x = 0; x < SCREEN_WIDTH; x++)
                    out[y * SCREEN_WIDTH + x] =
                        shade_of(eyes[eye].row(y + eye_margin)[x + eye_margin]);
        }
    }
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), shades.data(), static_cast<uInt>(shades.size())));
}

// Reaching the frame limit and a stop signal both leave *stop at CPU_STOP_REQUESTED. Only an
// invalid program counter changes it, and that also skips the shot.
void headless_run(CpuStop* stop) {
    *stop = CPU_STOP_REQUESTED;
    // Static because the eye pictures are needed after this function returns: scripted_run_finish
    // reads them for the CRC line.
    static RendererMemory memory;
    renderer_set_surfaces(allocate_renderer_memory(memory));
    // Replaces the scripted_keypad_word that scripted_run_prepare may have installed, so no host
    // key or pad can alter a headless run.
    machine_host.keypad_word = scripted_buttons;
    machine_host.stop_requested = headless_stop_requested;
    // Taken in both modes, but only console mode acts on it: a reset would throw away the state
    // just loaded, so the console is wired up instead.
    const bool resume = scripted_run_take_resume();
    if (console_mode()) {
        if (resume)
            console_wire();
        else
            console_reset();
    }
    invalidate_video_caches();
    // The limit is exclusive: from frame 0 with a limit of 5, frames 0 to 4 run. A limit already
    // reached runs none, yet the shot below is still written.
    while (machine.frame_number < run_end_frame && stop_signal == 0) {
        if (console_mode()) {
            if (console_run_frame() == CPU_INVALID_PC) {
                *stop = CPU_INVALID_PC;
                break;
            }
            take_sound();
            continue;
        }
        // The default mode's pass, as the window's frame loop runs it, drawn into memory.
        for (int i = 0; i <= emu_options.frame_skip; i++) {
            // A frame_skip of 2 makes three steps here, but the frame number rises by one, so
            // script frames and the limit count passes and not steps.
            if (counted_step() == CPU_INVALID_PC) {
                *stop = CPU_INVALID_PC;
                return;
            }
        }
        machine.frame_number += 1;
        // With this bit clear nothing is drawn, and the surfaces keep the picture of an earlier
        // pass.
        if (machine.vip_regs.XPCTRL & 0x0002) {
            const int flip = emu_options.flip != 0;
            render_eyes(machine.frame_loop.frame_buffer_index, 1, flip);
            live_palettes = 0;
            // The second render_eyes call overwrites the left eye, so its picture is copied first;
            // without the copy the CRC would depend on whether a shot was asked for.
            if (emu_options.shot_path != nullptr && emu_options.display_mode == 0) {
                const Surface& left = renderer_surfaces().left_eye;
                if (stereo_left.surface.empty()) stereo_left.allocate(left.width, left.height);
                for (int y = 0; y < left.height; y++)
                    memcpy(stereo_left.surface.row(y), left.row(y),
                           static_cast<size_t>(left.width));
                render_eyes(machine.frame_loop.frame_buffer_index, 0, flip);
                live_palettes = 0;
            }
        }
    }
    if (*stop == CPU_INVALID_PC) return;
    if (console_mode()) {
        // The pair on display into the eye pictures, as the window shows it.
        const int pair = machine.vip_frame.scanned_pair;
        const int flip = emu_options.flip != 0;
        if (pair < 0) {
            clear_eye_pictures();
        } else {
            // Buffers 0 and 1 are the left eye's, 2 and 3 the right's. For pair 1 the left surface
            // gets buffer 1 and the right one 3; with flip they get 3 and 1. The CRC reads video
            // memory directly, so flip does not alter it in console mode.
            load_frame_buffer(pair + 2 * flip, renderer_surfaces().left_eye);
            load_frame_buffer(pair + 2 * (1 - flip), renderer_surfaces().right_eye);
        }
    }
    scripted_run_shot();
}

void scripted_run_shot() {
    if (emu_options.shot_path == nullptr) return;
    if (!write_shot(emu_options.shot_path)) {
        fprintf(stderr, "%s: cannot write the picture\n", emu_options.shot_path);
        shot_failed = true;
    }
}

// A failed state file does not end the work early: the CRC line is still printed for a headless
// run, and the failure shows only in the result.
int scripted_run_finish(bool started) {
    if (!started) {
        wav_recording_abandon();
        return 1;
    }
    int ok = shot_failed ? 0 : 1;
    if (emu_options.savestate_path != nullptr) {
        std::vector<uint8_t> bytes(machine_state_size());
        // The buffer has the size machine_state_size gives, but only the bytes reported here are
        // written; a size of 0 counts as a failure and leaves the old file alone.
        const size_t size = machine_save_state(bytes.data(), bytes.size());
        if (size == 0 || !atomic_write_file(emu_options.savestate_path, bytes.data(), size,
                                            ATOMIC_THROUGH_LINK)) {
            fprintf(stderr, "%s: cannot write the save state\n", emu_options.savestate_path);
            ok = 0;
        }
    }
    if (emu_options.headless)
        printf("\nframes %" PRIu64 " picture %08x\n", machine.frame_number,
               displayed_picture_crc());
    return ok;
}
