// The -shot picture (see the header).
#include "video/shot_file.h"

#include <cstring>
#include <png.h>
#include <strings.h>

#include "frame/options.h"
#include "frame/safe_file.h"
#include "machine/machine.h"
#include "video/display.h"
#include "video/renderer.h"

// The library's RGB, for the palette's entries.
#include <allegro.h>

namespace {

// The part of an eye picture that is shown. The pictures are larger, and reading starts at
// eye_margin, so their margins never reach the file.
constexpr int SCREEN_WIDTH = 384;
constexpr int SCREEN_HEIGHT = 224;

// Takes screen coordinates: (0, 0) reads surface pixel (7, 7) and (383, 223) reads (390, 230). An
// empty eye gives colour 0 everywhere, so compose_shot needs no case for it.
uint8_t eye_pixel(const Surface& eye, int x, int y) {
    if (eye.empty()) return 0;
    return eye.row(y + eye_margin)[x + eye_margin];
}

// Nothing is clipped here: p must already be sized so that dx + 384 and dy + 224 stay within its
// width and height.
void copy_eye(ShotPicture& p, const Surface& eye, int dx, int dy) {
    for (int y = 0; y < SCREEN_HEIGHT; y++)
        for (int x = 0; x < SCREEN_WIDTH; x++)
            p.pixels[static_cast<size_t>((y + dy) * p.width + x + dx)] = eye_pixel(eye, x, y);
}

// Low byte first, as BMP stores its numbers, whatever the host's order: the pixel offset 1078
// (0x436) comes out of put32 as 36 04 00 00.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// libpng hands over the file piece by piece. The io pointer is the vector given to
// png_set_write_fn, and the pieces are joined in the order they come.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

// Needed although it does nothing: given a null flush function, libpng would use its own, which
// takes the io pointer for a FILE.
void png_no_flush(png_structp) {}

// libpng reports its failures by a long jump back into this function, which holds nothing that
// a jump could leave undone.
bool write_png(std::vector<uint8_t>* bytes, int width, int height, png_bytep* rows,
               png_color* palette) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when first called and nonzero when a libpng call below fails, so it has to
    // stand before them. The one branch then frees both structures for either kind of failure.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, bytes, png_append, png_no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 256);
    // Only the row pointers are handed over, so the rows and their pixels must live until
    // png_write_png is done.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// The size is settled first, since the loops below index p.pixels by p.width without any check.
// Mode 4 gives 768 x 224, modes 3 and 5 and the doubled mode 2 give 384 x 448, and the rest 384 x
// 224.
ShotPicture compose_shot(const Surface& left, const Surface& right) {
    ShotPicture p;
    const int mode = emu_options.display_mode;
    p.width = mode == 4 ? 2 * SCREEN_WIDTH : SCREEN_WIDTH;
    // Console mode's interlaced picture keeps the screen's rows, each eye its own (as the window
    // shows it); the other mode's doubles them.
    const bool row_interlace = mode == 2 && console_mode();
    p.height =
        (mode == 2 && !row_interlace) || mode == 3 || mode == 5 ? 2 * SCREEN_HEIGHT : SCREEN_HEIGHT;
    p.pixels.assign(static_cast<size_t>(p.width * p.height), 0);
    switch (mode) {
    case 1:
        // Each pixel mixes the left eye's brightness index (red) with the right eye's.
        for (int y = 0; y < SCREEN_HEIGHT; y++) {
            for (int x = 0; x < SCREEN_WIDTH; x++) {
                const int l = eye_pixel(left, x, y), r = eye_pixel(right, x, y);
                // Indices 8 to 23, two bits an eye. Pixel 0 counts as brightness 0 and values from
                // 1 up are taken less one: l = 3 and r = 4 give 8 + 2 + 4 * 3 = 22.
                p.pixels[static_cast<size_t>(y * p.width + x)] =
                    static_cast<uint8_t>(8 + (l ? (l - 1) & 3 : 0) + 4 * (r ? (r - 1) & 3 : 0));
            }
        }
        break;
    case 2:
        if (row_interlace) {
            // Even rows come from the left eye and odd ones from the right, each at its own
            // height, so half of each eye's rows are left out.
            for (int y = 0; y < SCREEN_HEIGHT; y++)
                for (int x = 0; x < SCREEN_WIDTH; x++)
                    p.pixels[static_cast<size_t>(y * p.width + x)] =
                        eye_pixel(y % 2 ? right : left, x, y);
            break;
        }
        for (int y = 0; y < SCREEN_HEIGHT; y++) {
            for (int x = 0; x < SCREEN_WIDTH; x++) {
                // Screen row y becomes rows 2y (left) and 2y + 1 (right), so both eyes keep all
                // their rows.
                p.pixels[static_cast<size_t>(2 * y * p.width + x)] = eye_pixel(left, x, y);
                p.pixels[static_cast<size_t>((2 * y + 1) * p.width + x)] = eye_pixel(right, x, y);
            }
        }
        break;
    case 3:
    case 5:
        copy_eye(p, left, 0, 0);
        copy_eye(p, right, 0, SCREEN_HEIGHT);
        break;
    case 4:
        copy_eye(p, left, 0, 0);
        copy_eye(p, right, SCREEN_WIDTH, 0);
        break;
    default: copy_eye(p, left, 0, 0); break;
    }
    // The palette's 6-bit intensities as 8-bit ones, rounded as the library's BMP writer does.
    for (int i = 0; i < 256; i++) {
        // Copied as it stands at this moment, so the display palette has to be filled before
        // compose_shot is called.
        const RGB& c = display_palette[i];
        const unsigned char v[3] = {c.r, c.g, c.b};
        // Adding 31, about half of 63, rounds to the nearest: 63 gives 255 and 32 gives (8160 +
        // 31) / 63 = 130.
        for (int k = 0; k < 3; k++)
            p.palette[i][k] = static_cast<uint8_t>(((v[k] & 63) * 255 + 31) / 63);
    }
    return p;
}

std::vector<uint8_t> encode_shot_bmp(const ShotPicture& p) {
    // BMP rows fill whole groups of four bytes: a width of 385 would take 388, while 384 and 768
    // need no padding.
    const uint32_t row_bytes = (static_cast<uint32_t>(p.width) + 3) & ~3u;
    // File header, information header, then 256 palette entries of four bytes: the pixels start at
    // byte 1078.
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, offset + row_bytes * static_cast<uint32_t>(p.height));
    put32(b, 0);
    put32(b, offset);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(p.width));
    put32(b, static_cast<uint32_t>(p.height));
    put16(b, 1);
    put16(b, 8);
    put32(b, 0); // no compression
    put32(b, row_bytes * static_cast<uint32_t>(p.height));
    put32(b, 2835); // 72 dots an inch
    put32(b, 2835);
    put32(b, 256);
    put32(b, 256);
    // BMP keeps a colour as blue, green, red and a zero byte, the reverse of the picture's order.
    for (const auto& c : p.palette) {
        b.push_back(c[2]);
        b.push_back(c[1]);
        b.push_back(c[0]);
        b.push_back(0);
    }
    // The bottom row first.
    for (int y = p.height - 1; y >= 0; y--) {
        const uint8_t* row = p.pixels.data() + static_cast<size_t>(y * p.width);
        b.insert(b.end(), row, row + p.width);
        b.resize(b.size() + (row_bytes - static_cast<uint32_t>(p.width)), 0);
    }
    return b;
}

