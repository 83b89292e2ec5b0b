// The graphics library without a display, for tests on memory bitmaps.
#pragma once

namespace testing_support {

// Starts the library with no screen and no keyboard (once per process: starting it twice
// breaks it) and selects 8-bit colour. Returns true when it is ready.
bool start_graphics_without_display();

// The above, then the renderer's bitmaps as the display creates them. Returns true when ready.
bool create_memory_video();
void destroy_memory_video();

} // namespace testing_support
