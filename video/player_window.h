// Console mode's window for the player: sized to the stereo layout, the picture centred in it, and
// full screen at start (-fullscreen) or with a key. The monitor's window (-debug) stays as the
// menu sets it.
#pragma once

struct BITMAP;

// Console mode's picture of a layout (a display_mode): 384 x 224 for normal, red_blue and
// interlace (the eyes on alternate rows), 768 x 224 for side, 384 x 448 for over_under and cscope.
void layout_extent(int display_mode, int* width, int* height);
// The largest whole scale, 1 to most, at which width x height fits in room_w x room_h; 1 when
// even that does not fit.
int fitting_scale(int width, int height, int room_w, int room_h, int most);

// A part of the composed picture and where its top-left corner lies on the screen, in the
// screen's pixels.
struct PicturePiece {
    int sx, sy, width, height;
    int x, y;
};
struct PicturePlacement {
    int scale;
    int count;
    PicturePiece pieces[2];
};
// The picture of the layout centred on a screen of screen_w x screen_h pixels at the scale; with
// halves, in side and over_under (and cscope, laid out as over_under) each eye is centred in its
// half of the screen instead, so that a stereo screen shows one picture.
PicturePlacement place_picture(int display_mode, int screen_w, int screen_h, int scale,
                               bool halves);
// The scale the full screen shows the layout at: the largest whole one that fits, in each half
// for side and over_under.
int fullscreen_scale(int display_mode, int screen_w, int screen_h);

// True when the run has the player's window: console mode outside the monitor.
bool player_window_wanted();
// Opens the player's window with the windowed driver: the chosen -display screen, or the
// layout's extent, at -scale or at the largest scale up to 4 that fits on the X screen; then full
// screen when -fullscreen asks for it (a full screen refused leaves the window). Returns 0, with
// nothing open, when the window cannot be opened.
int player_window_open(int driver);
// Goes into full screen or back to the window. Returns 1 when the screen changed.
int player_window_toggle_fullscreen();
// 1 while the picture fills the X screen.
int player_window_fullscreen();
// How the full screen was reached: "window manager", "graphics library", "window sized to the
// screen", or "" while windowed.
const char* player_window_fullscreen_way();
// Shows the composed picture (compose_presentation's region) where the placement puts it.
void player_window_show(BITMAP* region);
// Forgets the full screen: display_shutdown calls it.
void player_window_close();
