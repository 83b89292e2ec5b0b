// The VIP's drawing-cost model (see the header for its terms and their source).
#include "bus/vip_drawing_cost.h"

#include <algorithm>

#include "bus/vip_regs.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

namespace {

constexpr int SCREEN_WIDTH = 384;
constexpr int SCREEN_HEIGHT = 224;
// The screen divides into 224 / 8 = 28 strips, and the per-strip costs below are charged by these
// fixed rows, not by a world's own top line.
constexpr int STRIP_ROWS = 8;
constexpr int STRIPS = SCREEN_HEIGHT / STRIP_ROWS;

constexpr uint64_t EMPTY_FRAME = 54996;
constexpr uint64_t END_WORLD = 308;
constexpr uint64_t DUMMY_WORLD = 561;
constexpr uint64_t NORMAL_BASE = 880, NORMAL_PER_TILE_ROW_STRIP = 91, NORMAL_PER_STRIP = 16;
constexpr uint64_t NORMAL_PER_TILE = 2, NORMAL_PER_TILE_ROW = 2;
constexpr uint64_t HBIAS_BASE = 880, HBIAS_PER_LINE = 98, HBIAS_PER_TILE_LINE = 4;
constexpr uint64_t AFFINE_BASE = 908, AFFINE_PER_LINE = 80, AFFINE_PER_PIXEL = 4;
constexpr uint64_t OBJECT_BASE = 757, OBJECT_PER_STRIP = 42, OBJECT_PER_LINE = 2;
constexpr uint64_t OBJECT_MISALIGNED = 5, OBJECT_PER_MISSED_STRIP = 1;
constexpr uint64_t EXTRA_OBJECT_WORLD = 28900;

// The lines [top, bottom) of a world that lie on the screen.
struct Lines {
    int top, bottom;
};
// Both ends are clamped, so a world wholly above or below the screen gets top == bottom and no
// lines. With GY = -10 and H = 20 the result is 0 to 10.
Lines visible_lines(int gy, int h) {
    return Lines{std::clamp(gy, 0, SCREEN_HEIGHT), std::clamp(gy + h, 0, SCREEN_HEIGHT)};
}

int visible_width(int w) {
    return std::min(w, SCREEN_WIDTH);
}

uint64_t normal_world(const WorldAttributes& w) {
    uint64_t cost = NORMAL_BASE;
    const Lines lines = visible_lines(w.GY, w.H);
    // A start inside a tile can add a column: MX & 7 = 5 with W = 16 gives 28 / 8 = 3 tiles.
    const uint64_t tiles_per_row = ((w.MX & 7) + visible_width(w.W) + 7) / 8;
    for (int top = lines.top; top < lines.bottom;) {
        const int bottom = std::min(lines.bottom, (top / STRIP_ROWS + 1) * STRIP_ROWS);
        const int map_top = w.MY + (top - w.GY);
        const int map_bottom = w.MY + (bottom - 1 - w.GY);
        // The shift rounds down for negative map rows too, so rows -1 and 0 count as different
        // tile rows; a division would merge them.
        const uint64_t tile_rows = uint64_t((map_bottom >> 3) - (map_top >> 3) + 1);
        cost += NORMAL_PER_TILE_ROW_STRIP * tile_rows + NORMAL_PER_STRIP;
        cost += (NORMAL_PER_TILE * tiles_per_row + NORMAL_PER_TILE_ROW) * tile_rows;
        top = bottom;
    }
    return cost;
}

// The extra tile per line is charged whatever the alignment: a full width of 384 counts 49 tiles,
// so each line costs 98 + 4 x 49 = 294.
uint64_t hbias_world(const WorldAttributes& w) {
    const Lines lines = visible_lines(w.GY, w.H);
    const uint64_t count = uint64_t(lines.bottom - lines.top);
    const uint64_t tiles_per_line = (uint64_t(visible_width(w.W)) + 7) / 8 + 1;
    return HBIAS_BASE + count * (HBIAS_PER_LINE + HBIAS_PER_TILE_LINE * tiles_per_line);
}

uint64_t affine_world(const WorldAttributes& w) {
    const Lines lines = visible_lines(w.GY, w.H);
    const uint64_t count = uint64_t(lines.bottom - lines.top);
    return AFFINE_BASE + count * (AFFINE_PER_LINE + AFFINE_PER_PIXEL * visible_width(w.W));
}

// The objects of the group the renderer draws for this object world.
uint64_t object_world(int group) {
    uint64_t cost = OBJECT_BASE;
    const int hi = machine.vip_regs.SPT[group] & 0x3FF;
    // The range runs down to the previous group's SPT entry inclusive, or to object 0 for group 0
    // or when that entry lies above hi. SPT values of 100 and 60 give objects 100 to 60; 100 and
    // 200 give 100 to 0.
    int lo = 0;
    if (group > 0 && hi >= (machine.vip_regs.SPT[group - 1] & 0x3FF))
        lo = machine.vip_regs.SPT[group - 1] & 0x3FF;
    static ObjectAttributes objects[OBJECT_COUNT];
    for (int i = hi; i >= lo; i--) {
        decode_object(i, objects);
        const ObjectAttributes& o = objects[i];
        if (!o.JLON && !o.JRON) continue;
        const Lines lines = visible_lines(o.JY, 8);
        // An object shown to either eye but off the screen still costs one unit for each of the 28
        // strips.
        if (lines.top >= lines.bottom) {
            cost += OBJECT_PER_MISSED_STRIP * STRIPS;
            continue;
        }
        const int touched = (lines.bottom - 1) / STRIP_ROWS - lines.top / STRIP_ROWS + 1;
        cost += OBJECT_PER_STRIP * touched + OBJECT_PER_LINE * (lines.bottom - lines.top);
        if (o.JY % STRIP_ROWS != 0) cost += OBJECT_MISALIGNED;
        cost += OBJECT_PER_MISSED_STRIP * (STRIPS - touched);
    }
    return cost;
}

} // namespace

