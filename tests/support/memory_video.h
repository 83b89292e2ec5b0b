// The graphics library without a display, for tests on memory bitmaps.
#pragma once

#include <string>

struct BITMAP;

namespace testing_support {

// Starts the library with no screen and no keyboard (once per process: starting it twice
// breaks it) and selects 8-bit colour. Returns true when it is ready.
bool start_graphics_without_display();

// The above, then the renderer's bitmaps as the display creates them. Returns true when ready.
bool create_memory_video();
void destroy_memory_video();

// Rows of colour digits of a bitmap rectangle, '#' for colours above 9, rows joined by '\n'.
std::string bitmap_digits(BITMAP* b, int x, int y, int w, int h);

} // namespace testing_support
