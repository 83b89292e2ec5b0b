// Cartridge image loading, region allocation and the save RAM file.
#include "frame/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "frame/safe_file.h"
#include "frame/zip_reader.h"

std::string ram_file_name;
int cart_ram_used = 0;

namespace {

// 1 when something stands at the save's name that could not be read at load (not a plain file,
// or not readable): it is then not replaced at exit either, and the exit reports it.
int save_unreadable = 0;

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
    // A folder, a FIFO or a device holds no image (and a FIFO would wait for a writer forever).
    FILE* file = open_regular_file(path);
    if (file == nullptr) fail("error opening %s \n", path);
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
    // The reader opens the archive by name: make sure first that the name is a plain file.
    FILE* check = open_regular_file(path);
    if (check == nullptr) fail("Zip error opening %s \n", path);
    fclose(check);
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
    save_unreadable = 0;
    FILE* file = open_regular_file(ram_file_name.c_str());
    if (file == nullptr) {
        // No save yet (also a link to a file not yet there); anything else is kept for the exit
        // to report, the game starting from empty RAM.
        if (errno == ENOENT)
            cart_ram_used = 0;
        else
            save_unreadable = 1;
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
    if (save_unreadable == 1) return 0;
    // Through a link to where it points, so a save kept elsewhere stays where the user put it.
    return atomic_write_file(ram_file_name.c_str(), game_ram.buffer, GAME_RAM_SIZE,
                             ATOMIC_THROUGH_LINK);
}
