// Cartridge image loading, region allocation and the save RAM file.
#include "frame/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "frame/zip_reader.h"

std::string ram_file_name;
int cart_ram_used = 0;

namespace {

constexpr uint32_t VRAM_BYTES = 0x40000;
constexpr uint32_t SOUND_RAM_BYTES = 0x600;
constexpr uint32_t VB_RAM_BYTES = 0x10000;
// Instruction fetch always takes four bytes; the padding keeps a fetch at the image's last
// halfword inside the buffer (its second halfword reads 0).
constexpr uint32_t FETCH_PADDING = 4;

[[noreturn]] void fail(const char* format, const char* path) {
    printf(format, path);
    fflush(stdout);
    exit(1);
}

// The address mask of the cartridge region can describe neither an empty image nor one above
// 16 MiB.
void check_image_size(const char* path, uint64_t size) {
    if (size == 0) fail("error: %s holds an empty image\n", path);
    if (size > ROM_REGION_SIZE) fail("error: the image in %s is larger than 16 MiB\n", path);
}

uint8_t* host_base(uint8_t* buffer, uint32_t start) {
    // Kept as an integer subtraction: the pointer may lie outside any object.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(buffer) - start);
}

void install_ram(MemRegion& region, uint32_t start, uint32_t size, const char* what) {
    free(region.buffer);
    region.buffer = static_cast<uint8_t*>(alloc_or_die(size, what));
    region.start = start;
    region.end = start + size - 1;
    region.base = host_base(region.buffer, start);
}

// Reads a plain image file whole. Returns the buffer (malloc'ed) and sets *size.
uint8_t* read_plain_image(const char* path, uint32_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == nullptr) fail("error opening %s \n", path);
    // A folder opens for reading here, but holds no image.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        fail("error opening %s \n", path);
    }
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        fail("error reading %s \n", path);
    }
    if (length == 0 || static_cast<unsigned long>(length) > ROM_REGION_SIZE) fclose(file);
    check_image_size(path, static_cast<uint64_t>(length));
    uint8_t* buffer = static_cast<uint8_t*>(alloc_or_die(length, "the cartridge image"));
    size_t got = fread(buffer, 1, length, file);
    fclose(file);
    if (got != static_cast<size_t>(length)) {
        free(buffer);
        fail("error reading %s \n", path);
    }
    *size = static_cast<uint32_t>(length);
    return buffer;
}

uint8_t* read_zip_image(const char* path, uint32_t* size) {
    char names[1024] = {0};
    int count = 0;
    zip_list_members(path, names, sizeof names, &count);
    uint32_t member_size = 0;
    if (zip_load_member(path, names, nullptr, &member_size) != -2)
        fail("Zip error opening %s \n", path);
    check_image_size(path, member_size);
    uint8_t* buffer = nullptr;
    if (zip_load_member(path, names, &buffer, &member_size) != 0)
        fail("Zip error reading %s \n", path);
    *size = member_size;
    return buffer;
}

void read_save_file() {
    cart_ram_used = 1;
    FILE* file = fopen(ram_file_name.c_str(), "rb");
    if (file == nullptr) {
        cart_ram_used = 0;
        return;
    }
    // A shorter file fills only the start; bytes past 8192 are ignored.
    size_t got = fread(game_ram.buffer, 1, GAME_RAM_SIZE, file);
    (void)got;
    fclose(file);
}

} // namespace

void* alloc_or_die(size_t size, const char* what) {
    void* p = calloc(size ? size : 1, 1);
    if (p == nullptr) {
        printf("out of memory allocating %zu bytes for %s\n", size, what);
        fflush(stdout);
        exit(1);
    }
    return p;
}

std::string make_ram_file_name(const char* path) {
    std::string name(path);
    size_t file_start = name.find_last_of("/\\");
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    size_t dot = name.find('.', file_start);
    if (dot != std::string::npos) name.erase(dot);
    return name + ".ram";
}

void install_cartridge_image(const uint8_t* image, uint32_t size) {
    free(rom.buffer);
    rom.buffer = static_cast<uint8_t*>(alloc_or_die(size + FETCH_PADDING, "the cartridge image"));
    memcpy(rom.buffer, image, size);
    rom.start = ROM_REGION_START;
    rom.end = ROM_REGION_START + size - 1;
    rom.base = host_base(rom.buffer, ROM_REGION_START);

    install_ram(vram, 0x00000000, VRAM_BYTES, "video memory");
    vip_io = IoRegion{0x00040000,     0x0005FFFF,      vip_read_byte, vip_write_byte,
                      vip_read_hword, vip_write_hword, vip_read_word, vip_write_word};
    install_ram(sound_ram, 0x01000000, SOUND_RAM_BYTES, "sound memory");
    install_ram(vb_ram, 0x05000000, VB_RAM_BYTES, "work RAM");
    install_ram(game_ram, 0x06000000, GAME_RAM_SIZE, "cartridge RAM");
    hw_io = IoRegion{0x02000000,    0x02FFFFFF,     hw_read_byte, hw_write_byte,
                     hw_read_hword, hw_write_hword, hw_read_word, hw_write_word};
    hw_regs_power_on();
}

int load_cartridge(const char* path) {
    uint32_t size = 0;
    uint8_t* image = strstr(path, ".zip") != nullptr ? read_zip_image(path, &size)
                                                     : read_plain_image(path, &size);
    check_image_size(path, size);
    install_cartridge_image(image, size);
    free(image);
    ram_file_name = make_ram_file_name(path);
    read_save_file();
    return 1;
}

int save_cartridge_ram() {
    // Write beside the old save and rename over it only when all 8192 bytes are safely out.
    // The rename would replace even a save the user made read-only; refuse as a plain
    // overwrite would.
    if (access(ram_file_name.c_str(), F_OK) == 0 && access(ram_file_name.c_str(), W_OK) != 0)
        return 0;
    std::string temp_name = ram_file_name + ".tmp";
    FILE* file = fopen(temp_name.c_str(), "wb");
    if (file == nullptr) return 0;
    bool ok = fwrite(game_ram.buffer, 1, GAME_RAM_SIZE, file) == GAME_RAM_SIZE;
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok) ok = rename(temp_name.c_str(), ram_file_name.c_str()) == 0;
    if (!ok) remove(temp_name.c_str());
    return ok ? 1 : 0;
}
