// What the viewer menu and every viewer share: keys from the window, the picture on the screen,
// labels and saved pictures.
#pragma once

#include <atomic>

struct BITMAP;

constexpr int VIEWER_ESC = 27;      // character code of the escape key
constexpr int VIEWER_TEXT = 255;    // palette entry of the labels: white
constexpr int VIEWER_PICTURE = 512; // side of the VRAM viewers' pictures

// Waits for one key in the window and returns its character code (the low byte; 0 for keys
// without one). The window's close button and a stop signal read as escape, so every menu and
// viewer is left as with that key.
int read_viewer_key();
// How many times a menu or viewer has begun waiting for a key. Whoever types keys into the
// window from another thread (the tests) can tell from it that a key's picture is drawn.
extern std::atomic<unsigned> viewer_key_waits;
// Copies the top-left w x h of the bitmap to the top-left of the screen (nothing without one).
void show_on_screen(BITMAP* bmp, int w, int h);
// Draws one line of text in the library's 8 x 8 font, in white.
void draw_label(BITMAP* bmp, const char* text, int x, int y);
// Draws a number with "%d", as the viewers label their pictures.
void draw_number(BITMAP* bmp, int n, int x, int y);
// Saves the whole bitmap with the current palette, whole or not at all; a failure is not told.
void save_viewer_picture(const char* name, BITMAP* bmp);
