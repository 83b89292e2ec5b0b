/*
 * Gives tests Allegro's 8-bit memory bitmaps with no display: the library is started once, the
 * renderer's bitmaps are created on top of it, and rectangles are read back as text.
 */
#include "tests/support/memory_video.h"

#include <cerrno>
#include <cstdlib>

#include "video/display.h"

#include <allegro.h>

namespace testing_support {

bool start_graphics_without_display() {
    static const bool started = install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
    if (started) set_color_depth(8);
    return started;
}

bool create_memory_video() {
    return start_graphics_without_display() && create_video_bitmaps() == 1;
}

void destroy_memory_video() {
    destroy_video_bitmaps();
}

std::string bitmap_digits(BITMAP* b, int x, int y, int w, int h) {
    std::string text;
    for (int r = 0; r < h; r++) {
        if (r) text += '\n';
        for (int c = 0; c < w; c++) {
            // getpixel returns -1 outside the bitmap, so those positions become '#', just as
            // colour 10 does.
            const int colour = getpixel(b, x + c, y + r);
            text += colour >= 0 && colour < 10 ? static_cast<char>('0' + colour) : '#';
        }
    }
    return text;
}

} // namespace testing_support
