// The stereo presentation: the two eye images arranged on the PC screen, and the screenshot key.
#include "video/presentation.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <vector>

#include "frame/options.h"
#include "machine/machine.h"
#include "frame/safe_file.h"
#include "platform/key_bindings.h"
#include "video/display.h"
#include "video/picture_file.h"
#include "video/player_window.h"
#include "video/renderer.h"
#include "video/window_scaling.h"

#include <allegro.h>

int view_width;
int view_height;
int screenshot_counter = 0;
uint64_t frames_drawn = 0;
uint64_t frames_presented = 0;
int64_t present_interval_us = 1000000 / 60;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CONSOLE_WIDTH = 384;
constexpr int CONSOLE_HEIGHT = 224;

// Mode 1: each composite pixel is the palette entry that mixes the left eye's brightness index
// (red) with the right eye's (blue, green or both).
void mix_red_blue() {
    for (int y = 0; y < CONSOLE_HEIGHT; y++) {
        const unsigned char* left = left_eye_bitmap->line[y + eye_margin] + eye_margin;
        const unsigned char* right = right_eye_bitmap->line[y + eye_margin] + eye_margin;
        unsigned char* out = composite_bitmap->line[y];
        for (int x = 0; x < CONSOLE_WIDTH; x++) {
            // Eye pixels hold colours 1-4; the mask keeps a stray index inside the 16 mixtures.
            int l = left[x] ? (left[x] - 1) & 3 : 0;
            int r = right[x] ? (right[x] - 1) & 3 : 0;
            out[x] = static_cast<unsigned char>(8 + l + 4 * r);
        }
    }
}

// Mode 2: the left eye on the even composite rows, the right eye on the odd ones.
void interlace_eyes() {
    for (int y = 0; y < CONSOLE_HEIGHT; y++) {
        blit(left_eye_bitmap, composite_bitmap, eye_margin, y + eye_margin, 0, 2 * y, CONSOLE_WIDTH,
             1);
        blit(right_eye_bitmap, composite_bitmap, eye_margin, y + eye_margin, 0, 2 * y + 1,
             CONSOLE_WIDTH, 1);
    }
}

void copy_eye(BITMAP* eye, int x, int y) {
    blit(eye, composite_bitmap, eye_margin, eye_margin, x, y, CONSOLE_WIDTH, CONSOLE_HEIGHT);
}

// The highest N of the "dspN.bmp" files in the current folder, -1 when there is none.
int highest_screenshot_number() {
    int highest = -1;
    DIR* folder = opendir(".");
    if (folder == nullptr) return highest;
    while (const dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        if (strncmp(name, "dsp", 3) != 0) continue;
        const char* digits = name + 3;
        size_t n = strspn(digits, "0123456789");
        // Nine digits always fit the counter.
        if (n == 0 || n > 9 || strcmp(digits + n, ".bmp") != 0) continue;
        const int number = atoi(digits);
        if (number > highest) highest = number;
    }
    closedir(folder);
    return highest;
}

// Saves the presented region at its full size while the screenshot key is down, once per press.
// Numbering goes on after the pictures already in the folder (an earlier run's, or another run's),
// and a picture never replaces a file: it is written whole under a free name, or not at all.
void take_screenshot(BITMAP* region) {
    const int shot_key = halcot_key(HALCOT_SCREENSHOT);
    if (!key_held(shot_key)) return;
    PALETTE pal;
    get_palette(pal);
    std::vector<uint8_t> bytes;
    AtomicFile file;
    const int highest = highest_screenshot_number();
    if (screenshot_counter <= highest) screenshot_counter = highest + 1;
    char name[32];
    // kept as is
    snprintf(name, sizeof name, "dsp%d.bmp", screenshot_counter);
    if (encode_bmp(region, pal, &bytes) && atomic_write_open(file, name, ATOMIC_NEW_NAME) &&
        atomic_write_bytes(file, bytes.data(), bytes.size())) {
        // Only a run saving into the same folder at the same time takes a name after the scan.
        for (int tries = 0; tries < 1000 && atomic_write_commit(file) == ATOMIC_NAME_TAKEN;
             ++tries) {
            screenshot_counter += 1;
            snprintf(name, sizeof name, "dsp%d.bmp", screenshot_counter);
            file.final_path = name;
        }
    }
    atomic_write_abandon(file);
    screenshot_counter += 1;
    wait_for_key_release(shot_key);
}

} // namespace

BITMAP* compose_presentation() {
    switch (emu_options.display_mode) {
    case 1:
        mix_red_blue();
        return create_sub_bitmap(composite_bitmap, 0, 0, CONSOLE_WIDTH, CONSOLE_HEIGHT);
    case 2:
        if (console_mode()) {
            // The player's screen: each eye keeps its own rows, the left eye the even ones.
            for (int y = 0; y < CONSOLE_HEIGHT; y++)
                blit(y % 2 ? right_eye_bitmap : left_eye_bitmap, composite_bitmap, eye_margin,
                     y + eye_margin, 0, y, CONSOLE_WIDTH, 1);
            return create_sub_bitmap(composite_bitmap, 0, 0, CONSOLE_WIDTH, CONSOLE_HEIGHT);
        }
        interlace_eyes();
        return create_sub_bitmap(composite_bitmap, 0, 0, CONSOLE_WIDTH, 2 * CONSOLE_HEIGHT);
    case 3:
    case 5: // the viewer's layout is over/under
        copy_eye(left_eye_bitmap, 0, 0);
        copy_eye(right_eye_bitmap, 0, CONSOLE_HEIGHT);
        return create_sub_bitmap(composite_bitmap, 0, 0, CONSOLE_WIDTH, 2 * CONSOLE_HEIGHT);
    case 4:
        copy_eye(left_eye_bitmap, 0, 0);
        copy_eye(right_eye_bitmap, CONSOLE_WIDTH, 0);
        return create_sub_bitmap(composite_bitmap, 0, 0, 2 * CONSOLE_WIDTH, CONSOLE_HEIGHT);
    default:
        return create_sub_bitmap(left_eye_bitmap, eye_margin, eye_margin, CONSOLE_WIDTH,
                                 CONSOLE_HEIGHT);
    }
}

