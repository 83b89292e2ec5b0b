// How long the VIP takes to draw the present scene, in processor cycles.
//
// The figures were measured on the console ("VIP timing information", skyfloogle, 2025):
// 54,996 for an empty frame, then for each world down to the END world: the END world 308, a
// world shown in neither eye 561; a normal world 880, plus 91 for each row of tiles in each of
// the 28 strips it crosses, 16 per strip, 2 per tile and 2 per tile row; an H-bias world 880,
// 98 per line and 4 per tile per line; an affine world 908, 80 per line and 4 per pixel; an
// object world 757, plus per object 42 for each strip it touches, 2 per visible line, 5 when
// its top line is not a strip's first, and 1 for each strip it misses; every fourth object world
// from the fifth on costs 28,900 more. Sizes are taken as far as they lie on the screen.
#pragma once

#include <cstdint>

uint64_t drawing_cost_cycles();
// The BG map segments (bit n for segment n) the present scene's worlds read, through their maps
// and their parameter tables.
uint32_t drawing_map_segments();
