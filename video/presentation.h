// The stereo presentation: a frame drawn by the renderer, its eye pictures arranged on the PC
// screen by display_mode, the screenshot key and the pacing of frames to the screen's refresh.
#pragma once

#include <cstdint>

struct BITMAP;

extern int view_width;
extern int view_height;
extern int screenshot_counter;

// Frames drawn into the eye pictures and frames presented on the screen since start.
extern uint64_t frames_drawn;
extern uint64_t frames_presented;
// The shortest time between two frames given to the screen by render_frame_paced: one refresh
// of the display. 0 or less gives it every frame.
extern int64_t present_interval_us;

// Draws one frame into the eye pictures (render_eyes, with the brightness brought up to date and
// display_mode and flip taken from the options) and presents it on the screen.
void render_frame(int frame_buffer_index);
// The same for a loop that may draw faster than the screen shows: the frame is presented when
// a refresh has passed since the last frame presented, or when the screenshot key is down;
// otherwise it waits, and is shown by a later present_frame_when_due or present_pending_frame
// unless a newer frame takes its place first.
void render_frame_paced(int frame_buffer_index);
// Presents the last frame drawn, if the screen does not show it yet, once a refresh has passed
// since the last presentation: called while drawing pauses.
void present_frame_when_due();
// Presents the last frame drawn at once if the screen does not show it yet: for the end of a run.
void present_pending_frame();
// Forgets the last presentation, so that the next frame drawn is presented at once and copied
// to the screen whatever it shows: for a fresh screen.
void presentation_restart();
// The presentation's state as at start: the screenshot number and the frame counts at 0, and no
// presentation remembered.
void presentation_reset();
// The presenting half of render_frame: composes the eye pictures by display_mode, copies them to
// the screen (unless it shows them already: the same pixels, palette and layout, and nothing else
// copied there since) and takes a screenshot while the key is down.
void present_eyes();
// Composes the eye images by display_mode into the bitmap to present; returns a sub-bitmap that
// the caller destroys.
BITMAP* compose_presentation();
