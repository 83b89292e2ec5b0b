// Building video memory readably for the video tests. Direct stores: no dirty flag is raised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

void poke(uint32_t offset, uint16_t value);
uint16_t peek(uint32_t offset);

enum { NORMAL = 0, HBIAS = 1, AFFINE = 2, OBJECTS = 3 };

// A world entry; w and h are the window size in pixels (stored minus one), or raw_w / raw_h.
struct World {
    int lon = 1, ron = 1, bgm = NORMAL, base = 0, scx = 0, scy = 0, end = 0;
    int gx = 0, gp = 0, gy = 0, mx = 0, mp = 0, my = 0;
    int w = 8, h = 8;
    int param = 0;
    int raw_w = -1, raw_h = -1;
};

void put_world(int n, const World& w);
void end_worlds_at(int n);

struct Object {
    int x = 0, y = 0, p = 0, lon = 1, ron = 1, chr = 0, pal = 0, hflip = 0, vflip = 0;
};
void put_object(int i, const Object& o);

// A character from up to eight rows of eight pixel-value digits; missing rows are 0.
void put_char(int n, const std::vector<std::string>& rows);
void put_solid_char(int n, int v);

void put_cell(int segment, int column, int row, int chr, int pal = 0, int hflip = 0, int vflip = 0);
void fill_segment(int segment, int chr);

// Halfword `half` of parameter entry `line` of a table at PARAM_BASE `param`.
void put_param(int param, int entry_bytes, int line, int half, int value);

} // namespace testing_support
