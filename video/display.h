// PC display set-up and the colour palette.
#pragma once

#include <atomic>
#include <cstdint>

#include "video/surface.h"

struct BITMAP;
struct RGB;

constexpr int COMPOSITE_WIDTH = 768;
constexpr int COMPOSITE_HEIGHT = 448;

// The renderer's surfaces are these bitmaps' memory (create_video_bitmaps installs them).
extern BITMAP* bg_segment_bitmaps[14];
extern BITMAP* left_eye_bitmap;
extern BITMAP* right_eye_bitmap;
extern BITMAP* composite_bitmap;
extern RGB display_palette[256];
// Set by the window's close button (on the library's event thread); cleared by display_init.
extern std::atomic<int> close_button_pressed;

// True when the window's close button or SIGINT/SIGTERM asked the run to end, as ESC does.
bool display_stop_requested();
// Waits, sleeping between looks, until the key is released or a stop is requested; the key
// array is filled by the library's own thread.
void wait_for_key_release(int scancode);

// Starts the graphics library and the keyboard, sets the screen mode, builds the palette and
// creates the bitmaps. Returns 1 when ready, 0 when the display cannot be set up.
int display_init();
// Under the monitor: prints the graphics-mode menu, reads "1"-"5" from standard input and sets
// that mode (and the screen size). Returns 0, with the display shut down, when the input ends
// or the mode is refused.
int gfx_mode_menu();
// Releases everything display_init acquired; safe with bitmaps never created.
void display_shutdown();
// Fills display_palette from three shades and hands it to the library without waiting for the
// retrace.
void build_palette(int s1, int s2, int s3);
// Fills display_palette alone, without the library: what build_palette hands it.
void fill_display_palette(int s1, int s2, int s3);
// The colours the palette is built from, as 0xRRGGBB: the two glasses of red_blue and the one
// colour of the other layouts; from -pallet, and in console mode from -colour and -anaglyph.
struct PictureColours {
    int32_t left, right, single;
};
PictureColours picture_colours();
// The three shades BRTA-BRTC and -brite give the palette.
void brightness_shades(int shades[3]);
// Rebuilds the palette from BRTA-BRTC when brightness_dirty is set.
void update_brightness();
// Creates the renderer's bitmaps alone (no screen) and installs them as its surfaces: for
// display_init and for tests on memory bitmaps. Returns 1 when all were created.
int create_video_bitmaps();
// Takes the surfaces from the renderer, then frees the bitmaps.
void destroy_video_bitmaps();
// A memory bitmap's pixels as a surface for the drawing; an empty surface for a null bitmap or
// one whose rows do not lie at one step from each other (only a memory bitmap's do).
Surface surface_of(BITMAP* bitmap);
