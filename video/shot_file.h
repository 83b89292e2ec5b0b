// The -shot picture: the presented screen, as the P key saves it, composed from the eye surfaces
// by display_mode without the graphics library, and written as PNG or BMP.
#pragma once

#include <cstdint>
#include <vector>

#include "video/surface.h"

// An 8-bit picture with its palette, 8 bits a primary.
struct ShotPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // rows one after the other
    uint8_t palette[256][3] = {};
};

// The eye pictures arranged by display_mode (0 the left eye alone, 1 red/blue mixed, 2
// interlaced: rows doubled, or in console mode each eye on its own rows, 3 and 5 over/under,
// 4 side by side), with the display's palette.
ShotPicture compose_shot(const Surface& left_eye, const Surface& right_eye);

// The picture as a whole file in memory: 8-bit BMP, or paletted PNG.
std::vector<uint8_t> encode_shot_bmp(const ShotPicture& picture);
std::vector<uint8_t> encode_shot_png(const ShotPicture& picture);

// Writes the renderer's eye pictures to path, as PNG when the name ends in ".png" and as BMP
// otherwise, whole or not at all. Returns 1 on success.
int write_shot(const char* path);
