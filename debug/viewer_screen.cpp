// Keys, screen copies, labels and saved pictures of the viewer menu and the viewers.
#include "debug/viewer_screen.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "video/display.h"
#include "video/picture_file.h"
#include "video/window_scaling.h"

#include <allegro.h>

std::atomic<unsigned> viewer_key_waits{0};

int read_viewer_key() {
    viewer_key_waits++;
    // The library fills its key buffer from its own thread; look now and then rather than block
    // in readkey, so that a close request or a signal is seen while no key comes.
    for (;;) {
        if (display_stop_requested()) return VIEWER_ESC;
        if (keypressed()) return readkey() & 0xFF;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void show_on_screen(BITMAP* bmp, int w, int h) {
    if (bmp == nullptr || w <= 0 || h <= 0) return;
    copy_to_screen(bmp, 0, 0, 0, 0, w, h);
}

void draw_label(BITMAP* bmp, const char* text, int x, int y) {
    textout_ex(bmp, font, text, x, y, VIEWER_TEXT, -1);
}

void draw_number(BITMAP* bmp, int n, int x, int y) {
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    draw_label(bmp, text, x, y);
}

void save_viewer_picture(const char* name, BITMAP* bmp) {
    PALETTE palette;
    get_palette(palette);
    save_picture(name, bmp, palette);
}
