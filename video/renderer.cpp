// The frame renderer: worlds, objects and frame buffers drawn into the two eye surfaces.
//
// Per-pixel work is kept out of the frame: BG map segments are pre-drawn into 512 x 512 surfaces
// only when their cells, the characters or GPLT change, and worlds are composed from them by
// masked rectangle copies. Video memory is read straight from its buffer, never through the bus.
#include "video/renderer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "video/frame_buffers.h"
#include "machine/machine.h"

ObjectAttributes object_cache[OBJECT_COUNT];
uint8_t bg_colour_tables[4][4];
uint8_t obj_colour_tables[4][4];
int live_palettes = 0;
int obj_group = 3;
int segment_redraws = 0;

namespace {

RendererSurfaces surfaces;

constexpr int SEGMENT_PIXELS = SEGMENT_SURFACE_SIZE;
constexpr int SEGMENT_CELLS_PER_ROW = 64;
constexpr int FRAME_BUFFER_COLUMNS = 384;
constexpr int FRAME_BUFFER_COLUMN_BYTES = 64; // 256 rows of 2 bits
constexpr int SCREEN_COLUMNS = 384;
constexpr int SCREEN_ROWS = 224;
constexpr int HBIAS_ENTRY_BYTES = 4;
constexpr int AFFINE_ENTRY_BYTES = 16;

uint16_t vram_hword(uint32_t offset) {
    uint16_t value;
    memcpy(&value, vram.buffer + offset, sizeof value);
    return value;
}

// Parameter tables are addressed by the game and may run off the end of video memory with a
// large PARAM_BASE or line count; such entries read as 0 (no offset) instead of past the buffer.
int32_t param_hword(uint32_t offset) {
    if (offset > VRAM_SIZE - 2) return 0;
    return static_cast<int16_t>(vram_hword(offset));
}

// One rule for the BG (GPLT) and object (JPLT) colour tables. Outside a frame (the viewers) the
// tables show every pixel value opaque, and the flag is left for the next real frame.
void prepare_colour_tables(uint8_t tables[4][4], const uint16_t* plt, int& dirty) {
    if (!live_palettes) {
        for (int p = 0; p < 4; p++)
            for (int v = 0; v < 4; v++)
                tables[p][v] = static_cast<uint8_t>(v + 1);
        return;
    }
    if (!dirty) return;
    for (int p = 0; p < 4; p++) {
        tables[p][0] = 0;
        for (int k = 1; k < 4; k++)
            tables[p][k] = static_cast<uint8_t>(((plt[p] >> (2 * k)) & 3) + 1);
    }
    dirty = 0;
}

// Writes character n through the colour table into eight rows of eight pixels, a row at a time:
// the colours of every pair of pixel values looked up once, a row made of four pairs, pixel 0
// first in memory (a flipped row the same bytes reversed).
void put_character(int n, uint8_t* const rows[8], int hflip, int vflip, const uint8_t* table) {
    const uint32_t base = CHR_SEGMENT_BASE[(n >> 9) & 3] + (n & 0x1FF) * 16;
    const uint64_t colour[4] = {table[0], table[1], table[2], table[3]};
    uint64_t pairs[16];
    for (int second = 0; second < 4; second++)
        for (int first = 0; first < 4; first++)
            pairs[4 * second + first] = colour[first] | colour[second] << 8;
    const bool reversed = (hflip != 0) != (std::endian::native == std::endian::big);
    for (int r = 0; r < 8; r++) {
        const uint32_t bits = vram_hword(base + 2 * r);
        uint64_t row = pairs[bits & 15] | pairs[(bits >> 4) & 15] << 16 |
                       pairs[(bits >> 8) & 15] << 32 | pairs[bits >> 12] << 48;
        if (reversed) row = __builtin_bswap64(row);
        memcpy(rows[vflip ? 7 - r : r], &row, sizeof row);
    }
}

bool holds_whole_segment(const Surface& s) {
    return !s.empty() && s.width >= SEGMENT_PIXELS && s.height >= SEGMENT_PIXELS;
}

// For each BG palette, the colours of every byte of a character row: four pixels, the first in
// the low byte. A cell's row is then two look-ups.
struct RowColours {
    uint8_t tables[4][4];
    bool known;
    uint32_t quads[4][256];
};
RowColours bg_row_colours;

// The prepared BG colour tables as row colours.
const RowColours& bg_quads() {
    RowColours& c = bg_row_colours;
    if (c.known && memcmp(c.tables, bg_colour_tables, sizeof c.tables) == 0) return c;
    for (int p = 0; p < 4; p++) {
        uint32_t pairs[16];
        for (int v = 0; v < 16; v++)
            pairs[v] = bg_colour_tables[p][v & 3] | uint32_t{bg_colour_tables[p][v >> 2]} << 8;
        for (int b = 0; b < 256; b++)
            c.quads[p][b] = pairs[b & 15] | pairs[b >> 4] << 16;
    }
    memcpy(c.tables, bg_colour_tables, sizeof c.tables);
    c.known = true;
    return c;
}

// A character's eight rows (its 16 bytes at chr) through the row colours, from row on by step;
// reversed: each row's bytes the other way round.
template <bool reversed>
void put_rows(const uint8_t* chr, const uint32_t* quads, uint8_t* row, ptrdiff_t step) {
    for (int r = 0; r < 8; r++, row += step) {
        uint16_t bits;
        memcpy(&bits, chr + 2 * r, sizeof bits);
        uint64_t eight = quads[bits & 0xFF] | uint64_t{quads[bits >> 8]} << 32;
        if constexpr (reversed) eight = __builtin_bswap64(eight);
        memcpy(row, &eight, sizeof eight);
    }
}

// The cell of map entry h, at place k of a segment, drawn opaque into dest.
void draw_segment_entry(uint16_t h, int k, const Surface& dest, const RowColours& colours) {
    const BgCell cell = bg_cell(h);
    const uint32_t* quads = colours.quads[cell.palette & 3];
    const uint8_t* chr =
        vram.buffer + CHR_SEGMENT_BASE[(cell.character >> 9) & 3] + (cell.character & 0x1FF) * 16;
    const int x = (k % SEGMENT_CELLS_PER_ROW) * 8;
    const int y = (k / SEGMENT_CELLS_PER_ROW) * 8;
    uint8_t* row = dest.row(y + (cell.vflip ? 7 : 0)) + x;
    const ptrdiff_t step = cell.vflip ? -static_cast<ptrdiff_t>(dest.pitch) : dest.pitch;
    // As put_character: pixel 0 first in memory, a flipped row the same bytes reversed.
    if ((cell.hflip != 0) != (std::endian::native == std::endian::big))
        put_rows<true>(chr, quads, row, step);
    else
        put_rows<false>(chr, quads, row, step);
}

// A segment's map entries drawn opaque into the top-left 512 x 512 of dest (at least that big):
// transparent pixels become colour 0, which the masked copies skip later.
void draw_segment_cells(const uint8_t* entries, const Surface& dest) {
    prepare_colour_tables(bg_colour_tables, machine.vip_regs.GPLT, bg_palette_dirty);
    const RowColours& colours = bg_quads();
    for (int k = 0; k < BG_CELLS_PER_SEGMENT; k++) {
        uint16_t entry;
        memcpy(&entry, entries + 2 * k, sizeof entry);
        draw_segment_entry(entry, k, dest, colours);
    }
}

// What each segment cache was last drawn from: its map entries as stored, the colour tables,
// and the surface's pixels. Games rewrite a few characters and cells each frame; a segment whose
// flag says the bus knows what changed (2) redraws only the cells whose entry or character
// changed.
struct SegmentDrawing {
    const uint8_t* pixels; // null: nothing known of the cache
    uint8_t tables[4][4];
    uint16_t entries[BG_CELLS_PER_SEGMENT];
    // For each row of the cache, bit j set when its pixels 32j to 32j + 31 hold a colour other
    // than 0; known for the pixels at spans_of (null: not known). Most of a world's layers are
    // empty, and the copies leave out what would copy nothing.
    const uint8_t* spans_of;
    uint16_t spans[SEGMENT_PIXELS];
    uint32_t users_forgotten; // chr_segment_users_forgotten when its users were last set
    // How many of the entries drawn show each character: a redraw that changes a few cells
    // changes its characters' users by those cells alone.
    uint16_t cells_of[CHARACTER_COUNT];
};
SegmentDrawing segment_drawings[BG_SEGMENT_COUNT];

constexpr int SPAN_PIXELS = 32;
constexpr int SPANS_PER_ROW = SEGMENT_PIXELS / SPAN_PIXELS;

bool span_holds_colour(const uint8_t* pixels) {
    uint64_t any = 0;
    for (int i = 0; i < SPAN_PIXELS; i += 8) {
        uint64_t eight;
        memcpy(&eight, pixels + i, sizeof eight);
        any |= eight;
    }
    return any != 0;
}

uint16_t row_spans(const uint8_t* row) {
    uint16_t spans = 0;
    for (int j = 0; j < SPANS_PER_ROW; j++)
        if (span_holds_colour(row + j * SPAN_PIXELS))
            spans = static_cast<uint16_t>(spans | 1u << j);
    return spans;
}

// The spans of the cell rows drawn again: touched[r] has bit j for span j of cell row r.
void update_spans(SegmentDrawing& drawing, const Surface& cache, const uint16_t* touched) {
    for (int cell_row = 0; cell_row < SEGMENT_PIXELS / 8; cell_row++) {
        if (touched[cell_row] == 0) continue;
        for (int y = cell_row * 8; y < cell_row * 8 + 8; y++) {
            const uint8_t* row = cache.row(y);
            uint16_t spans = drawing.spans[y];
            for (uint32_t m = touched[cell_row]; m != 0; m &= m - 1) {
                const int j = std::countr_zero(m);
                const uint16_t bit = static_cast<uint16_t>(1u << j);
                spans = static_cast<uint16_t>(
                    span_holds_colour(row + j * SPAN_PIXELS) ? spans | bit : spans & ~bit);
            }
            drawing.spans[y] = spans;
        }
    }
}

void find_all_spans(SegmentDrawing& drawing, const Surface& cache) {
    for (int y = 0; y < SEGMENT_PIXELS; y++)
        drawing.spans[y] = row_spans(cache.row(y));
}

// The characters marked for the segment being redrawn, a byte each, so that a cell's test is one
// look-up; all 0 between redraws.
uint8_t changed_characters[CHARACTER_COUNT];

void set_changed_characters(int s, uint8_t value) {
    for (int w = 0; w < CHARACTER_COUNT / 64; w++)
        for (uint64_t bits = bgmap_changed_chr[s][w]; bits != 0; bits &= bits - 1)
            changed_characters[w * 64 + std::countr_zero(bits)] = value;
}

uint16_t character_of(uint16_t entry) {
    return bg_cell(entry).character & (CHARACTER_COUNT - 1);
}

uint8_t character_changed(uint16_t entry) {
    return changed_characters[character_of(entry)];
}

// Redraws cached segment s (0-13) and marks it clean.
void redraw_segment(int s) {
    const Surface& cache = surfaces.segments[s];
    if (!holds_whole_segment(cache)) return;
    SegmentDrawing& last = segment_drawings[s];
    const uint8_t* entries = vram.buffer + BG_MAP_BASE + s * BG_SEGMENT_BYTES;
    prepare_colour_tables(bg_colour_tables, machine.vip_regs.GPLT, bg_palette_dirty);
    const bool partial = bgmap_dirty[s] == 2 && last.pixels == cache.pixels &&
                         memcmp(last.tables, bg_colour_tables, sizeof last.tables) == 0;
    // The characters this drawing uses are the ones whose stores make it stale: counted afresh
    // for a whole redraw, by the cells changed for a partial one.
    const uint16_t bit = static_cast<uint16_t>(1u << s);
    const bool users_from_counts = !partial || last.users_forgotten != chr_segment_users_forgotten;
    if (!partial) {
        memset(last.cells_of, 0, sizeof last.cells_of);
        for (int k = 0; k < BG_CELLS_PER_SEGMENT; k++) {
            uint16_t entry;
            memcpy(&entry, entries + 2 * k, sizeof entry);
            last.cells_of[character_of(entry)]++;
        }
    }
    if (partial) {
        const RowColours& colours = bg_quads();
        set_changed_characters(s, 1);
        uint16_t touched[SEGMENT_PIXELS / 8] = {};
        // Four cells tested at once, most of them as drawn: the four entries as one word (in
        // whatever order) against those drawn, and their four characters.
        constexpr int GROUP = 4;
        for (int k = 0; k < BG_CELLS_PER_SEGMENT; k += GROUP) {
            uint64_t now, was;
            memcpy(&now, entries + 2 * k, sizeof now);
            memcpy(&was, last.entries + k, sizeof was);
            const uint8_t characters = character_changed(static_cast<uint16_t>(now)) |
                                       character_changed(static_cast<uint16_t>(now >> 16)) |
                                       character_changed(static_cast<uint16_t>(now >> 32)) |
                                       character_changed(static_cast<uint16_t>(now >> 48));
            if (now == was && characters == 0) continue;
            for (int i = k; i < k + GROUP; i++) {
                uint16_t entry;
                memcpy(&entry, entries + 2 * i, sizeof entry);
                if (entry == last.entries[i] && character_changed(entry) == 0) continue;
                const uint16_t was_shown = character_of(last.entries[i]);
                const uint16_t shown = character_of(entry);
                if (was_shown != shown) {
                    if (--last.cells_of[was_shown] == 0)
                        chr_segment_users[was_shown] &= static_cast<uint16_t>(~bit);
                    if (last.cells_of[shown]++ == 0) chr_segment_users[shown] |= bit;
                }
                draw_segment_entry(entry, i, cache, colours);
                touched[i / SEGMENT_CELLS_PER_ROW] |=
                    static_cast<uint16_t>(1u << (i % SEGMENT_CELLS_PER_ROW * 8 / SPAN_PIXELS));
            }
        }
        set_changed_characters(s, 0);
        if (last.spans_of == cache.pixels)
            update_spans(last, cache, touched);
        else
            find_all_spans(last, cache);
    } else {
        draw_segment_cells(entries, cache);
        find_all_spans(last, cache);
    }
    if (users_from_counts) {
        for (int c = 0; c < CHARACTER_COUNT; c++)
            chr_segment_users[c] = static_cast<uint16_t>(
                last.cells_of[c] != 0 ? chr_segment_users[c] | bit : chr_segment_users[c] & ~bit);
        last.users_forgotten = chr_segment_users_forgotten;
    }
    last.spans_of = cache.pixels;
    last.pixels = cache.pixels;
    memcpy(last.tables, bg_colour_tables, sizeof last.tables);
    memcpy(last.entries, entries, sizeof last.entries);
    memset(bgmap_changed_chr[s], 0, sizeof bgmap_changed_chr[s]);
    bgmap_dirty[s] = 0;
    forget_whole_chr_mark();
    segment_redraws++;
}

// Map segments past the 14 that exist have neither a cache nor a flag: they are skipped here
// and show nothing when drawn.
void refresh_map_segments(const WorldAttributes& w) {
    const int columns = 1 << (w.SCX & 3);
    const int rows = 1 << (w.SCY & 3);
    for (int b = 0; b < rows; b++) {
        for (int a = 0; a < columns; a++) {
            const int s = w.BGMBase + b * columns + a;
            if (s < BG_SEGMENT_COUNT && bgmap_dirty[s]) redraw_segment(s);
        }
    }
}

// masked_blit for two 8-bit surfaces: the same clipping (the source's edges, the destination's
// edges, which are its clip rectangle) and colour 0 left out, sixteen pixels at a time. The world
// copies are nearly the whole cost of a frame, and the library's copy goes pixel by pixel.
using Pixels16 = uint8_t __attribute__((vector_size(16)));

// The destination's pixel stays where the source's is 0, and the source's, being 0 there, can be
// or-ed in everywhere.
inline Pixels16 over(Pixels16 s, Pixels16 d) {
    return s | (d & reinterpret_cast<Pixels16>(s == 0));
}

// Eight pixels at once in a 64-bit word: the destination's byte stays where the source's is 0.
inline void over_eight(const uint8_t* src, uint8_t* dst) {
    constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7F;
    uint64_t s, d;
    memcpy(&s, src, sizeof s);
    memcpy(&d, dst, sizeof d);
    // The top bit of each byte of s that is not 0, then the whole byte.
    const uint64_t coloured = (((s & LOW7) + LOW7) | s) & ~LOW7;
    d = s | (d & ~((coloured >> 7) * 0xFF));
    memcpy(dst, &d, sizeof d);
}

// Inlined into the copies, which call it for every run of a row.
[[gnu::always_inline]] inline void copy_row_masked(const uint8_t* src, uint8_t* dst, int w) {
    int i = 0;
    for (; i + 32 <= w; i += 32) {
        Pixels16 s0, s1, d0, d1;
        memcpy(&s0, src + i, sizeof s0);
        memcpy(&s1, src + i + 16, sizeof s1);
        memcpy(&d0, dst + i, sizeof d0);
        memcpy(&d1, dst + i + 16, sizeof d1);
        d0 = over(s0, d0);
        d1 = over(s1, d1);
        memcpy(dst + i, &d0, sizeof d0);
        memcpy(dst + i + 16, &d1, sizeof d1);
    }
    for (; i + 16 <= w; i += 16) {
        Pixels16 s, d;
        memcpy(&s, src + i, sizeof s);
        memcpy(&d, dst + i, sizeof d);
        d = over(s, d);
        memcpy(dst + i, &d, sizeof d);
    }
    if (i < w && w >= 16) {
        // The last sixteen, over pixels already done: the same copy again leaves them as they are.
        Pixels16 s, d;
        memcpy(&s, src + w - 16, sizeof s);
        memcpy(&d, dst + w - 16, sizeof d);
        d = over(s, d);
        memcpy(dst + w - 16, &d, sizeof d);
        return;
    }
    if (i < w && w >= 8) {
        // Fewer than sixteen: the first eight and the last eight, which may overlap.
        over_eight(src, dst);
        if (w > 8) over_eight(src + w - 8, dst + w - 8);
        return;
    }
    for (; i < w; i++)
        if (src[i] != 0) dst[i] = src[i];
}

// Where a drawing goes: a surface and the part of it drawn into (the rest is left as it is).
struct Target {
    Surface surface;
    int left, top, right, bottom;
};

Target whole(const Surface& s) {
    return {s, 0, 0, s.width, s.height};
}

// masked_copy into the target's part. spans, when given, are those of src's rows (as
// SegmentDrawing keeps them): the runs of spans without a colour are left out.
void copy_masked_into(const Surface& src, const uint16_t* spans, const Target& dst, int sx, int sy,
                      int dx, int dy, int w, int h) {
    if (src.empty() || dst.surface.empty()) return;
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    w = std::min(w, src.width - sx);
    h = std::min(h, src.height - sy);
    if (dx < dst.left) {
        w -= dst.left - dx;
        sx += dst.left - dx;
        dx = dst.left;
    }
    if (dy < dst.top) {
        h -= dst.top - dy;
        sy += dst.top - dy;
        dy = dst.top;
    }
    w = std::min(w, dst.right - dx);
    h = std::min(h, dst.bottom - dy);
    if (w <= 0 || h <= 0) return;
    // Stepped in locals: a pixel store may alias the surfaces' fields, which the compiler would
    // otherwise read again for every row.
    const uint8_t* from = src.row(sy) + sx;
    uint8_t* to = dst.surface.row(dy) + dx;
    const ptrdiff_t from_pitch = src.pitch, to_pitch = dst.surface.pitch;
    if (spans == nullptr) {
        for (int r = 0; r < h; r++, from += from_pitch, to += to_pitch)
            copy_row_masked(from, to, w);
        return;
    }
    // The spans the columns [sx, sx + w) meet, each run of them with a colour copied whole.
    const int first = sx / SPAN_PIXELS, last = (sx + w - 1) / SPAN_PIXELS;
    const uint32_t met = ((2u << last) - 1) & ~((1u << first) - 1);
    for (int r = 0; r < h; r++, from += from_pitch, to += to_pitch) {
        for (uint32_t m = spans[sy + r] & met; m != 0;) {
            const int a = std::countr_zero(m);
            const int b = a + std::countr_zero(~(m >> a));
            m &= ~((2u << (b - 1)) - 1);
            const int begin = std::max(sx, a * SPAN_PIXELS);
            const int end = std::min(sx + w, b * SPAN_PIXELS);
            copy_row_masked(from + (begin - sx), to + (begin - sx), end - begin);
        }
    }
}

// The cache of segment s, or null for a segment that has none.
const Surface* segment_surface(int s) {
    if (s < 0 || s >= BG_SEGMENT_COUNT || surfaces.segments[s].empty()) return nullptr;
    return &surfaces.segments[s];
}

// The spans of segment s's cache, or null when they are not known for its pixels.
const uint16_t* segment_spans(int s) {
    const SegmentDrawing& drawing = segment_drawings[s];
    const Surface& cache = surfaces.segments[s];
    if (drawing.spans_of != cache.pixels || !holds_whole_segment(cache)) return nullptr;
    return drawing.spans;
}

void blit_world_into(const WorldAttributes& world, const Target& dest, int sx, int sy, int dx,
                     int dy, int w, int h) {
    if (dest.surface.empty() || w <= 0 || h <= 0) return;
    const int columns = 1 << (world.SCX & 3);
    const int ww = SEGMENT_PIXELS * columns;
    const int wh = SEGMENT_PIXELS << (world.SCY & 3);
    sx &= ww - 1;
    sy &= wh - 1;
    if (dy > 512) {
        dx &= 511;
        dy &= 511;
    }
    const int w1 = std::min(w, ww - sx);
    const int h1 = std::min(h, wh - sy);
    // Every copy takes the segment that holds (sx, sy) and is clipped at its edges.
    const int s = world.BGMBase + (sy >> 9) * columns + (sx >> 9);
    const Surface* src = segment_surface(s);
    if (src == nullptr) return;
    const uint16_t* spans = segment_spans(s);
    copy_masked_into(*src, spans, dest, sx & 511, sy & 511, dx, dy, w1, h1);
    const bool wraps_x = sx + w > ww;
    const bool wraps_y = sy + h > wh;
    if (wraps_x) copy_masked_into(*src, spans, dest, 0, sy & 511, dx + w1, dy, w - w1, h1);
    if (wraps_y) copy_masked_into(*src, spans, dest, sx & 511, 0, dx, dy + h1, w1, h - h1);
    if (wraps_x && wraps_y)
        copy_masked_into(*src, spans, dest, 0, 0, dx + w1, dy + h1, w - w1, h - h1);
}

void draw_normal_world(const WorldAttributes& w, const Target& dest, int px, int mp) {
    blit_world_into(w, dest, w.MX + mp, w.MY, w.GX + px + eye_margin, w.GY + eye_margin, w.W, w.H);
}

// Each line is a one-row copy out of segment BGMBase alone, shifted by the eye's offset.
void draw_hbias_world(const WorldAttributes& w, const Target& dest, int eye, int px, int mp) {
    const Surface* src = segment_surface(w.BGMBase);
    if (src == nullptr) return;
    const uint16_t* spans = segment_spans(w.BGMBase);
    const uint32_t table = BG_MAP_BASE + 2u * w.PARAM_BASE;
    const uint32_t half = eye == 2 ? 2 : 0;
    const int top = w.GY + eye_margin;
    // Lines outside the destination's rows would be clipped whole; don't visit them.
    const int first = std::max(0, dest.top - top);
    const int last = std::min<int>(w.H, dest.bottom - top);
    for (int y = first; y < last; y++) {
        const int o = param_hword(table + HBIAS_ENTRY_BYTES * y + half);
        copy_masked_into(*src, spans, dest, w.MX + mp + o, w.MY + y, w.GX + px + eye_margin,
                         top + y, w.W, 1);
    }
}

// Per-line horizontal shifts only: the offset is the entry's first halfword, 3 fraction bits.
void draw_affine_world(const WorldAttributes& w, const Target& dest, int px) {
    const uint32_t table = BG_MAP_BASE + 2u * w.PARAM_BASE;
    const int top = w.GY + eye_margin;
    // Rows above the surface are clipped whole; rows below it are folded back by
    // blit_world_window, so they must still be drawn.
    for (int y = std::max(0, -top); y < w.H; y++) {
        const int v = param_hword(table + AFFINE_ENTRY_BYTES * y) / 8;
        blit_world_into(w, dest, w.MX + v, w.MY + y, w.GX + px + eye_margin, top + y, w.W, 1);
    }
}

// Objects hi down to lo of group g (the renderer's group range); eye as for draw_world.
void draw_objects(const ObjectAttributes* table, const Target& dest, int g, int eye) {
    uint8_t scratch_pixels[8 * 8];
    const Surface scratch{scratch_pixels, 8, 8, 8};
    const int hi = machine.vip_regs.SPT[g] & 0x3FF;
    int lo = 0;
    if (g > 0 && hi >= (machine.vip_regs.SPT[g - 1] & 0x3FF))
        lo = machine.vip_regs.SPT[g - 1] & 0x3FF;
    prepare_colour_tables(obj_colour_tables, machine.vip_regs.JPLT, obj_palette_dirty);
    // Lower-numbered objects are drawn later and so lie in front.
    for (int i = hi; i >= lo; i--) {
        const ObjectAttributes& o = table[i];
        if (eye == 2 ? !o.JRON : !o.JLON) continue;
        const int x = (eye == 1 ? o.JX - o.JP : eye == 2 ? o.JX + o.JP : o.JX) + eye_margin;
        const int y = o.JY + eye_margin;
        // Games park the objects they do not use off the screen: nothing of those is drawn.
        if (x + 8 <= dest.left || x >= dest.right || y + 8 <= dest.top || y >= dest.bottom)
            continue;
        draw_character(o.JCA, scratch, o.JHFLP, o.JVFLP, obj_colour_tables[o.JPLTS & 3]);
        copy_masked_into(scratch, nullptr, dest, 0, 0, x, y, 8, 8);
    }
}

// The object table object_cache was decoded from, when known: every character store marks the
// objects too, mostly leaving the table as it was.
uint8_t decoded_objects[OBJECT_COUNT * 8];
bool decoded_objects_known = false;

void draw_object_world(const Target& dest, int eye) {
    if (obj_dirty) {
        const uint8_t* table = vram.buffer + OBJECT_TABLE_BASE;
        if (!decoded_objects_known || memcmp(decoded_objects, table, sizeof decoded_objects) != 0) {
            for (int i = 0; i < OBJECT_COUNT; i++)
                decode_object(i, object_cache);
            memcpy(decoded_objects, table, sizeof decoded_objects);
            decoded_objects_known = true;
        }
        obj_dirty = 0;
    }
    const int g = obj_group & 3;
    draw_objects(object_cache, dest, g, eye);
    obj_group = g == 0 ? 3 : g - 1;
}

void draw_world_into(int n, WorldAttributes* table, const Target& dest, int eye) {
    if (table == nullptr || dest.surface.empty()) return;
    const WorldAttributes& w = table[n & (WORLD_COUNT - 1)];
    if (eye == 2 ? !w.Ron : !w.Lon) return;
    const int px = eye == 1 ? -w.GP : eye == 2 ? w.GP : 0;
    const int mp = eye == 1 ? -w.MP : eye == 2 ? w.MP : 0;
    switch (w.BGM & 3) {
    case 3: draw_object_world(dest, eye); return;
    case 2:
        refresh_map_segments(w);
        draw_affine_world(w, dest, px);
        return;
    case 1:
        refresh_map_segments(w);
        draw_hbias_world(w, dest, eye, px, mp);
        return;
    default:
        refresh_map_segments(w);
        draw_normal_world(w, dest, px, mp);
        return;
    }
}

} // namespace

