// The PC display: graphics library start and stop, the screen mode, the palette and the
// renderer's off-screen bitmaps.
#include "video/display.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "frame/options.h"
#include "platform/console_keys.h"
#include "platform/game_pad.h"
#include "platform/x_server_probe.h"
#include "video/player_window.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/window_scaling.h"
#include "machine/machine.h"

#include <allegro.h>

BITMAP* bg_segment_bitmaps[14];
BITMAP* left_eye_bitmap;
BITMAP* right_eye_bitmap;
BITMAP* composite_bitmap;
RGB display_palette[256];

std::atomic<int> close_button_pressed = 0;

namespace {

constexpr char SCREEN_FAILED[] = "Screen faild to initialize, exiting\n"; // kept as is
constexpr int X_SERVER_TIME_LIMIT_SECONDS = 3;
constexpr int WHITE = 255;

// What display_init acquired, so that display_shutdown undoes exactly that: after a failed
// allegro_init no other library call is safe.
int allegro_started = 0;
int keyboard_installed = 0;

// Runs on the library's event thread: only a flag may be touched here.
void on_close_button() {
    close_button_pressed = 1;
}

// One windowed X11 driver gives an 8-bit indexed screen of every size, so it serves all three
// kinds of -display value: a full-screen switch would take the user's whole desktop for a
// 384 x 224 picture.
int driver_for(int gfx_driver) {
    switch (gfx_driver) {
    case 0:
    case 1:
    case 2:
    default: return GFX_AUTODETECT_WINDOWED;
    }
}

// The graphics-mode menu's choices, keys "1" to "5"; the driver is a gfx_driver value.
struct MenuMode {
    int width, height, driver;
};
const MenuMode menu_modes[5] = {
    {320, 200, 0}, // VGA
    {640, 480, 1}, // banked VESA
    {640, 480, 2}, // linear VESA
    {800, 600, 1}, {800, 600, 2},
};

// Intensities are 6-bit; anything outside would show wrongly and spoil saved pictures.
int clamp_shade(int s) {
    return s > 63 ? 63 : s < 0 ? 0 : s;
}

} // namespace

Surface surface_of(BITMAP* bitmap) {
    if (bitmap == nullptr || bitmap->w <= 0 || bitmap->h <= 0) return {};
    const int pitch =
        bitmap->h > 1 ? static_cast<int>(bitmap->line[1] - bitmap->line[0]) : bitmap->w;
    // The library lays 8-bit memory bitmaps out in one block, but does not promise it.
    for (int y = 1; y < bitmap->h; y++)
        if (bitmap->line[y] != bitmap->line[0] + static_cast<ptrdiff_t>(y) * pitch) return {};
    return {bitmap->line[0], pitch, bitmap->w, bitmap->h};
}

