// The window at -scale N: every screen is drawn at its mode's own size, and only the copy into
// the window makes it N times larger, each pixel an N x N block. Pictures saved from what is
// drawn therefore stay at the mode's size whatever the scale.
#pragma once

#include <cstdint>

struct BITMAP;

// The scale in effect: emu_options.scale, 1 when it holds no valid value.
int window_scale();

// Opens the window for a screen mode of width x height, window_scale() times larger. Refused
// (returns 0, nothing changed) when the window would not fit on the X screen or the library
// refuses it; on success (1) screen_width and screen_height hold the mode's own size.
int set_scaled_mode(int driver, int width, int height);

// Copies the w x h rectangle at (sx, sy) of an 8-bit bitmap to (dx, dy) of the screen, in the
// mode's own coordinates and cut at the mode's edges, as blit would copy it to a screen of the
// mode's size; the window receives it scaled. Every picture shown on the screen goes through
// here. Does nothing while there is no screen.
void copy_to_screen(BITMAP* src, int sx, int sy, int dx, int dy, int w, int h);

// Copies the w x h rectangle at (sx, sy) of an 8-bit bitmap to the window pixel (x, y) of the
// screen, each pixel an n x n block (n 1 or more), as far as whole blocks fit on the screen:
// console mode's window places its picture anywhere, at any scale.
void copy_scaled_to_screen(BITMAP* src, int sx, int sy, int w, int h, int x, int y, int n);

// The interlaced picture for a line-interlaced stereo screen: row r of the picture, shown at
// window row y + r, is row sy + r / n of the left eye when r is even and of the right eye when
// it is odd, each pixel n wide; so the eyes alternate on the screen's own rows at every scale.
// Both eyes are 8-bit bitmaps of one size; columns are cut to whole pixels as above.
void copy_interlaced_to_screen(BITMAP* left, BITMAP* right, int sx, int sy, int w, int h, int x,
                               int y, int n);

// Copies made to the screen, and windows opened, since start: a picture copied at one count is
// still what the screen shows while the count stays.
extern uint64_t screen_copies;

// Frees the scaling's working bitmap; display_shutdown calls it before the library stops.
void release_window_scaling();

// The scaling alone: the w x h rectangle at (sx, sy) of src drawn at (dx, dy) of dst with every
// pixel an n x n block (n 1 or more). Both 8-bit memory bitmaps; the caller keeps both rectangles
// inside their bitmaps.
void scale_pixels(BITMAP* src, int sx, int sy, int w, int h, BITMAP* dst, int dx, int dy, int n);
