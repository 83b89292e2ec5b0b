// The frame buffers in video memory, written and read in the console's 2-bit layout.
#include "video/frame_buffers.h"

#include <cstring>

#include "bus/memory_map.h"
#include "video/display.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

constexpr int COLUMNS = 384;
constexpr int ROWS = 224;
constexpr int COLUMN_BYTES = 64;
constexpr uint32_t BUFFER_STRIDE = 0x8000;
constexpr int RIGHT_EYE_BUFFER = 2; // buffers 2 and 3 are the right eye's

uint8_t* buffer_base(int buffer) {
    return vram.buffer + (buffer & 3) * BUFFER_STRIDE;
}

} // namespace

void draw_into_frame_buffer_pair(int pair) {
    render_vip_eyes();
    store_frame_buffer(left_eye_bitmap, pair & 1);
    store_frame_buffer(right_eye_bitmap, (pair & 1) + RIGHT_EYE_BUFFER);
}

void store_frame_buffer(const BITMAP* eye, int buffer) {
    if (eye == nullptr || vram.buffer == nullptr) return;
    uint8_t* base = buffer_base(buffer);
    // Eight rows at a time, each read along its length into one halfword of every column. The
    // renderer fills every eye pixel with a colour 1-4 (the background first), so value =
    // colour - 1; the row loop is one the compiler can do many pixels at a time.
    uint16_t halfwords[COLUMNS];
    for (int word = 0; word < ROWS / 8; word++) {
        for (int x = 0; x < COLUMNS; x++)
            halfwords[x] = 0;
        for (int k = 0; k < 8; k++) {
            const uint8_t* row = eye->line[word * 8 + k + eye_margin] + eye_margin;
            for (int x = 0; x < COLUMNS; x++)
                halfwords[x] = static_cast<uint16_t>(halfwords[x] | ((row[x] - 1) & 3) << (2 * k));
        }
        for (int x = 0; x < COLUMNS; x++)
            memcpy(base + x * COLUMN_BYTES + 2 * word, &halfwords[x], sizeof halfwords[x]);
    }
}

void load_frame_buffer(int buffer, BITMAP* eye) {
    if (eye == nullptr || vram.buffer == nullptr) return;
    const uint8_t* base = buffer_base(buffer);
    for (int word = 0; word < ROWS / 8; word++) {
        uint8_t* rows[8];
        for (int k = 0; k < 8; k++)
            rows[k] = eye->line[word * 8 + k + eye_margin] + eye_margin;
        for (int x = 0; x < COLUMNS; x++) {
            uint16_t bits;
            memcpy(&bits, base + x * COLUMN_BYTES + 2 * word, sizeof bits);
            for (int k = 0; k < 8; k++, bits >>= 2)
                rows[k][x] = static_cast<uint8_t>((bits & 3) + 1);
        }
    }
}
