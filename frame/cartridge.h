// Cartridge image loading, the memory regions it allocates, and the save RAM file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/memory_map.h" // the regions, cart_ram_used (1: the save is written at exit)

extern std::string ram_file_name; // the save file: the image path with ".ram" for its extension

// Loads the image named by path (plain file, or the first member of a zip archive), allocates
// every region and installs the register handlers, and reads the save file. On failure prints
// one line and ends the process with status 1.
int load_cartridge(const char* path);

// Wires the memory map around an image already in memory (memory_map_install) and resets the
// whole machine (machine_reset). Used by load_cartridge, the tests and the benchmarks.
void install_cartridge_image(const uint8_t* image, uint32_t size);

// The save file name for a cartridge path: the file name's extension (from its last '.'; the file
// name is the part after the last '/' or '\') replaced by ".ram", or ".ram" appended when it has
// none or when that would name the cartridge itself.
std::string make_ram_file_name(const char* path);

// Writes the 8192 bytes of cartridge RAM to ram_file_name completely or not at all (see
// atomic_write_open) when there was no save or the game changed what it held: through a link to
// its target,
// keeping the old save's mode and owner, never replacing a read-only save or one that could not
// be read at load. A file there that is not 8192 bytes long is left alone, the save going to a
// new numbered name beside it. Returns 1 on success (also when there was nothing to write).
int save_cartridge_ram();
