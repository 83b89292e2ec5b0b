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

} // namespace testing_support