void masked_copy(const Surface& src, const Surface& dst, int sx, int sy, int dx, int dy, int w,
                 int h) {
    copy_masked_into(src, nullptr, whole(dst), sx, sy, dx, dy, w, h);
}

void draw_world(int n, WorldAttributes* table, const Surface& dest, int eye) {
    draw_world_into(n, table, whole(dest), eye);
}

// Segment s & 0xF drawn opaque from its cells into the top-left 512 x 512 of dest: transparent
// pixels become colour 0, which the masked copies skip later. Touches no cache and no flag.
void draw_bg_segment(int s, const Surface& dest) {
    if (!holds_whole_segment(dest)) return;
    draw_segment_cells(vram.buffer + BG_MAP_BASE + BG_SEGMENT_BYTES * (s & 0xF), dest);
}

void draw_object_group(const ObjectAttributes* table, const Surface& dest, int g) {
    if (table == nullptr || dest.empty()) return;
    draw_objects(table, whole(dest), g & 3, 0);
}

namespace {

uint8_t background_colour() {
    return static_cast<uint8_t>((machine.vip_regs.BKCOL & 3) + 1);
}

// The console's picture in an eye surface: what the frame buffers take of it.
Target screen_of(const Surface& eye) {
    return {eye, eye_margin, eye_margin, std::min(eye.width, eye_margin + SCREEN_COLUMNS),
            std::min(eye.height, eye_margin + SCREEN_ROWS)};
}

void fill_target(const Target& t, uint8_t colour) {
    if (t.surface.empty() || t.right <= t.left) return;
    for (int y = t.top; y < t.bottom; y++)
        memset(t.surface.row(y) + t.left, colour, static_cast<size_t>(t.right - t.left));
}

// Each eye's picture into its target (swapped when flip is set), from the background up.
void draw_both_eyes(const Target& left, const Target& right, int flip) {
    WorldAttributes worlds[WORLD_COUNT] = {};
    fill_target(left, background_colour());
    fill_target(right, background_colour());
    for (int n = WORLD_COUNT - 1; n >= 0; n--) {
        decode_world(n, worlds);
        if (worlds[n].End) break;
        // Both eyes of one object world draw the same group.
        const int g = obj_group;
        draw_world_into(n, worlds, left, 1 + flip);
        obj_group = g;
        draw_world_into(n, worlds, right, 2 - flip);
    }
}

} // namespace

