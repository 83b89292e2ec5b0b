// Cartridge image loading, region allocation and the save RAM file.
#include "frame/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "frame/safe_file.h"
#include "frame/zip_reader.h"

std::string ram_file_name;

namespace {

// 1 when something stands at the save's name that could not be read at load (not a plain file,
// or not readable): it is then not replaced at exit either, and the exit reports it.
int save_unreadable = 0;

[[noreturn]] void fail(const char* format, const char* path) {
    // kept as is
    printf(format, path);
    fflush(stdout);
    exit(1);
}

// The address mask of the cartridge region can describe neither an empty image nor one above
// 16 MiB.
[[noreturn]] void out_of_memory(size_t size, const char* what) {
    // kept as is
    printf("out of memory allocating %zu bytes for %s\n", size, what);
    fflush(stdout);
    exit(1);
}

void* alloc_or_die(size_t size, const char* what) {
    void* p = calloc(size ? size : 1, 1);
    if (p == nullptr) out_of_memory(size, what);
    return p;
}

void check_image_size(const char* path, uint64_t size) {
    // kept as is
    if (size == 0) fail("error: %s holds an empty image\n", path);
    // kept as is
    if (size > ROM_REGION_SIZE) fail("error: the image in %s is larger than 16 MiB\n", path);
}

// Reads a plain image file whole. Returns the buffer (malloc'ed) and sets *size.
uint8_t* read_plain_image(const char* path, uint32_t* size) {
    // A folder, a FIFO or a device holds no image (and a FIFO would wait for a writer forever).
    FILE* file = open_regular_file(path);
    // kept as is
    if (file == nullptr) fail("error opening %s \n", path);
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        // kept as is
        fail("error reading %s \n", path);
    }
    if (length == 0 || static_cast<unsigned long>(length) > ROM_REGION_SIZE) fclose(file);
    check_image_size(path, static_cast<uint64_t>(length));
    uint8_t* buffer = static_cast<uint8_t*>(alloc_or_die(length, "the cartridge image"));
    size_t got = fread(buffer, 1, length, file);
    fclose(file);
    if (got != static_cast<size_t>(length)) {
        free(buffer);
        // kept as is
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
        // kept as is
        fail("Zip error opening %s \n", path);
    check_image_size(path, member_size);
    uint8_t* buffer = nullptr;
    if (zip_load_member(path, names, &buffer, &member_size) != 0)
        // kept as is
        fail("Zip error reading %s \n", path);
    *size = member_size;
    return buffer;
}

void read_save_file() {
    machine.cart_ram_used = 1;
    save_unreadable = 0;
    FILE* file = open_regular_file(ram_file_name.c_str());
    if (file == nullptr) {
        // No save yet (also a link to a file not yet there); anything else is kept for the exit
        // to report, the game starting from empty RAM.
        if (errno == ENOENT)
            machine.cart_ram_used = 0;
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

std::string make_ram_file_name(const char* path) {
    std::string name(path);
    size_t file_start = name.find_last_of("/\\");
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    size_t dot = name.find('.', file_start);
    if (dot != std::string::npos) name.erase(dot);
    return name + ".ram";
}

void install_cartridge_image(const uint8_t* image, uint32_t size) {
    // The copy is the image and its fetch padding.
    if (!memory_map_install(image, size)) out_of_memory(size + 4u, "the cartridge image");
    machine_reset();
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