uint64_t drawing_cost_cycles() {
    uint64_t cost = EMPTY_FRAME;
    WorldAttributes worlds[WORLD_COUNT] = {};
    int group = 3;
    int object_worlds = 0;
    for (int n = WORLD_COUNT - 1; n >= 0; n--) {
        decode_world(n, worlds);
        const WorldAttributes& w = worlds[n];
        if (w.End) {
            cost += END_WORLD;
            break;
        }
        if ((w.BGM & 3) == 3) {
            // Object worlds take the groups 3, 2, 1, 0, 3, ... in turn, shown or not.
            const int g = group;
            // Advanced before the visibility test, because a hidden object world uses up its group
            // as well.
            group = g == 0 ? 3 : g - 1;
            if (!w.Lon && !w.Ron) {
                cost += DUMMY_WORLD;
                continue;
            }
            object_worlds++;
            cost += object_world(g);
            // Charged at the 5th, 9th, 13th and so on of the object worlds shown; hidden ones are
            // not counted.
            if (object_worlds >= 5 && (object_worlds - 5) % 4 == 0) cost += EXTRA_OBJECT_WORLD;
            continue;
        }
        if (!w.Lon && !w.Ron) {
            cost += DUMMY_WORLD;
            continue;
        }
        switch (w.BGM & 3) {
        case 1: cost += hbias_world(w); break;
        case 2: cost += affine_world(w); break;
        default: cost += normal_world(w); break;
        }
    }
    return cost;
}

// Returns a mask with bit n set for each map segment that a shown, non-object world reads, as map
// cells or as its parameter table.
uint32_t drawing_map_segments() {
    uint32_t segments = 0;
    WorldAttributes worlds[WORLD_COUNT] = {};
    auto mark_bytes = [&](uint32_t first, uint32_t bytes) {
        // Zero bytes must leave here, since first + bytes - 1 would otherwise name the byte before
        // the range.
        if (bytes == 0 || first > BG_MAP_END) return;
        const uint32_t last = std::min<uint32_t>(first + bytes - 1, BG_MAP_END);
        for (uint32_t s = (first - BG_MAP_BASE) / BG_SEGMENT_BYTES;
             s <= (last - BG_MAP_BASE) / BG_SEGMENT_BYTES; s++)
            segments |= 1u << s;
    };
    for (int n = WORLD_COUNT - 1; n >= 0; n--) {
        decode_world(n, worlds);
        const WorldAttributes& w = worlds[n];
        if (w.End) break;
        if ((w.BGM & 3) == 3 || (!w.Lon && !w.Ron)) continue;
        // The two size fields are exponents: SCX = 1 and SCY = 2 give 8 segments.
        const uint32_t count = 1u << ((w.SCX & 3) + (w.SCY & 3));
        mark_bytes(BG_MAP_BASE + w.BGMBase * BG_SEGMENT_BYTES, count * BG_SEGMENT_BYTES);
        // Parameter bytes per line of the world; 0 for a normal world makes the second mark_bytes
        // call do nothing.
        const uint32_t entry = (w.BGM & 3) == 1 ? 4 : (w.BGM & 3) == 2 ? 16 : 0;
        mark_bytes(BG_MAP_BASE + 2u * w.PARAM_BASE, entry * w.H);
    }
    return segments;
}