void renderer_set_surfaces(const RendererSurfaces& installed) {
    surfaces = installed;
    invalidate_video_caches();
}

const RendererSurfaces& renderer_surfaces() {
    return surfaces;
}

RendererSurfaces allocate_renderer_memory(RendererMemory& memory) {
    RendererSurfaces made;
    made.left_eye = memory.left_eye.allocate(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    made.right_eye = memory.right_eye.allocate(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    for (int s = 0; s < BG_SEGMENT_COUNT; s++)
        made.segments[s] = memory.segments[s].allocate(SEGMENT_SURFACE_SIZE, SEGMENT_SURFACE_SIZE);
    fill_surface(made.left_eye, background_colour());
    fill_surface(made.right_eye, background_colour());
    return made;
}

void render_vip_eyes() {
    if (surfaces.left_eye.empty() || surfaces.right_eye.empty()) return;
    live_palettes = 1;
    obj_group = 3;
    // Only the console's picture is stored into the frame buffers and shown: the margins are
    // neither cleared nor drawn.
    draw_both_eyes(screen_of(surfaces.left_eye), screen_of(surfaces.right_eye), 0);
    live_palettes = 0;
}

void render_eyes(int frame_buffer_index, int stereo, int flip) {
    live_palettes = 1;
    obj_group = 3;

    const Surface& left = surfaces.left_eye;
    const Surface& right = surfaces.right_eye;
    if (left.empty() || (stereo && right.empty())) return;
    WorldAttributes worlds[WORLD_COUNT] = {};

    if (!stereo) {
        fill_surface(left, background_colour());
        for (int n = WORLD_COUNT - 1; n >= 0; n--) {
            decode_world(n, worlds);
            if (worlds[n].End) break;
            draw_world(n, worlds, left, 0);
        }
    } else {
        draw_both_eyes(whole(left), whole(right), flip != 0);
    }

    if (machine.framebuf_dirty) {
        if (!stereo) {
            overlay_frame_buffer(frame_buffer_index, left);
        } else {
            overlay_frame_buffer(frame_buffer_index & 1, left);
            overlay_frame_buffer((frame_buffer_index & 1) + 2, right);
        }
        machine.framebuf_dirty = 0;
    }
}

void renderer_reset() {
    memset(object_cache, 0, sizeof object_cache);
    decoded_objects_known = false;
    memset(segment_drawings, 0, sizeof segment_drawings);
    bg_row_colours.known = false;
    memset(bg_colour_tables, 0, sizeof bg_colour_tables);
    memset(obj_colour_tables, 0, sizeof obj_colour_tables);
    live_palettes = 0;
    obj_group = 3;
    segment_redraws = 0;
    for (int f = 0; f < 4; f++)
        forget_kept_strips(f);
}

void invalidate_video_caches() {
    frame_buffer_stores++; // whatever an eye surface held of a frame buffer is forgotten too
    forget_drawn_picture();
    for (int f = 0; f < 4; f++)
        forget_kept_strips(f);
    bg_palette_dirty = 1;
    obj_palette_dirty = 1;
    brightness_dirty = 1;
    obj_dirty = 1;
    for (int& flag : bgmap_dirty)
        flag = 1;
    for (SegmentDrawing& drawing : segment_drawings)
        drawing.spans_of = nullptr;
    forget_chr_segment_users();
}

void draw_character(int n, const Surface& dest, int hflip, int vflip, const uint8_t* table) {
    if (dest.empty() || dest.width < 8 || dest.height < 8) return;
    uint8_t* rows[8];
    for (int r = 0; r < 8; r++)
        rows[r] = dest.row(r);
    put_character(n, rows, hflip, vflip, table);
}

void draw_character_linear(int n, uint8_t* pixels, int x, int y, int pitch, int hflip, int vflip,
                           const uint8_t* table) {
    uint8_t* rows[8];
    for (int r = 0; r < 8; r++)
        rows[r] = pixels + static_cast<ptrdiff_t>(y + r) * pitch + x;
    put_character(n, rows, hflip, vflip, table);
}

void decode_character(const uint8_t* bytes, const Surface& dest) {
    if (dest.empty() || dest.width < 8 || dest.height < 8) return;
    for (int r = 0; r < 8; r++) {
        unsigned bits = bytes[2 * r] | bytes[2 * r + 1] << 8;
        uint8_t* out = dest.row(r);
        for (int x = 0; x < 8; x++, bits >>= 2)
            out[x] = static_cast<uint8_t>((bits & 3) + 1);
    }
}

void blit_world_window(const WorldAttributes& world, const Surface& dest, int sx, int sy, int dx,
                       int dy, int w, int h) {
    blit_world_into(world, whole(dest), sx, sy, dx, dy, w, h);
}

void overlay_frame_buffer(int f, const Surface& dest) {
    if (dest.empty()) return;
    uint8_t* fb = vram.buffer + (f & 3) * FRAME_BUFFER_STRIDE;
    bool consumed = false;
    for (int x = 0; x < FRAME_BUFFER_COLUMNS; x++) {
        for (int word = 0; word < FRAME_BUFFER_COLUMN_BYTES / 2; word++) {
            uint8_t* p = fb + x * FRAME_BUFFER_COLUMN_BYTES + 2 * word;
            uint16_t bits;
            memcpy(&bits, p, sizeof bits);
            if (bits == 0) continue;
            memset(p, 0, sizeof bits); // the overlay consumes what it shows
            consumed = true;
            const int bx = x + eye_margin;
            if (bx >= dest.width) continue;
            for (int k = 0; k < 8; k++, bits >>= 2) {
                const int by = word * 8 + k + eye_margin;
                if ((bits & 3) != 0 && by < dest.height)
                    dest.row(by)[bx] = static_cast<uint8_t>(bits & 3);
            }
        }
    }
    if (consumed) forget_kept_strips(f);
}
