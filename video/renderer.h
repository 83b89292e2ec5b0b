// The VIP's drawing: worlds, objects and frame buffers drawn onto the 8-bit surfaces the front end
// installs. Nothing here faces the screen (that is video/presentation.h).
#pragma once

#include <cstdint>

#include "video/surface.h"
#include "video/vip_formats.h"

// The eye pictures are EYE_SURFACE_SIZE square, with console (0, 0) at (eye_margin, eye_margin):
// the margin takes objects and worlds that start a little left of or above the screen.
constexpr int EYE_SURFACE_SIZE = 520;
constexpr int eye_margin = 7;
// Each BG map segment is cached drawn, 512 x 512 pixels.
constexpr int SEGMENT_SURFACE_SIZE = 512;

// Where the renderer draws: the two eye pictures (at least EYE_SURFACE_SIZE square) and the
// segment caches (at least SEGMENT_SURFACE_SIZE square). An empty surface is tolerated: without
// the eyes nothing is drawn, and a segment without its cache shows nothing.
struct RendererSurfaces {
    Surface left_eye;
    Surface right_eye;
    Surface segments[BG_SEGMENT_COUNT];
};

// Installs the surfaces the renderer draws into from now on, and marks every cache stale (new
// memory may lie where the old did). Installing empty surfaces before freeing the memory stops
// the renderer using it.
void renderer_set_surfaces(const RendererSurfaces& surfaces);
const RendererSurfaces& renderer_surfaces();

// Plain memory for every surface of the renderer, for a front end without a window.
struct RendererMemory {
    SurfaceBuffer left_eye;
    SurfaceBuffer right_eye;
    SurfaceBuffer segments[BG_SEGMENT_COUNT];
};
// Gives memory its pixels, as a display makes its pictures (the segments colour 0, "nothing
// drawn"; the eyes the background colour), and returns their views for renderer_set_surfaces.
RendererSurfaces allocate_renderer_memory(RendererMemory& memory);

extern ObjectAttributes object_cache[OBJECT_COUNT];
extern uint8_t bg_colour_tables[4][4];
extern uint8_t obj_colour_tables[4][4];
// 1 while a frame is being drawn and presented: render_eyes sets it, and whoever presents the
// frame sets it back to 0 afterwards (render_frame: render_eyes, presentation, live_palettes = 0).
// While it is 0 (the viewers) the colour tables show every pixel value opaque.
extern int live_palettes;
extern int obj_group;
// BG map segments redrawn into their caches since start (a measure of cache misses).
extern int segment_redraws;

// One frame drawn into the eye surfaces (no screen needed): sets live_palettes = 1 and
// obj_group = 3, draws the worlds 31 down to 0 and overlays the frame buffers. stereo 0 draws
// the single picture into the left eye alone; otherwise each eye gets its own picture, swapped
// when flip is set. Leaves live_palettes at 1 for the presentation that follows; the caller sets
// it to 0 when the frame is presented.
void render_eyes(int frame_buffer_index, int stereo, int flip);
// The VIP's own drawing in console mode: both eyes' worlds and objects, left into the left eye
// surface and right into the right one, whatever the presentation; no frame-buffer overlay (the
// frame buffers are where this picture goes).
void render_vip_eyes();
// Draws one decoded world. eye 0 = single picture, 1 = left eye, 2 = right eye.
void draw_world(int n, WorldAttributes* table, const Surface& dest, int eye);
// BG map segment s & 0xF drawn opaque, as the renderer fills its segment cache, into the top-left
// 512 x 512 pixels of dest (at least that big); neither the cache nor bgmap_dirty is touched.
void draw_bg_segment(int s, const Surface& dest);
// Object group g of a decoded object table, as an object world draws it in the single picture:
// the group's objects with JLON, highest number first, at (JX + 7, JY + 7).
void draw_object_group(const ObjectAttributes* table, const Surface& dest, int g);
// Marks every cache and the palette stale.
void invalidate_video_caches();
// The drawing's state as at start: caches and colour tables empty, counters at 0. The installed
// surfaces stay.
void renderer_reset();

// Character n through the colour table into the top-left 8 x 8 pixels of dest.
void draw_character(int n, const Surface& dest, int hflip, int vflip, const uint8_t* table);
void draw_character_linear(int n, uint8_t* pixels, int x, int y, int pitch, int hflip, int vflip,
                           const uint8_t* table);
// A character's 16 bytes as pixel values plus one, without flips, into the top-left 8 x 8.
void decode_character(const uint8_t* bytes, const Surface& dest);
void blit_world_window(const WorldAttributes& world, const Surface& dest, int sx, int sy, int dx,
                       int dy, int w, int h);
void overlay_frame_buffer(int f, const Surface& dest);
// The library's masked_blit between 8-bit pictures, many pixels at a time: the copy is cut at the
// source's edges and at dst's (dst is the clip rectangle), and colour 0 is not copied.
void masked_copy(const Surface& src, const Surface& dst, int sx, int sy, int dx, int dy, int w,
                 int h);
