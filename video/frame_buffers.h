// The VIP's frame buffers in video memory, in the console's layout: four buffers (left eye of
// pair 0 at 0x00000, of pair 1 at 0x08000, right eye at 0x10000 and 0x18000), each 384 columns
// of 64 bytes, 2 bits a pixel from the top row down in the column's halfwords.
#pragma once

#include "video/surface.h"

// Draws the present scene into pair 0 or 1 through the renderer (the VIP's drawing).
void draw_into_frame_buffer_pair(int pair);
// Stores strips [first, end) of 8 rows of the VIP's picture into pair 0 or 1, drawing the
// present scene into the eye surfaces first when `render` or when they no longer hold it.
void draw_frame_buffer_strips(int pair, int first, int end, bool render);
// The eye surfaces no longer hold the picture of a drawing (a state was loaded).
void forget_drawn_picture();
// What the buffer's strips were stored from is no longer known to be there: its memory was
// written without a count in frame_buffer_stores.
void forget_kept_strips(int buffer);
// Stores an eye surface's picture (colours 1-4, as the renderer leaves it) into a frame buffer
// (0-3), as values 0-3.
void store_frame_buffer(const Surface& eye, int buffer);
// Both of the renderer's eye surfaces black, as the display is before anything is drawn.
void clear_eye_pictures();
// Loads a frame buffer into an eye surface as colours 1-4; nothing to do when the surface holds
// that buffer's picture already (stored or loaded since the last store into the buffers).
void load_frame_buffer(int buffer, const Surface& eye);
