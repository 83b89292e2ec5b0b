// BMP pictures of bitmaps, written completely or not at all.
#include "video/picture_file.h"

#include "frame/safe_file.h"

namespace {

// The library writes its BMP through a packfile; this one collects the bytes in memory, so the
// file itself is written in one piece by the safe writer.
long memory_write(const void* p, long n, void* userdata) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
    const auto* from = static_cast<const uint8_t*>(p);
    bytes->insert(bytes->end(), from, from + n);
    return n;
}
int memory_putc(int c, void* userdata) {
    static_cast<std::vector<uint8_t>*>(userdata)->push_back(static_cast<uint8_t>(c));
    return c;
}
int memory_close(void*) {
    return 0;
}
// Reading and seeking are never asked of a file being saved.
int memory_getc(void*) {
    return EOF;
}
int memory_ungetc(int, void*) {
    return EOF;
}
long memory_read(void*, long, void*) {
    return 0;
}
int memory_seek(void*, int) {
    return -1;
}
int memory_eof(void*) {
    return 1;
}
int memory_error(void*) {
    return 0;
}

const PACKFILE_VTABLE memory_packfile = {memory_close, memory_getc, memory_ungetc,
                                         memory_read,  memory_putc, memory_write,
                                         memory_seek,  memory_eof,  memory_error};

} // namespace

int encode_bmp(BITMAP* bitmap, const RGB* palette, std::vector<uint8_t>* bytes) {
    bytes->clear();
    PACKFILE* out = pack_fopen_vtable(&memory_packfile, bytes);
    if (out == nullptr) return 0;
    const bool ok = save_bmp_pf(out, bitmap, palette) == 0;
    pack_fclose(out);
    return ok && !bytes->empty() ? 1 : 0;
}

int save_picture(const char* name, BITMAP* bitmap, const RGB* palette) {
    std::vector<uint8_t> bytes;
    if (!encode_bmp(bitmap, palette, &bytes)) return 0;
    return atomic_write_file(name, bytes.data(), bytes.size(), 0);
}
