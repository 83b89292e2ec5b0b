// Whole-or-nothing BMP files. The library's writer goes to memory first; the bytes then go to a
// temporary file created exclusively beside the target, which is renamed over it.
#include "video/picture_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <allegro.h>

namespace {

// A write-only library file that appends to a byte vector.
int memory_close(void*) {
    return 0;
}
int memory_getc(void*) {
    return EOF;
}
int memory_ungetc(int, void*) {
    return EOF;
}
long memory_read(void*, long, void*) {
    return 0;
}
int memory_putc(int c, void* userdata) {
    static_cast<std::vector<uint8_t>*>(userdata)->push_back(static_cast<uint8_t>(c));
    return c;
}
long memory_write(const void* p, long n, void* userdata) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    std::vector<uint8_t>& out = *static_cast<std::vector<uint8_t>*>(userdata);
    out.insert(out.end(), bytes, bytes + n);
    return n;
}
int memory_seek(void*, int) {
    return -1;
}
int memory_eof(void*) {
    return 0;
}
int memory_error(void*) {
    return 0;
}

const PACKFILE_VTABLE memory_file = {memory_close, memory_getc, memory_ungetc,
                                     memory_read,  memory_putc, memory_write,
                                     memory_seek,  memory_eof,  memory_error};

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A name beside the target that nobody else holds: O_EXCL never opens an existing file or
// follows a link planted under the name.
int create_temporary(const std::string& target, std::string* temp_name) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        *temp_name = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int fd = open(temp_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

int save_picture(const char* name, BITMAP* bmp, const RGB* palette) {
    if (name == nullptr || bmp == nullptr) return 0;
    // The rename would replace even a picture the user made read-only; refuse as a plain
    // overwrite would.
    if (access(name, F_OK) == 0 && access(name, W_OK) != 0) return 0;

    std::vector<uint8_t> bytes;
    PACKFILE* out = pack_fopen_vtable(&memory_file, &bytes);
    if (out == nullptr) return 0;
    const int written = save_bmp_pf(out, bmp, palette);
    pack_fclose(out);
    if (written != 0 || bytes.empty()) return 0;

    std::string temp_name;
    const int fd = create_temporary(name, &temp_name);
    if (fd < 0) return 0;
    bool ok = write_all(fd, bytes);
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp_name.c_str(), name) == 0;
    if (!ok) unlink(temp_name.c_str());
    return ok ? 1 : 0;
}
