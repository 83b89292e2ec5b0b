// Console mode's window for the player (see the header).
#include "video/player_window.h"

#include <cstdio>
#include <unistd.h>

#include "frame/options.h"
#include "machine/machine.h"
#include "platform/x_window_manager.h"
#include "video/display.h"
#include "video/renderer.h"
#include "video/window_scaling.h"

#include <allegro.h>

namespace {

constexpr int EYE_WIDTH = 384;
constexpr int EYE_HEIGHT = 224;
// The window's own scale stays small; a full screen may show the picture larger.
constexpr int MOST_WINDOW_SCALE = 4;
constexpr int MOST_FULLSCREEN_SCALE = 16;

enum class FullscreenWay { None, WindowManager, Library, SizedWindow };

FullscreenWay fullscreen_way = FullscreenWay::None;
int windowed_driver = GFX_AUTODETECT_WINDOWED;
// The window's mode before the full screen, to go back to.
int windowed_width = 0;
int windowed_height = 0;

bool stereo_halves(int display_mode) {
    return display_mode == 3 || display_mode == 4 || display_mode == 5;
}

// After every change of mode: the library's default palette replaced by ours, a black screen
// and the scaling's working bitmap made again for the new size.
void fresh_screen() {
    release_window_scaling();
    set_palette_range(display_palette, 0, 255, FALSE);
    if (screen) clear_to_color(screen, 0);
}

// The library's window, named for a moment so that the window manager can be told which it is.
int ask_window_manager(int on) {
    char marker[64];
    snprintf(marker, sizeof marker, "halcot full screen %d", static_cast<int>(getpid()));
    set_window_title(marker);
    const int done = x_window_set_fullscreen(marker, on);
    // kept as is
    set_window_title("halcot");
    return done;
}

int enter_fullscreen() {
    int w = 0, h = 0;
    if (get_desktop_resolution(&w, &h) != 0 || w <= 0 || h <= 0) return 0;
    // A window manager keeps its desktop working around a full-screen window; without one the
    // library's own full screen (which takes the keyboard) covers the screen, and failing that
    // a window as large as the screen does.
    if (x_window_manager_can_fullscreen() &&
        set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) == 0) {
        screen_copies++;
        if (ask_window_manager(1)) {
            fullscreen_way = FullscreenWay::WindowManager;
            return 1;
        }
        fullscreen_way = FullscreenWay::SizedWindow;
        return 1;
    }
    if (set_gfx_mode(GFX_AUTODETECT_FULLSCREEN, w, h, 0, 0) == 0) {
        screen_copies++;
        fullscreen_way = FullscreenWay::Library;
        return 1;
    }
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) == 0) {
        screen_copies++;
        fullscreen_way = FullscreenWay::SizedWindow;
        return 1;
    }
    return 0;
}

int open_window() {
    fullscreen_way = FullscreenWay::None;
    return set_scaled_mode(windowed_driver, windowed_width, windowed_height);
}

} // namespace

void layout_extent(int display_mode, int* width, int* height) {
    *width = display_mode == 4 ? 2 * EYE_WIDTH : EYE_WIDTH;
    *height = display_mode == 3 || display_mode == 5 ? 2 * EYE_HEIGHT : EYE_HEIGHT;
}

int fitting_scale(int width, int height, int room_w, int room_h, int most) {
    int n = most;
    while (n > 1 && (width * n > room_w || height * n > room_h))
        n--;
    return n;
}

int fullscreen_scale(int display_mode, int screen_w, int screen_h) {
    if (display_mode == 4)
        return fitting_scale(EYE_WIDTH, EYE_HEIGHT, screen_w / 2, screen_h, MOST_FULLSCREEN_SCALE);
    if (stereo_halves(display_mode))
        return fitting_scale(EYE_WIDTH, EYE_HEIGHT, screen_w, screen_h / 2, MOST_FULLSCREEN_SCALE);
    int w = 0, h = 0;
    layout_extent(display_mode, &w, &h);
    return fitting_scale(w, h, screen_w, screen_h, MOST_FULLSCREEN_SCALE);
}

