// Cartridge image loading, region allocation and the save RAM file.
#include "frame/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/machine.h"
#include "frame/zip_reader.h"

std::string ram_file_name;

namespace {

[[noreturn]] void fail(const char* format, const char* path) {
    // kept as is
    printf(format, path);
    fflush(stdout);
    exit(1);
}

// The address mask of the cartridge region can describe neither an empty image nor one above
// 16 MiB.
void check_image_size(const char* path, uint64_t size) {
    // kept as is
    if (size == 0) fail("error: %s holds an empty image\n", path);
    // kept as is
    if (size > ROM_REGION_SIZE) fail("error: the image in %s is larger than 16 MiB\n", path);
}

// Reads a plain image file whole. Returns the buffer (malloc'ed) and sets *size.
uint8_t* read_plain_image(const char* path, uint32_t* size) {
    FILE* file = fopen(path, "rb");
    // kept as is
    if (file == nullptr) fail("error opening %s \n", path);
    // A folder opens for reading here, but holds no image.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        fclose(file);
        // kept as is
        fail("error opening %s \n", path);
    }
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

std::string make_ram_file_name(const char* path) {
    std::string name(path);
    size_t file_start = name.find_last_of("/\\");
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    size_t dot = name.find('.', file_start);
    if (dot != std::string::npos) name.erase(dot);
    return name + ".ram";
}

void install_cartridge_image(const uint8_t* image, uint32_t size) {
    memory_map_install(image, size);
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
