// Feeds arbitrary bytes to the zip reader as an archive file: listing, the size query and the
// load of every listed member, and the raw decoder on its own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "frame/zip_reader.h"

namespace {

// The archive lives in an anonymous memory file, reached through its /proc name, so that each
// input costs no disk traffic and the reader still goes through fopen and fseek.
int archive_fd = -1;
char archive_path[64];

void set_up() {
    archive_fd = memfd_create("zip_reader_fuzz", 0);
    if (archive_fd < 0) abort();
    snprintf(archive_path, sizeof archive_path, "/proc/self/fd/%d", archive_fd);
    // Messages are formatted for real, so a bad argument would show under the sanitizer.
    zip_error_stream = fopen("/dev/null", "w");
}

void write_archive(const uint8_t* data, size_t size) {
    if (ftruncate(archive_fd, 0) != 0) abort();
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(archive_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
}

void load(const char* name) {
    uint32_t size = 0;
    uint8_t* member = nullptr;
    int result = zip_load_member(archive_path, name, nullptr, &size);
    if (result != -2) return;
    result = zip_load_member(archive_path, name, &member, &size);
    if (result == 0) {
        // Touch every byte the reader claims to have handed over.
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i)
            sum = sum + member[i];
        free(member);
    } else if (member != nullptr) {
        abort(); // a failure must leave the out buffer alone
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (archive_fd < 0) set_up();
    write_archive(data, size);

    char names[1024];
    int count = 0;
    zip_list_members(archive_path, names, sizeof names, &count);
    size_t at = 0;
    for (int i = 0; i < count && i < 4 && at < sizeof names; ++i) {
        load(names + at);
        at += strlen(names + at) + 1;
    }
    load("GAME.VB");

    uint8_t out[4096];
    inflate_raw(data, size, out, sizeof out);
    return 0;
}