std::vector<uint8_t> encode_shot_png(const ShotPicture& p) {
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows(static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; y++)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(p.pixels.data()) + y * p.width;
    png_color palette[256];
    for (int i = 0; i < 256; i++)
        palette[i] = {p.palette[i][0], p.palette[i][1], p.palette[i][2]};
    // A failure may come after some pieces were appended; emptying the vector keeps half a file
    // from being taken for a whole one.
    if (!write_png(&bytes, p.width, p.height, rows.data(), palette)) bytes.clear();
    return bytes;
}

int write_shot(const char* path) {
    // The shades the brightness registers give now, as the last frame presented had them.
    int shades[3];
    brightness_shades(shades);
    fill_display_palette(shades[0], shades[1], shades[2]);
    const ShotPicture picture =
        compose_shot(renderer_surfaces().left_eye, renderer_surfaces().right_eye);
    const size_t n = strlen(path);
    // The length test keeps path + n - 4 inside the string. Case is ignored, so "A.PNG" is a PNG
    // too.
    const bool png = n >= 4 && strcasecmp(path + n - 4, ".png") == 0;
    const std::vector<uint8_t> bytes = png ? encode_shot_png(picture) : encode_shot_bmp(picture);
    return !bytes.empty() && atomic_write_file(path, bytes.data(), bytes.size(), 0);
}
