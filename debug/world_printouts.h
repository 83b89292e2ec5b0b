// The world lists and affine parameter tables written as text to the log.
#pragma once

#include <cstdint>

// Every world's decoded attributes, then the brightness, palette and background registers.
void print_world_list();
// For each affine world: its attributes and its parameter table (and the overplane table when
// it names one), as many 16-byte lines as the world has.
void print_affine_worlds();
// `lines` lines of 16 bytes from the console address, as eight signed decimal halfwords each.
void log_dump_words(uint32_t address, uint32_t lines);