namespace {

// The drawn frame the screen does not show yet, and when the screen was last given one.
int frame_unpresented = 0;
Clock::time_point last_present;

void set_view_size() {
    view_width =
        emu_options.screen_width < CONSOLE_WIDTH ? emu_options.screen_width : CONSOLE_WIDTH;
    view_height =
        emu_options.screen_height < CONSOLE_HEIGHT ? emu_options.screen_height : CONSOLE_HEIGHT;
}

// What the last presentation copied to the screen: the copy converts every pixel for the X
// server, so a presentation of the same pixels in the same palette and layout, with nothing else
// copied there since, leaves the screen as it is. The library itself repaints an exposed window.
struct ShownPicture {
    BITMAP* screen = nullptr;
    uint64_t copies = 0; // screen_copies after the copy
    int mode = -1, scale = 0, w = 0, h = 0;
    PALETTE palette;
    std::vector<uint8_t> pixels; // the region's w x h pixels, row after row
};
ShownPicture shown;

// Whether the screen shows the region as it now is; if not, `shown` takes it.
bool screen_shows(BITMAP* region, int w, int h) {
    PALETTE palette;
    get_palette(palette);
    const bool same_place = shown.screen == screen && shown.copies == screen_copies &&
                            shown.mode == emu_options.display_mode &&
                            shown.scale == window_scale() && shown.w == w && shown.h == h &&
                            memcmp(shown.palette, palette, sizeof palette) == 0;
    shown.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    bool same = same_place;
    for (int y = 0; y < h; y++) {
        uint8_t* kept = shown.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        if (same && memcmp(kept, region->line[y], static_cast<size_t>(w)) == 0) continue;
        same = false;
        memcpy(kept, region->line[y], static_cast<size_t>(w));
    }
    if (same) return true;
    shown.screen = screen;
    shown.mode = emu_options.display_mode;
    shown.scale = window_scale();
    shown.w = w;
    shown.h = h;
    memcpy(shown.palette, palette, sizeof palette);
    return false;
}

// The presented region on the screen, cut at the screen's edges.
void show_region(BITMAP* region) {
    if (player_window_wanted()) {
        // Console mode's interlace is drawn from the eyes' own rows, not from the region.
        if (screen == nullptr ||
            (emu_options.display_mode != 2 && screen_shows(region, region->w, region->h)))
            return;
        player_window_show(region);
        shown.copies = screen_copies;
        return;
    }
    int w = view_width;
    int h = view_height;
    switch (emu_options.display_mode) {
    case 2:
    case 3:
    case 5: h = 2 * view_height; break;
    case 4: w = 2 * view_width; break;
    }
    // Nothing is shown when the frame is drawn into memory alone (benchmarks, tests).
    if (screen == nullptr) return;
    if (w > region->w) w = region->w;
    if (h > region->h) h = region->h;
    if (w <= 0 || h <= 0 || screen_shows(region, w, h)) return;
    copy_to_screen(region, 0, 0, 0, 0, w, h);
    shown.copies = screen_copies;
}

// The second half of a frame: the eye images arranged, copied to the screen and, while the
// screenshot key is down, saved.
void present_frame() {
    BITMAP* region = compose_presentation();
    if (region != nullptr) {
        show_region(region);
        take_screenshot(region);
        destroy_bitmap(region);
    }
    frames_presented += 1;
    frame_unpresented = 0;
    last_present = Clock::now();
}

// The first half of a frame: the palette brought up to the brightness registers and the eyes
// drawn as the options ask.
void draw_frame(int frame_buffer_index) {
    set_view_size();
    update_brightness();
    render_eyes(frame_buffer_index, emu_options.display_mode != 0, emu_options.flip != 0);
    frames_drawn += 1;
}

} // namespace

void render_frame(int frame_buffer_index) {
    draw_frame(frame_buffer_index);
    present_frame();
    live_palettes = 0;
}

void render_frame_paced(int frame_buffer_index) {
    draw_frame(frame_buffer_index);
    frame_unpresented = 1;
    // The screenshot key saves the frame just drawn, as render_frame would.
    if (key_held(halcot_key(HALCOT_SCREENSHOT)))
        present_frame();
    else
        present_frame_when_due();
    live_palettes = 0;
}

void present_frame_when_due() {
    if (frame_unpresented &&
        (present_interval_us <= 0 ||
         Clock::now() - last_present >= std::chrono::microseconds(present_interval_us)))
        present_frame();
}

void presentation_restart() {
    frame_unpresented = 0;
    last_present = Clock::time_point{};
    shown.screen = nullptr;
}

void presentation_reset() {
    screenshot_counter = 0;
    frames_drawn = 0;
    frames_presented = 0;
    presentation_restart();
}

void present_pending_frame() {
    if (frame_unpresented) present_frame();
}

void present_eyes() {
    set_view_size();
    present_frame();
}
