// Unpacking of the VIP's world, object and BG map entries from video memory.
#include "video/vip_formats.h"

#include <cstring>

#include "bus/memory_map.h"

namespace {

// Video memory is little-endian like the host; memcpy keeps unaligned pointers legal.
uint16_t vram_hword(uint32_t offset) {
    uint16_t value;
    memcpy(&value, vram.buffer + offset, sizeof value);
    return value;
}

constexpr int32_t sign16(uint16_t h) {
    return static_cast<int16_t>(h);
}
// Bit 13 is the sign: when it is set, 0x4000 is taken off, so 0x3FFF gives -1 and 0x2000 gives
// -8192. The two bits above are ignored.
constexpr int32_t sign14(uint16_t h) {
    return static_cast<int32_t>(h & 0x3FFF) - ((h & 0x2000) << 1);
}

// World entry, halfword 0.
constexpr int32_t world_lon(uint16_t h) {
    return (h >> 15) & 1;
}
constexpr int32_t world_ron(uint16_t h) {
    return (h >> 14) & 1;
}
constexpr uint8_t world_bgm(uint16_t h) {
    return (h >> 12) & 3;
}
constexpr uint8_t world_scx(uint16_t h) {
    return (h >> 10) & 3;
}
constexpr uint8_t world_scy(uint16_t h) {
    return (h >> 8) & 3;
}
constexpr int32_t world_over(uint16_t h) {
    return (h >> 7) & 1;
}
constexpr int32_t world_end(uint16_t h) {
    return (h >> 6) & 1;
}
constexpr uint8_t world_bgm_base(uint16_t h) {
    return h & 0xF;
}

} // namespace

// The same slot number picks the entry in video memory and the place in table, so table needs room
// for WORLD_COUNT worlds; n = 33 reads and fills slot 1. Entries lie 32 bytes apart, of which the
// first 22 are read.
void decode_world(int n, WorldAttributes* table) {
    const int slot = n & (WORLD_COUNT - 1);
    const uint32_t entry = WORLD_TABLE_BASE + 32 * slot;
    uint16_t h[11];
    for (int i = 0; i < 11; i++)
        h[i] = vram_hword(entry + 2 * i);

    WorldAttributes& w = table[slot];
    w.Lon = world_lon(h[0]);
    w.Ron = world_ron(h[0]);
    w.BGM = world_bgm(h[0]);
    w.SCX = world_scx(h[0]);
    w.SCY = world_scy(h[0]);
    w.OVER = world_over(h[0]);
    w.End = world_end(h[0]);
    w.BGMBase = world_bgm_base(h[0]);
    w.GX = sign16(h[1]);
    w.GP = sign16(h[2]);
    w.GY = sign16(h[3]);
    w.MX = sign16(h[4]);
    w.MP = sign16(h[5]);
    w.MY = sign16(h[6]);
    // The entry stores size minus one; the wrap of 0xFFFF to 0 is what makes such a world empty.
    w.W = static_cast<uint16_t>(h[7] + 1);
    // The cast cuts the sum to 16 bits: 223 stored gives 224.
    w.H = static_cast<uint16_t>(h[8] + 1);
    w.PARAM_BASE = h[9];
    w.OVERPLANE_CHARACTER = h[10];
}

// Cells are halfwords and come out in memory order. The caller provides room for
// BG_CELLS_PER_SEGMENT of them; n = 16 reads segment 0 again.
void decode_bg_segment(int n, BgCell* cells) {
    const uint32_t base = BG_MAP_BASE + BG_SEGMENT_BYTES * (n & 0xF);
    for (int k = 0; k < BG_CELLS_PER_SEGMENT; k++) {
        cells[k] = bg_cell(vram_hword(base + 2 * k));
    }
}

void decode_object(int number, ObjectAttributes* table) {
    const int slot = number & (OBJECT_COUNT - 1);
    const uint32_t entry = OBJECT_TABLE_BASE + 8 * slot;
    // This halfword holds both display flags above the 14-bit JP, hence sign14: 0xBFFF gives JLON
    // 1, JRON 0 and JP -1.
    const uint16_t h1 = vram_hword(entry + 2);
    const uint16_t h3 = vram_hword(entry + 6);

    ObjectAttributes& o = table[slot];
    o.JX = sign16(vram_hword(entry));
    o.JLON = (h1 >> 15) & 1;
    o.JRON = (h1 >> 14) & 1;
    o.JP = sign14(h1);
    o.JY = sign16(vram_hword(entry + 4));
    // For example 0x6005 gives palette 1, hflip 1, vflip 0 and character 5.
    const BgCell cell = bg_cell(h3);
    o.JHFLP = cell.hflip;
    o.JVFLP = cell.vflip;
    o.JCA = cell.character;
    o.JPLTS = cell.palette;
}
