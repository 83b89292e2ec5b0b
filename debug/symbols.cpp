// The symbol table (see the header).
#include "debug/symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/safe_file.h"

namespace {

struct Symbol {
    uint32_t address;
    std::string name;
};

std::vector<Symbol> by_address; // sorted by address, then name
std::vector<size_t> by_name;    // indices into by_address, sorted by name

// A name + offset is shown only this far past its symbol: past it the name says nothing.
constexpr uint32_t NAME_REACH = 0x10000;

uint32_t read16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}
uint32_t read32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool fail(std::string* error, const char* text) {
    *error = text;
    return false;
}

// Whether [offset, offset + length) lies inside the file.
bool inside(size_t size, uint32_t offset, uint32_t length) {
    return offset <= size && length <= size - offset;
}

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SYMBOL_SIZE = 16;
constexpr int STT_OBJECT = 1;
constexpr int STT_FUNC = 2;
constexpr int STT_NOTYPE = 0;

bool parse_elf(const uint8_t* b, size_t size, std::vector<Symbol>* out, std::string* error) {
    if (size < 52) return fail(error, "truncated ELF header");
    if (b[4] != 1 || b[5] != 1) return fail(error, "not a 32-bit little-endian ELF");
    const uint32_t shoff = read32(b + 32);
    const uint32_t shentsize = read16(b + 46);
    const uint32_t shnum = read16(b + 48);
    if (shentsize < SECTION_HEADER_SIZE || !inside(size, shoff, shentsize * shnum))
        return fail(error, "section headers outside the file");
    for (uint32_t i = 0; i < shnum; i++) {
        const uint8_t* sh = b + shoff + i * shentsize;
        if (read32(sh + 4) != SHT_SYMTAB) continue;
        const uint32_t offset = read32(sh + 16);
        const uint32_t length = read32(sh + 20);
        const uint32_t link = read32(sh + 24);
        if (!inside(size, offset, length)) return fail(error, "symbol table outside the file");
        if (link >= shnum) return fail(error, "symbol table without its string table");
        const uint8_t* st = b + shoff + link * shentsize;
        const uint32_t str_offset = read32(st + 16);
        const uint32_t str_length = read32(st + 20);
        if (!inside(size, str_offset, str_length))
            return fail(error, "string table outside the file");
        for (uint32_t s = 0; s + SYMBOL_SIZE <= length; s += SYMBOL_SIZE) {
            const uint8_t* sym = b + offset + s;
            const uint32_t name = read32(sym);
            const int type = sym[12] & 0xF;
            const uint32_t section = read16(sym + 14);
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (section == 0 || name == 0) continue;
            if (name >= str_length) return fail(error, "symbol name outside the string table");
            const char* text = reinterpret_cast<const char*>(b + str_offset + name);
            const size_t n = strnlen(text, str_length - name);
            if (n == str_length - name) return fail(error, "unterminated symbol name");
            if (n == 0 || text[0] == '$' || text[0] == '.') continue;
            out->push_back({read32(sym + 4), std::string(text, n)});
        }
        return true;
    }
    return fail(error, "no symbol table");
}

bool parse_text(const uint8_t* b, size_t size, std::vector<Symbol>* out, std::string* error) {
    size_t pos = 0;
    int line_number = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && b[end] != '\n')
            ++end;
        std::string line(reinterpret_cast<const char*>(b + pos), end - pos);
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        char address_text[32], first[256], second[256];
        const int fields = sscanf(line.c_str(), "%31s %255s %255s", address_text, first, second);
        char* stop = nullptr;
        const unsigned long address = strtoul(address_text, &stop, 16);
        const bool one_letter = fields == 3 && strlen(first) == 1 && isalpha(first[0]);
        const bool fields_ok = fields == 2 || one_letter;
        if (!fields_ok || *stop != '\0' || strlen(address_text) > 8) {
            *error = "bad symbol line " + std::to_string(line_number);
            return false;
        }
        out->push_back({static_cast<uint32_t>(address), fields == 2 ? first : second});
    }
    if (out->empty()) return fail(error, "no symbols");
    return true;
}

} // namespace

void symbols_clear() {
    by_address.clear();
    by_name.clear();
}

bool symbols_parse(const uint8_t* bytes, size_t size, std::string* error) {
    symbols_clear();
    std::vector<Symbol> read;
    const bool elf = size >= 4 && memcmp(bytes,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
    if (!(elf ? parse_elf(bytes, size, &read, error) : parse_text(bytes, size, &read, error)))
        return false;
    std::sort(read.begin(), read.end(), [](const Symbol& a, const Symbol& b) {
        return a.address != b.address ? a.address < b.address : a.name < b.name;
    });
    by_address = std::move(read);
    for (size_t i = 0; i < by_address.size(); i++)
        by_name.push_back(i);
    std::sort(by_name.begin(), by_name.end(),
              [](size_t a, size_t b) { return by_address[a].name < by_address[b].name; });
    return true;
}

bool symbols_load(const char* path, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return fail(error, "cannot open the file");
    return symbols_parse(bytes.data(), bytes.size(), error);
}

int symbol_count() {
    return static_cast<int>(by_address.size());
}

bool symbol_address(const char* name, uint32_t* address) {
    auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                               [](size_t i, const char* n) { return by_address[i].name < n; });
    if (it == by_name.end() || by_address[*it].name != name) return false;
    *address = by_address[*it].address;
    return true;
}

const char* symbol_at(uint32_t address) {
    auto it = std::lower_bound(by_address.begin(), by_address.end(), address,
                               [](const Symbol& s, uint32_t a) { return s.address < a; });
    if (it == by_address.end() || it->address != address) return nullptr;
    return it->name.c_str();
}

bool symbol_describe(uint32_t address, std::string* text) {
    auto it = std::upper_bound(by_address.begin(), by_address.end(), address,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == by_address.begin()) return false;
    --it;
    // The first name of the address, as symbol_at gives it.
    const uint32_t base = it->address;
    while (it != by_address.begin() && (it - 1)->address == base)
        --it;
    const uint32_t offset = address - base;
    if (offset >= NAME_REACH) return false;
    *text = it->name;
    if (offset != 0) {
        char hex[16];
        snprintf(hex, sizeof hex, "+%x", offset);
        *text += hex;
    }
    return true;
}
