// The two memory viewers. Memory is read only through the bus, so any address can be shown and
// nothing is read outside what the bus maps; the pictures show pixel values 0-3 as palette
// entries 1-4. Both viewers share their keys: moving through memory, changing the column count,
// a help screen and saving the picture.
#include "debug/memory_viewers.h"

#include <algorithm>
#include <cstdint>

#include "bus/memory_map.h"
#include "debug/viewer_screen.h"
#include "frame/options.h"
#include "video/display.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

constexpr uint32_t ROM_START = 0x07000000;
constexpr int RAM_PICTURE_WIDTH = 512;
constexpr int RAM_PICTURE_HEIGHT = 256;
constexpr int RAM_MAX_COLUMNS = 384; // one whole frame buffer
constexpr uint32_t COLUMN_BYTES = 64;
constexpr uint32_t CHARACTER_BYTES = 16;

// One viewer's place in memory. For the cartridge viewer a column is a character and a row a
// row of characters; for the memory viewer a column is one column of pixels (64 bytes).
struct MemoryView {
    bool characters; // the cartridge viewer
    uint32_t start;
    uint32_t lowest;
    int columns;
    int max_columns;
    int rows; // cartridge viewer only
};

uint32_t page_bytes(const MemoryView& v) {
    return v.characters ? CHARACTER_BYTES * v.columns * v.rows : COLUMN_BYTES * v.columns;
}
uint32_t line_bytes(const MemoryView& v) {
    return v.characters ? CHARACTER_BYTES * v.columns : COLUMN_BYTES;
}
uint32_t block_bytes(const MemoryView& v) {
    return v.characters ? CHARACTER_BYTES : 2;
}

// Forward moves wrap round the address space like the processor's addresses; backward ones stop
// at the viewer's lowest address.
void forward(MemoryView& v, uint32_t bytes) {
    v.start += bytes;
}
void back(MemoryView& v, uint32_t bytes) {
    const int64_t moved = static_cast<int64_t>(v.start) - bytes;
    v.start = moved < static_cast<int64_t>(v.lowest) ? v.lowest : static_cast<uint32_t>(moved);
}

enum class KeyEffect { NONE, MOVED, SAVE, HELP, LEAVE };

// "P", "H" and "Q" in either case; the others are the characters themselves.
KeyEffect apply_key(MemoryView& v, int key) {
    switch (key) {
    case 'P':
    case 'p': return KeyEffect::SAVE;
    case 'H':
    case 'h': return KeyEffect::HELP;
    case VIEWER_ESC:
    case 'Q':
    case 'q': return KeyEffect::LEAVE;
    case 'D': forward(v, page_bytes(v)); break;
    case 'U': back(v, page_bytes(v)); break;
    case 'd': forward(v, line_bytes(v)); break;
    case 'u': back(v, line_bytes(v)); break;
    case '<':
    case ',': forward(v, block_bytes(v)); break;
    case '>':
    case '.': back(v, block_bytes(v)); break;
    case '+':
    case '=': forward(v, 1); break;
    case '-':
    case '_': back(v, 1); break;
    case '1':
    case '!': v.columns = std::max(v.columns - 1, 0); break;
    case '2':
    case '@': v.columns = std::min(v.columns + 1, v.max_columns); break;
    default: return KeyEffect::NONE;
    }
    return KeyEffect::MOVED;
}

void draw_characters(const MemoryView& v, BITMAP* picture) {
    const Surface pixels = surface_of(picture);
    uint8_t bytes[CHARACTER_BYTES];
    for (int r = 0; r < v.rows; r++) {
        for (int c = 0; c < v.columns; c++) {
            const uint32_t at =
                v.start + (static_cast<uint32_t>(r) * v.columns + c) * CHARACTER_BYTES;
            for (uint32_t i = 0; i < CHARACTER_BYTES; i += 2) {
                const uint16_t h = mem_peek_hword(at + i);
                bytes[i] = static_cast<uint8_t>(h);
                bytes[i + 1] = static_cast<uint8_t>(h >> 8);
            }
            decode_character(bytes, sub_surface(pixels, 8 * c, 8 * r, 8, 8));
        }
    }
}

void draw_frame_buffer_columns(const MemoryView& v, BITMAP* picture) {
    const int columns = std::min(v.columns, picture->w);
    for (int x = 0; x < columns; x++) {
        for (int y = 0; y < RAM_PICTURE_HEIGHT; y += 8) {
            uint16_t h = mem_peek_hword(v.start + COLUMN_BYTES * x + y / 4);
            for (int k = 0; k < 8; k++, h >>= 2)
                picture->line[y + k][x] = static_cast<uint8_t>((h & 3) + 1);
        }
    }
}

void draw_view(const MemoryView& v, BITMAP* picture) {
    clear_to_color(picture, 0);
    if (v.characters) {
        draw_characters(v, picture);
        show_on_screen(picture, picture->w, picture->h);
    } else {
        draw_frame_buffer_columns(v, picture);
        show_on_screen(picture, v.columns, RAM_PICTURE_HEIGHT);
    }
}

void show_help(BITMAP* picture) {
    // kept as is: the help screen's text
    static const char* const lines[] = {
        "Please chose:",
        "save a (P)ic, (H)elp, (Q)uit or <ESC>",
        "(u)p/(d)own 1 line, (U)p/(D)own 1 page",
        "(<)/(>)L/R 1 Block, (+)/(-)move 1 byte",
        "(1)/(2)shrink/expand the colums",
    };
    clear_to_color(picture, 0);
    for (int i = 0; i < 5; i++)
        draw_label(picture, lines[i], 5, 10 + 10 * i);
    show_on_screen(picture, std::min(emu_options.screen_width, picture->w),
                   std::min(emu_options.screen_height, picture->h));
    read_viewer_key();
}

void run_memory_viewer(MemoryView& v, BITMAP* picture) {
    for (;;) {
        draw_view(v, picture);
        KeyEffect effect;
        // Keys that change nothing are not answered; a saved picture stays on the screen.
        do {
            effect = apply_key(v, read_viewer_key());
            if (effect == KeyEffect::SAVE) save_viewer_picture("rom1.bmp", picture); // kept as is
        } while (effect == KeyEffect::NONE || effect == KeyEffect::SAVE);
        if (effect == KeyEffect::LEAVE) return;
        if (effect == KeyEffect::HELP) show_help(picture);
    }
}

} // namespace

void rom_viewer() {
    const int width = emu_options.screen_width;
    const int height = emu_options.screen_height;
    if (width <= 0 || height <= 0) return;
    BITMAP* picture = create_bitmap(width, height);
    if (picture == nullptr) return;
    MemoryView v{true, ROM_START, ROM_START, width / 8, width / 8, height / 8};
    run_memory_viewer(v, picture);
    destroy_bitmap(picture);
}

void ram_viewer() {
    BITMAP* picture = create_bitmap(RAM_PICTURE_WIDTH, RAM_PICTURE_HEIGHT);
    if (picture == nullptr) return;
    // The first picture is 512 columns wide, the bitmap's width; "2" brings it to the limit.
    MemoryView v{false, 0, 0, RAM_PICTURE_WIDTH, RAM_MAX_COLUMNS, 0};
    run_memory_viewer(v, picture);
    destroy_bitmap(picture);
}
