/*
 * Packs worlds, objects, characters, map cells and parameters into halfwords and stores them in
 * the video memory through poke, which checks no bounds, so indices must stay inside their tables.
 */
#include "tests/support/vram_builder.h"

#include <cstring>

#include "bus/memory_map.h"
#include "video/vip_formats.h"

namespace testing_support {

void poke(uint32_t offset, uint16_t value) {
    memcpy(vram.buffer + offset, &value, sizeof value);
}
uint16_t peek(uint32_t offset) {
    uint16_t value;
    memcpy(&value, vram.buffer + offset, sizeof value);
    return value;
}

void put_world(int n, const World& w) {
    const uint32_t e = WORLD_TABLE_BASE + 32 * n;
    // Fields are not masked, so one that is too large spills into its neighbour; the defaults give
    // 0xC000.
    poke(e, static_cast<uint16_t>(w.lon << 15 | w.ron << 14 | w.bgm << 12 | w.scx << 10 |
                                  w.scy << 8 | w.end << 6 | w.base));
    const int fields[] = {w.gx, w.gp, w.gy, w.mx, w.mp, w.my};
    for (int i = 0; i < 6; i++)
        poke(e + 2 + 2 * i, static_cast<uint16_t>(fields[i]));
    // A raw value of zero or more is stored as it is; otherwise a width of 8 becomes 7.
    poke(e + 14, static_cast<uint16_t>(w.raw_w >= 0 ? w.raw_w : w.w - 1));
    poke(e + 16, static_cast<uint16_t>(w.raw_h >= 0 ? w.raw_h : w.h - 1));
    poke(e + 18, static_cast<uint16_t>(w.param));
}
void end_worlds_at(int n) {
    poke(WORLD_TABLE_BASE + 32 * n, 0x0040);
}

void put_object(int i, const Object& o) {
    const uint32_t e = OBJECT_TABLE_BASE + 8 * i;
    poke(e, static_cast<uint16_t>(o.x));
    // The mask keeps a negative p out of the two top bits: -1 becomes 0x3FFF.
    poke(e + 2, static_cast<uint16_t>(o.lon << 15 | o.ron << 14 | (o.p & 0x3FFF)));
    poke(e + 4, static_cast<uint16_t>(o.y));
    poke(e + 6, static_cast<uint16_t>(o.pal << 14 | o.hflip << 13 | o.vflip << 12 | o.chr));
}

void put_char(int n, const std::vector<std::string>& rows) {
    // Each segment holds 512 characters of 16 bytes: n = 513 is segment 1, offset 16.
    const uint32_t base = CHR_SEGMENT_BASE[n >> 9] + (n & 0x1FF) * 16;
    for (int r = 0; r < 8; r++) {
        uint16_t bits = 0;
        // The leftmost pixel takes the lowest two bits, so a row 12300000 gives 0x39. A row that
        // is present must have eight digits.
        for (int x = 0; r < static_cast<int>(rows.size()) && x < 8; x++)
            bits |= static_cast<uint16_t>((rows[r][x] - '0') << (2 * x));
        poke(base + 2 * r, bits);
    }
}
void put_solid_char(int n, int v) {
    const std::string row(8, static_cast<char>('0' + v));
    put_char(n, {row, row, row, row, row, row, row, row});
}

void put_cell(int segment, int column, int row, int chr, int pal, int hflip, int vflip) {
    poke(BG_MAP_BASE + BG_SEGMENT_BYTES * segment + 2 * (row * 64 + column),
         static_cast<uint16_t>(pal << 14 | hflip << 13 | vflip << 12 | chr));
}
void fill_segment(int segment, int chr) {
    for (int k = 0; k < 4096; k++)
        put_cell(segment, k % 64, k / 64, chr);
}

void put_param(int param, int entry_bytes, int line, int half, int value) {
    poke(BG_MAP_BASE + 2 * param + entry_bytes * line + 2 * half, static_cast<uint16_t>(value));
}

} // namespace testing_support
