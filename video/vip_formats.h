// The VIP's memory formats: world, object and BG map cell entries.
#pragma once

#include <cstdint>

#include "bus/vram_layout.h"

struct WorldAttributes {
    int32_t Lon;
    int32_t Ron;
    uint8_t BGM; // 0 normal, 1 H-bias, 2 affine, 3 object world
    uint8_t SCX;
    uint8_t SCY;
    int32_t OVER;
    int32_t End;
    uint8_t BGMBase;
    int32_t GX, GP, GY, MX, MP, MY;
    uint16_t W; // width (stored value plus one; 0xFFFF stored gives 0)
    uint16_t H; // height or line count, likewise
    uint16_t PARAM_BASE;
    uint16_t OVERPLANE_CHARACTER;
};

struct ObjectAttributes {
    int32_t JX;
    int32_t JLON;
    int32_t JRON;
    int32_t JP;
    int32_t JY;
    int32_t JHFLP;
    int32_t JVFLP;
    uint16_t JCA;
    uint8_t JPLTS;
};

struct BgCell {
    int32_t hflip;
    int32_t vflip;
    uint16_t character;
    uint8_t palette;
};

// BG map cell h, and halfword 3 of an object entry, which shares its layout.
constexpr BgCell bg_cell(uint16_t h) {
    return {(h >> 13) & 1, (h >> 12) & 1, static_cast<uint16_t>(h & 0x7FF),
            static_cast<uint8_t>((h >> 14) & 3)};
}

// Fills slot n (taken modulo 32) of the table from world entry n.
void decode_world(int n, WorldAttributes* table);
// Reads the 4096 cells of segment n & 0xF.
void decode_bg_segment(int n, BgCell* cells);
// Fills slot `number` of the table from object entry number & 0x3FF.
void decode_object(int number, ObjectAttributes* table);
