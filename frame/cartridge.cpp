// Cartridge image loading, region allocation and the save RAM file.
#include "frame/cartridge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "machine/machine.h"
#include "frame/safe_file.h"
#include "frame/zip_reader.h"

std::string ram_file_name;

namespace {

// 1 when something stands at the save's name that could not be read at load (not a plain file,
// or not readable): it is then not replaced at exit either, and the exit reports it.
int save_unreadable = 0;

// The cartridge file itself, which no save may be, whatever links lead to it.
struct stat cartridge_file {};

bool is_the_cartridge(const std::string& name) {
    struct stat info {};
    return stat(name.c_str(), &info) == 0 && info.st_dev == cartridge_file.st_dev &&
           info.st_ino == cartridge_file.st_ino;
}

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

[[noreturn]] void zip_fail(const char* action, const char* path) {
    // kept as is
    printf("Zip error %s %s (%s)\n", action, path, zip_failure_text(zip_last_failure()));
    fflush(stdout);
    exit(1);
}

uint8_t* read_zip_image(const char* path, uint32_t* size) {
    char names[1024] = {0};
    int count = 0;
    zip_list_members(path, names, sizeof names, &count);
    // The first member that is a file: archives made from a folder list the folder first.
    const char* member = nullptr;
    for (const char* name = names; name < names + sizeof names && *name != '\0';
         name += strlen(name) + 1) {
        if (name[strlen(name) - 1] != '/') {
            member = name;
            break;
        }
    }
    if (member == nullptr) {
        // kept as is
        printf("Zip error opening %s (%s)\n", path,
               count > 0 ? zip_failure_text(ZIP_NO_FILE_MEMBER)
                         : zip_failure_text(zip_last_failure()));
        fflush(stdout);
        exit(1);
    }
    uint32_t member_size = 0;
    if (zip_load_member(path, member, nullptr, &member_size) != -2) zip_fail("opening", path);
    check_image_size(path, member_size);
    uint8_t* buffer = nullptr;
    if (zip_load_member(path, member, &buffer, &member_size) != 0) zip_fail("reading", path);
    *size = member_size;
    return buffer;
}

// A zip archive is known by the signature it starts with (a member's header, or the end record
// of an empty one), whatever its name. A name that is not a readable plain file is refused; then
// only the name tells what was meant.
bool is_zip_archive(const char* path) {
    FILE* file = open_regular_file(path);
    if (file == nullptr) {
        const size_t length = strlen(path);
        // kept as is
        if (length >= 4 && strcasecmp(path + length - 4, ".zip") == 0)
            fail("Zip error opening %s \n", path);
        // kept as is
        fail("error opening %s \n", path);
    }
    uint8_t start[4] = {0};
    const size_t got = fread(start, 1, sizeof start, file);
    fclose(file);
    return got == sizeof start && start[0] == 'P' && start[1] == 'K' &&
           ((start[2] == 3 && start[3] == 4) || (start[2] == 5 && start[3] == 6));
}

// Cartridge RAM as the save held it: that save is rewritten only when the game changed it.
uint8_t ram_as_read[GAME_RAM_SIZE];
int save_read = 0;

// Reads the save named name into cartridge RAM. Returns 0 when nothing is there (ENOENT), 1 when
// it was read, -1 when something there could not be read.
int read_save_from(const std::string& name) {
    FILE* file = open_regular_file(name.c_str());
    if (file == nullptr) return errno == ENOENT ? 0 : -1;
    // A shorter file fills only the start; bytes past 8192 are ignored.
    size_t got = fread(game_ram.buffer, 1, GAME_RAM_SIZE, file);
    (void)got;
    fclose(file);
    return 1;
}

// Before saves were named by the last dot, they were named by the first.
std::string first_dot_ram_file_name(const char* path) {
    std::string name(path);
    size_t file_start = name.find_last_of("/\\");
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    size_t dot = name.find('.', file_start);
    if (dot != std::string::npos) name.erase(dot);
    return name + ".ram";
}

void read_save_file(const char* path) {
    machine.cart_ram_used = 1;
    save_unreadable = 0;
    int read = is_the_cartridge(ram_file_name) ? 0 : read_save_from(ram_file_name);
    const std::string old_name = first_dot_ram_file_name(path);
    if (read == 0 && old_name != ram_file_name && old_name != path) read = read_save_from(old_name);
    // No save yet (also a link to a file not yet there); anything else is kept for the exit to
    // report, the game starting from empty RAM.
    if (read == 0) machine.cart_ram_used = 0;
    if (read < 0) save_unreadable = 1;
    save_read = read == 1;
    memcpy(ram_as_read, game_ram.buffer, GAME_RAM_SIZE);
}

// The name beside name that no file has yet: "game.ram" gives "game-1.ram", "game-2.ram"...
std::string numbered_name(const std::string& name, int n) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.rfind('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    return stem + "-" + std::to_string(n) + (has_extension ? name.substr(dot) : std::string());
}

// Writes cartridge RAM under a name beside name that nothing has yet; returns it, or "".
std::string write_beside(const std::string& name) {
    AtomicFile file;
    if (!atomic_write_open(file, numbered_name(name, 1).c_str(), ATOMIC_NEW_NAME)) return "";
    if (!atomic_write_bytes(file, game_ram.buffer, GAME_RAM_SIZE)) {
        atomic_write_abandon(file);
        return "";
    }
    for (int n = 1; n < 1000; n++) {
        file.final_path = numbered_name(name, n);
        const int result = atomic_write_commit(file);
        if (result == 1) return file.final_path;
        if (result != ATOMIC_NAME_TAKEN) return "";
    }
    atomic_write_abandon(file);
    return "";
}

} // namespace

