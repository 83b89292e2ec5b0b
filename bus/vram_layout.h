// Where things lie in video memory (bus 0x00000000-0x0003FFFF), for the bus that stores them and
// the renderer that reads them.
#pragma once

#include <cstdint>

constexpr uint32_t VRAM_SIZE = 0x40000;

// Four 32 KiB blocks, each a frame buffer (24 KiB) followed by a character segment (8 KiB).
constexpr uint32_t FRAME_BUFFER_STRIDE = 0x8000;
constexpr uint32_t CHR_SEGMENT_OFFSET = 0x6000; // within each block
constexpr uint32_t CHR_SEGMENT_BYTES = 0x2000;
constexpr uint32_t CHR_SEGMENT_BASE[4] = {0x06000, 0x0E000, 0x16000, 0x1E000};
constexpr uint32_t FRAME_AREA_END = 0x1FFFF; // last byte of the four blocks

constexpr bool frame_buffer_offset(uint32_t a) {
    return a <= FRAME_AREA_END && (a & (FRAME_BUFFER_STRIDE - 1)) < CHR_SEGMENT_OFFSET;
}

// Fourteen BG map segments of 4096 cells, the world table and the object table.
constexpr uint32_t BG_MAP_BASE = 0x20000;
constexpr uint32_t BG_SEGMENT_BYTES = 0x2000;
constexpr int BG_SEGMENT_COUNT = 14;
constexpr uint32_t BG_MAP_END = 0x3BFFF;
constexpr uint32_t WORLD_TABLE_BASE = 0x3D800;
constexpr uint32_t OBJECT_TABLE_BASE = 0x3E000;
constexpr int WORLD_COUNT = 32;
constexpr int OBJECT_COUNT = 1024;
constexpr int BG_CELLS_PER_SEGMENT = 4096;

// The four character segments again, back to back, at bus 0x78000-0x7FFFF.
constexpr uint32_t CHR_MIRROR_START = 0x00078000;
constexpr uint32_t CHR_MIRROR_END = 0x0007FFFF;
