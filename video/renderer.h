// The frame renderer (worlds, objects, frame buffers) and the stereo presentation.
#pragma once

#include <cstdint>

#include "video/vip_formats.h"

struct BITMAP;

extern ObjectAttributes object_cache[OBJECT_COUNT];
extern uint8_t bg_colour_tables[4][4];
extern uint8_t obj_colour_tables[4][4];
// 1 while a frame is being drawn and presented: render_eyes sets it, and whoever presents the
// frame sets it back to 0 afterwards (render_frame: render_eyes, presentation, live_palettes = 0).
// While it is 0 (the viewers) the colour tables show every pixel value opaque.
extern int live_palettes;
extern int obj_group;
// BG map segments redrawn into their bitmaps since start (a measure of cache misses).
extern int segment_redraws;
extern int view_width;
extern int view_height;
extern int screenshot_counter;

// Frames drawn into the eye bitmaps and frames presented on the screen since start.
extern uint64_t frames_drawn;
extern uint64_t frames_presented;
// The shortest time between two frames given to the screen by render_frame_paced: one refresh
// of the display. 0 or less gives it every frame.
extern int64_t present_interval_us;

// Draws one frame into the eye bitmaps and presents it on the screen.
void render_frame(int frame_buffer_index);
// The same for a loop that may draw faster than the screen shows: the frame is presented when
// a refresh has passed since the last frame presented, or when KEY_P is down; otherwise it
// waits, and is shown by a later present_frame_when_due or present_pending_frame unless a newer
// frame takes its place first.
void render_frame_paced(int frame_buffer_index);
// Presents the last frame drawn, if the screen does not show it yet, once a refresh has passed
// since the last presentation: called while drawing pauses.
void present_frame_when_due();
// Presents the last frame drawn at once if the screen does not show it yet: for the end of a run.
void present_pending_frame();
// Forgets the last presentation, so that the next frame drawn is presented at once: for a fresh
// screen.
void presentation_restart();
// The presenting half of render_frame: composes the eye bitmaps by display_mode, copies them to
// the screen and takes a screenshot while the key is down.
void present_eyes();
// The drawing half of render_frame alone (no screen needed): sets live_palettes = 1 and
// obj_group = 3, updates the brightness, draws the worlds 31 down to 0 into the eye bitmaps and
// overlays the frame buffers. Leaves live_palettes at 1 for the presentation that follows; the
// caller sets it to 0 when the frame is presented.
void render_eyes(int frame_buffer_index);
// The VIP's own drawing in console mode: both eyes' worlds and objects, left into
// left_eye_bitmap and right into right_eye_bitmap, whatever the presentation; no frame-buffer
// overlay (the frame buffers are where this picture goes).
void render_vip_eyes();
// Composes the eye images by display_mode into the bitmap to present; returns a sub-bitmap that
// the caller destroys.
BITMAP* compose_presentation();
// Draws one decoded world. eye 0 = single picture, 1 = left eye, 2 = right eye.
void draw_world(int n, WorldAttributes* table, BITMAP* dest, int eye);
// BG map segment s & 0xF drawn opaque, as the renderer fills its segment cache, into the top-left
// 512 x 512 pixels of dest (at least that big); neither the cache nor bgmap_dirty is touched.
void draw_bg_segment(int s, BITMAP* dest);
// Object group g of a decoded object table, as an object world draws it in the single picture:
// the group's objects with JLON, highest number first, at (JX + 7, JY + 7).
void draw_object_group(const ObjectAttributes* table, BITMAP* dest, int g);
// Marks every cache and the palette stale.
void invalidate_video_caches();
// The renderer's state as at start: caches and colour tables empty, counters at 0.
void renderer_reset();

void draw_character(int n, BITMAP* bmp, int hflip, int vflip, const uint8_t* table);
void draw_character_linear(int n, uint8_t* pixels, int x, int y, int pitch, int hflip, int vflip,
                           const uint8_t* table);
void decode_character(const uint8_t* bytes, BITMAP* bmp);
void blit_world_window(const WorldAttributes& world, BITMAP* dest, int sx, int sy, int dx, int dy,
                       int w, int h);
void overlay_frame_buffer(int f, BITMAP* dest);
// masked_blit between 8-bit bitmaps (same clipping, colour 0 not copied), many pixels at a time.
void masked_copy(BITMAP* src, BITMAP* dst, int sx, int sy, int dx, int dy, int w, int h);