std::string make_ram_file_name(const char* path) {
    const std::string name(path);
    size_t file_start = name.find_last_of("/\\");
    file_start = file_start == std::string::npos ? 0 : file_start + 1;
    // A dot that starts the file name begins a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > file_start;
    std::string ram = (has_extension ? name.substr(0, dot) : name) + ".ram";
    // The cartridge is never its own save.
    if (ram == name) ram = name + ".ram";
    return ram;
}

void install_cartridge_image(const uint8_t* image, uint32_t size) {
    // The copy is the image and its fetch padding.
    if (!memory_map_install(image, size)) out_of_memory(size + 4u, "the cartridge image");
    machine_reset();
}

int load_cartridge(const char* path) {
    uint32_t size = 0;
    uint8_t* image =
        is_zip_archive(path) ? read_zip_image(path, &size) : read_plain_image(path, &size);
    if (stat(path, &cartridge_file) != 0) cartridge_file = {};
    check_image_size(path, size);
    install_cartridge_image(image, size);
    free(image);
    ram_file_name = make_ram_file_name(path);
    read_save_file(path);
    return 1;
}

int save_cartridge_ram() {
    if (memcmp(game_ram.buffer, ram_as_read, GAME_RAM_SIZE) == 0) return 1;
    if (save_unreadable == 1) return 0;
    // Whatever stands at the name (through links) and is not the size of a save is no save: it is
    // left as it is.
    struct stat info {};
    const bool cartridge = is_the_cartridge(ram_file_name);
    if (cartridge || (stat(ram_file_name.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_size != GAME_RAM_SIZE)) {
        const std::string beside = write_beside(ram_file_name);
        if (beside.empty()) return 0;
        if (cartridge)
            // kept as is
            printf("\n%s is the cartridge itself: left as it is, the save is in %s",
                   ram_file_name.c_str(), beside.c_str());
        else
            // kept as is
            printf("\n%s is not a save of 8192 bytes: left as it is, the save is in %s",
                   ram_file_name.c_str(), beside.c_str());
        return 1;
    }
    // Through a link to where it points, so a save kept elsewhere stays where the user put it.
    return atomic_write_file(ram_file_name.c_str(), game_ram.buffer, GAME_RAM_SIZE,
                             ATOMIC_THROUGH_LINK);
}
