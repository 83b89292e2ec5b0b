// The cartridge's header: 32 bytes 0x220 before the image's end (at 0x07FFFDE0 on the bus), with
// the game's title (20 bytes, Shift-JIS), five reserved bytes, the maker code (2 ASCII bytes),
// the game code (4) and the version (1: the x of 1.x).
#pragma once

#include <cstdint>
#include <string>

struct CartridgeHeader {
    bool present;          // false for an image too small to hold one
    std::string title;     // printable ASCII only, trimmed: "" when nothing printable is there
    std::string maker;     // likewise
    std::string game_code; // likewise
    int version;           // the minor version
};

CartridgeHeader read_cartridge_header(const uint8_t* image, uint32_t size);

// The title the window shows in console mode, "" for none: set at start.
extern std::string game_title;
