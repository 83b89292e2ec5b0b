// The game's symbols ("-symbols FILE"): names for addresses in the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads an ELF (32-bit little-endian, its .symtab and .strtab) or a text list of "ADDRESS
// [TYPE] NAME" lines as nm prints them. On failure the table stays empty and *error says why in
// one line.
bool symbols_load(const char* path, std::string* error);
// The same from bytes in memory.
bool symbols_parse(const uint8_t* bytes, size_t size, std::string* error);
void symbols_clear();
int symbol_count();
// The address of a name; false when there is none.
bool symbol_address(const char* name, uint32_t* address);
// The name of exactly this address, or null.
const char* symbol_at(uint32_t address);
// The nearest name at or below the address within its reach, as "name" or "name+offset" (hex);
// false when none.
bool symbol_describe(uint32_t address, std::string* text);
