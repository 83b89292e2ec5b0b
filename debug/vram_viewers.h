// Video memory seen in the VIP's terms: characters, object groups, BG map segments and single
// worlds, each picture saved on "P".
#pragma once

// All 2048 characters, 64 to a row.
void char_viewer();
// Object groups 3, 2, 1 and 0, one per key, console position (0, 0) at the screen's corner.
void obj_viewer();
// BG map segments 0 to 13, one per key.
void bgmap_viewer();
// Worlds 31 down to 0, one per key, each drawn on its own by the renderer.
void world_viewer();
