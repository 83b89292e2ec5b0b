// Cartridge image loading, the memory regions it allocates, and the save RAM file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t ROM_REGION_START = 0x07000000;
constexpr uint32_t ROM_REGION_SIZE = 0x01000000; // the largest image the address mask can describe
constexpr uint32_t GAME_RAM_SIZE = 8192;

extern std::string ram_file_name; // the save file: the image path with ".ram" for its extension
extern int cart_ram_used;         // 1 when the save file is to be written at exit

// Loads the image named by path (plain file, or the first member of a zip archive), allocates
// every region and installs the register handlers, and reads the save file. On failure prints
// one line and ends the process with status 1.
int load_cartridge(const char* path);

// Sets the machine's memory up around an image already in memory: the image is copied into a
// buffer of its own (padded so that a four-byte fetch at the last halfword stays inside), every
// RAM region is allocated zeroed, the register regions are installed and the hardware registers
// take their power-on values. Used by load_cartridge, the tests and the benchmarks.
void install_cartridge_image(const uint8_t* image, uint32_t size);

// The save file name for a cartridge path: up to the first '.' of the file name (the part after
// the last '/' or '\'), then ".ram".
std::string make_ram_file_name(const char* path);

// Writes the 8192 bytes of cartridge RAM to ram_file_name completely or not at all (see
// atomic_write_open): through a link to its target, keeping the old save's mode and owner, never
// replacing a read-only save or one that could not be read at load. Returns 1 on success.
int save_cartridge_ram();

// calloc that never returns null: on failure prints one line and ends with status 1.
void* alloc_or_die(size_t size, const char* what);
