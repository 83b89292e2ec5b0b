// BMP pictures written whole or not at all: screenshots and the viewers' saved pictures.
#pragma once

struct BITMAP;
struct RGB;

// Saves the bitmap as an 8-bit BMP with the 256-entry palette under `name`, replacing a file of
// that name. The picture is first written to a new file beside it, which is renamed over the
// old one only once it is complete, so a failed save leaves the old file (or none) and no
// half-written one. Returns 1 when saved.
int save_picture(const char* name, BITMAP* bmp, const RGB* palette);
