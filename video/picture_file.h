// BMP pictures of bitmaps, written completely or not at all.
#pragma once

#include <cstdint>
#include <vector>

#include <allegro.h>

// Encodes the bitmap with the palette as the library's BMP file, in memory. Returns 1 on success.
int encode_bmp(BITMAP* bitmap, const RGB* palette, std::vector<uint8_t>* bytes);

// Saves the bitmap as a BMP file of the given name, replacing an earlier picture of that name
// only once the new one is wholly on disk (see atomic_write_open). Returns 1 on success.
int save_picture(const char* name, BITMAP* bitmap, const RGB* palette);