int create_video_bitmaps() {
    for (BITMAP*& b : bg_segment_bitmaps)
        b = create_bitmap(SEGMENT_SURFACE_SIZE, SEGMENT_SURFACE_SIZE);
    left_eye_bitmap = create_bitmap(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    right_eye_bitmap = create_bitmap(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    composite_bitmap = create_bitmap(COMPOSITE_WIDTH, COMPOSITE_HEIGHT);

    // Whatever was made is drawn into, as far as the renderer can do without the rest. New
    // bitmaps may lie where the old ones did: installing them marks every cache stale.
    RendererSurfaces surfaces;
    surfaces.left_eye = surface_of(left_eye_bitmap);
    surfaces.right_eye = surface_of(right_eye_bitmap);
    for (int s = 0; s < BG_SEGMENT_COUNT; s++)
        surfaces.segments[s] = surface_of(bg_segment_bitmaps[s]);
    renderer_set_surfaces(surfaces);

    int all = left_eye_bitmap && right_eye_bitmap && composite_bitmap;
    for (BITMAP* b : bg_segment_bitmaps)
        if (b == nullptr) all = 0;
    if (!all) return 0;
    // The segment bitmaps start as "nothing drawn"; the renderer redraws them when dirty.
    for (BITMAP* b : bg_segment_bitmaps)
        clear_to_color(b, 0);
    int background = (machine.vip_regs.BKCOL & 3) + 1;
    clear_to_color(left_eye_bitmap, background);
    clear_to_color(right_eye_bitmap, background);
    clear_to_color(composite_bitmap, background);
    return 1;
}

void destroy_video_bitmaps() {
    renderer_set_surfaces(RendererSurfaces{});
    for (BITMAP*& b : bg_segment_bitmaps) {
        if (b) destroy_bitmap(b);
        b = nullptr;
    }
    BITMAP** others[] = {&left_eye_bitmap, &right_eye_bitmap, &composite_bitmap};
    for (BITMAP** b : others) {
        if (*b) destroy_bitmap(*b);
        *b = nullptr;
    }
}

int display_init() {
    close_button_pressed = 0;
    // The library would wait for a server that never answers forever, and a stop signal would then
    // abort it: the server is asked first, with a time limit.
    const char* x_display = getenv("DISPLAY");
    int probe_connection = -1;
    switch (probe_x_server(x_display, X_SERVER_TIME_LIMIT_SECONDS * 1000, &stop_signal,
                           &probe_connection)) {
    case X_SERVER_SILENT:
        // kept as is
        printf("\nThe X server at %s did not answer within %d seconds", x_display,
               X_SERVER_TIME_LIMIT_SECONDS);
        return 0;
    case X_SERVER_STOPPED: return 0;
    case X_SERVER_ANSWERS:
    case X_SERVER_UNKNOWN: break;
    }
    const int init_result = allegro_init();
    if (probe_connection >= 0) close(probe_connection);
    if (init_result != 0) {
        // No X server: the library is not usable at all, so nothing else is called.
        fputs(SCREEN_FAILED, stdout);
        allegro_exit();
        install_stop_signals();
        return 0;
    }
    allegro_started = 1;
    // The library installed its own SIGINT/SIGTERM handlers, which would end the process
    // without the save; ours only ask the loop to stop.
    install_stop_signals();
    if (install_keyboard() != 0) {
        fputs(SCREEN_FAILED, stdout);
        display_shutdown();
        return 0;
    }
    keyboard_installed = 1;
    clear_keybuf();
    game_pad_start();

    for (RGB& c : display_palette)
        c = RGB{0, 0, 0, 0};
    display_palette[WHITE] = RGB{63, 63, 63, 0};

    // kept as is
    set_window_title("halcot");
    set_close_button_callback(on_close_button);
    set_color_depth(8);
    if (emu_options.debug == 1) {
        // Under the monitor the mode is asked for; the menu shuts the display down if refused.
        if (!gfx_mode_menu()) return 0;
    } else if (player_window_wanted()
                   ? !player_window_open(driver_for(emu_options.gfx_driver))
                   : !set_scaled_mode(driver_for(emu_options.gfx_driver), emu_options.screen_width,
                                      emu_options.screen_height)) {
        fputs(SCREEN_FAILED, stdout);
        display_shutdown();
        return 0;
    }

    // Frames drawn faster than the screen refreshes are not all shown (render_frame_paced).
    const int refresh_rate = get_refresh_rate();
    present_interval_us = 1000000 / (refresh_rate > 0 ? refresh_rate : 60);

    // set_gfx_mode installs the library's default palette: ours goes in after it.
    build_palette(21, 42, 63);

    if (!create_video_bitmaps()) {
        // kept as is
        printf("Not enough memory for the video bitmaps, exiting\n");
        display_shutdown();
        return 0;
    }
    return 1;
}

int gfx_mode_menu() {
    // kept as is
    fputs("Select graphics mode:\n 1) 320x200 (VGA)\n 2) 640x480 (Vesa1)\n 3) 640x480 (Vesa2L)\n"
          " 4) 800x600 (Vesa1)\n 5) 800x600 (Vesa2L)\n",
          stdout);
    fflush(stdout);
    // There is no window yet to take keys from: the digit comes from the monitor's own input,
    // where anything after it (the newline) is left for the monitor's next line.
    int c = 0;
    while (stop_signal == 0 && (c = getchar()) != EOF && (c < '1' || c > '5')) {
    }
    if (stop_signal != 0 || c == EOF) {
        // The end of the input or a read cut short by a signal refuses the mode; the monitor
        // reads on (and sees the end of the input itself).
        clearerr(stdin);
        display_shutdown();
        return 0;
    }
    // The mode's size becomes the screen size every later picture is cut to.
    const MenuMode& mode = menu_modes[c - '1'];
    if (!set_scaled_mode(driver_for(mode.driver), mode.width, mode.height)) {
        display_shutdown();
        return 0;
    }
    return 1;
}

void display_shutdown() {
    destroy_video_bitmaps();
    release_window_scaling();
    player_window_close();
    if (allegro_started) {
        game_pad_stop();
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        if (keyboard_installed) {
            clear_keybuf();
            remove_keyboard();
        }
    }
    keyboard_installed = 0;
    const int was_started = allegro_started;
    allegro_started = 0;
    allegro_exit();
    // The library puts back the handlers it found with signal(), which restarts an interrupted
    // read: the monitor's line read at the prompt would then never see a second Ctrl-C.
    if (was_started) install_stop_signals();
}

void fill_display_palette(int s1, int s2, int s3) {
    int shade[5] = {0, 0, 21, 42, 63};
    if (emu_options.fix_palette == 0) {
        shade[2] = clamp_shade(s1);
        shade[3] = clamp_shade(s2);
        shade[4] = clamp_shade(s3);
    }
    const PictureColours colours = picture_colours();
    // A 6-bit shade of one 8-bit component of a colour: full components give the shade itself.
    auto part = [](int s, int32_t rgb, int shift) {
        return (s * (rgb >> shift & 255) + 127) / 255;
    };
    auto mix = [&](int sl, int32_t left, int sr, int32_t right, int shift) {
        return static_cast<unsigned char>(
            clamp_shade(part(sl, left, shift) + part(sr, right, shift)));
    };

    if (emu_options.display_mode == 1) {
        // Entry 8 + l + 4r mixes left brightness index l (in the left glass's colour) with
        // right index r (in the right one's).
        for (int l = 0; l < 4; l++) {
            for (int r = 0; r < 4; r++) {
                RGB& c = display_palette[8 + l + 4 * r];
                const int sl = shade[1 + l], sr = shade[1 + r];
                c.r = mix(sl, colours.left, sr, colours.right, 16);
                c.g = mix(sl, colours.left, sr, colours.right, 8);
                c.b = mix(sl, colours.left, sr, colours.right, 0);
            }
        }
    } else {
        for (int i = 0; i < 5; i++) {
            const int s = shade[i];
            display_palette[i] =
                RGB{mix(s, colours.single, 0, 0, 16), mix(s, colours.single, 0, 0, 8),
                    mix(s, colours.single, 0, 0, 0), 0};
        }
    }
}

PictureColours picture_colours() {
    // The -pallet schemes: the left glass is red, the right one blue, green or both (cyan);
    // the one-eye layouts show red shades or grey ones.
    constexpr int32_t RED = 0xFF0000, GREY = 0xFFFFFF;
    constexpr int32_t right_glass[3] = {0x0000FF, 0x00FF00, 0x00FFFF};
    const int scheme =
        emu_options.palette >= 0 && emu_options.palette <= 2 ? emu_options.palette : 0;
    PictureColours c{RED, right_glass[scheme], scheme == 1 ? RED : GREY};
    if (console_mode()) {
        // The player's console shows red unless told otherwise.
        if (emu_options.colour >= 0)
            c.single = emu_options.colour;
        else if (emu_options.palette_chosen == 0)
            c.single = RED;
        if (emu_options.anaglyph_left >= 0) {
            c.left = emu_options.anaglyph_left;
            c.right = emu_options.anaglyph_right;
        }
    }
    return c;
}

void build_palette(int s1, int s2, int s3) {
    fill_display_palette(s1, s2, s3);
    // The game may change brightness every frame: waiting for the retrace each time would cost
    // a whole refresh per frame.
    set_palette_range(display_palette, 0, 255, FALSE);
}

void brightness_shades(int shades[3]) {
    int32_t t1 = machine.vip_regs.BRTA;
    int32_t t2 = t1 + machine.vip_regs.BRTB;
    int32_t t3 = t2 + machine.vip_regs.BRTC;
    int32_t d = t3 > 63 ? t3 : 64;
    int32_t k = emu_options.brightness;
    const int32_t t[3] = {t1, t2, t3};
    for (int i = 0; i < 3; i++)
        shades[i] = static_cast<int>(k <= 64 ? t[i] * k / d : t[i] * 64 / d + (k - 64));
}

void update_brightness() {
    if (brightness_dirty <= 0) return;
    int shades[3];
    brightness_shades(shades);
    build_palette(shades[0], shades[1], shades[2]);
    brightness_dirty = 0;
}

bool display_stop_requested() {
    return stop_signal != 0 || close_button_pressed != 0;
}

void wait_for_key_release(int scancode) {
    while (key[scancode] && !display_stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
