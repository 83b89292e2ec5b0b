// The viewer menu and the display-mode menu, drawn on the graphics screen.
#include "debug/video_menu.h"

#include <cctype>

#include "debug/memory_viewers.h"
#include "debug/viewer_screen.h"
#include "debug/vram_viewers.h"
#include "debug/disassembler.h"
#include "debug/world_printouts.h"
#include "frame/options.h"
#include "machine/machine.h"
#include "video/console_loop.h"
#include "video/display.h"
#include "video/frame_loop.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

constexpr int HIGHEST_DISPLAY_MODE = 5;

// kept as is: the menus' texts
const char* const menu_lines[] = {
    "Please chose:",
    " (C)har, (O)bj, (B)G Obj, (R)om (W)orld",
    " R(a)m, (P)rint Buff, (D)isplay",
    " <ESC> exits, 'P' saves a Picture, 'S' Scale Info",
};

// kept as is
const char* const display_mode_lines[] = {
    "Select display mode:",
    " 0) Normal 1) Red/Blue 2)Interlaced",
    " 3) Over/Under 4) Side-by-Side 5) CyberScope",
};

} // namespace

void video_menu() {
    const int width = emu_options.screen_width;
    const int height = emu_options.screen_height;
    if (width <= 0 || height <= 0) return;
    BITMAP* menu = create_bitmap(width, height);
    if (menu == nullptr) return;
    for (;;) {
        // Whatever was done from the menu, the next frame rebuilds every cache.
        invalidate_video_caches();
        clear_to_color(menu, 0);
        for (int i = 0; i < 4; i++)
            draw_label(menu, menu_lines[i], 10, 10 + 10 * i);
        show_on_screen(menu, width, height);
        const int key = toupper(read_viewer_key());
        switch (key) {
        case 'C': char_viewer(); break;
        case 'O': obj_viewer(); break;
        case 'B': bgmap_viewer(); break;
        case 'R': rom_viewer(); break;
        case 'A': ram_viewer(); break;
        case 'W': world_viewer(); break;
        case 'P': print_world_list(); break;
        case 'S': print_affine_worlds(); break;
        case 'D': display_mode_menu(); break;
        case VIEWER_ESC:
        case 'Q': destroy_bitmap(menu); return;
        default: break;
        }
    }
}

void display_mode_menu() {
    invalidate_video_caches();
    if (composite_bitmap == nullptr) return;
    clear_to_color(composite_bitmap, 0);
    for (int i = 0; i < 3; i++)
        draw_label(composite_bitmap, display_mode_lines[i], 10, 10 + 10 * i);
    show_on_screen(composite_bitmap, emu_options.screen_width, emu_options.screen_height);
    // Bits 4 and 5 set: the digits, and also letters such as "q" (1) and "x" (8, above 5: 0).
    const int key = read_viewer_key();
    if ((key & 0x30) == 0x30) {
        emu_options.display_mode = key & 0xF;
        if (emu_options.display_mode > HIGHEST_DISPLAY_MODE) emu_options.display_mode = 0;
    }
    // A close request or a signal leaves the menus; it does not start the game first.
    if (display_stop_requested()) return;
    const CpuStop stop = console_mode() ? console_frame_loop_resume() : frame_loop();
    if (stop == CPU_INVALID_PC) exit_on_invalid_pc();
    // Console mode's run names its window with its speed; the menu is the plain window again.
    if (console_mode()) set_window_title("halcot"); // kept as is
}