PicturePlacement place_picture(int display_mode, int screen_w, int screen_h, int scale,
                               bool halves) {
    PicturePlacement p{};
    p.scale = scale;
    if (halves && stereo_halves(display_mode)) {
        const bool side = display_mode == 4;
        const int half_w = side ? screen_w / 2 : screen_w;
        const int half_h = side ? screen_h : screen_h / 2;
        p.count = 2;
        for (int k = 0; k < 2; k++) {
            PicturePiece& piece = p.pieces[k];
            piece.sx = side ? k * EYE_WIDTH : 0;
            piece.sy = side ? 0 : k * EYE_HEIGHT;
            piece.width = EYE_WIDTH;
            piece.height = EYE_HEIGHT;
            piece.x = (side ? k * half_w : 0) + (half_w - EYE_WIDTH * scale) / 2;
            piece.y = (side ? 0 : k * half_h) + (half_h - EYE_HEIGHT * scale) / 2;
        }
        return p;
    }
    int w = 0, h = 0;
    layout_extent(display_mode, &w, &h);
    p.count = 1;
    p.pieces[0] = {0, 0, w, h, (screen_w - w * scale) / 2, (screen_h - h * scale) / 2};
    // The interlaced picture starts on an even row, the left eye's, of the screen.
    if (display_mode == 2) p.pieces[0].y -= p.pieces[0].y & 1;
    return p;
}

bool player_window_wanted() {
    return console_mode() && emu_options.debug == 0;
}

int player_window_open(int driver) {
    windowed_driver = driver;
    windowed_width = emu_options.screen_width;
    windowed_height = emu_options.screen_height;
    if (emu_options.display_chosen == 0)
        layout_extent(emu_options.display_mode, &windowed_width, &windowed_height);
    if (emu_options.scale_chosen == 0) {
        int desktop_w = 0, desktop_h = 0;
        emu_options.scale = get_desktop_resolution(&desktop_w, &desktop_h) == 0
                                ? fitting_scale(windowed_width, windowed_height, desktop_w,
                                                desktop_h, MOST_WINDOW_SCALE)
                                : 1;
    }
    if (!open_window()) return 0;
    fresh_screen();
    if (emu_options.fullscreen) player_window_toggle_fullscreen();
    return 1;
}

int player_window_toggle_fullscreen() {
    if (fullscreen_way == FullscreenWay::None) {
        if (!enter_fullscreen()) {
            // The window the run had comes back; without it the run cannot go on showing.
            if (screen == nullptr) open_window();
            fresh_screen();
            return 0;
        }
    } else {
        if (fullscreen_way == FullscreenWay::WindowManager) ask_window_manager(0);
        if (!open_window()) return 0;
    }
    fresh_screen();
    return 1;
}

int player_window_fullscreen() {
    return fullscreen_way != FullscreenWay::None;
}

const char* player_window_fullscreen_way() {
    switch (fullscreen_way) {
    case FullscreenWay::WindowManager: return "window manager";
    case FullscreenWay::Library: return "graphics library";
    case FullscreenWay::SizedWindow: return "window sized to the screen";
    case FullscreenWay::None: break;
    }
    return "";
}

void player_window_show(BITMAP* region) {
    if (screen == nullptr || region == nullptr) return;
    const int mode = emu_options.display_mode;
    const bool full = fullscreen_way != FullscreenWay::None;
    const int scale = full ? fullscreen_scale(mode, screen->w, screen->h) : window_scale();
    const PicturePlacement p = place_picture(mode, screen->w, screen->h, scale, full);
    if (mode == 2) {
        // Interlaced on the screen's rows, whatever the scale: drawn from the eyes themselves.
        const PicturePiece& piece = p.pieces[0];
        copy_interlaced_to_screen(left_eye_bitmap, right_eye_bitmap, eye_margin + piece.sx,
                                  eye_margin + piece.sy, piece.width, piece.height, piece.x,
                                  piece.y, p.scale);
        return;
    }
    for (int k = 0; k < p.count; k++) {
        const PicturePiece& piece = p.pieces[k];
        copy_scaled_to_screen(region, piece.sx, piece.sy, piece.width, piece.height, piece.x,
                              piece.y, p.scale);
    }
}

void player_window_close() {
    fullscreen_way = FullscreenWay::None;
}
