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
    for (int x = 0; x < COLUMNS; x++) {
        uint8_t* column = base + x * COLUMN_BYTES;
        for (int word = 0; word < ROWS / 8; word++) {
            uint16_t bits = 0;
            for (int k = 7; k >= 0; k--) {
                const uint8_t colour = eye->line[word * 8 + k + eye_margin][x + eye_margin];
                bits = static_cast<uint16_t>(bits << 2 | ((colour - 1) & 3 & -(colour != 0)));
            }
            memcpy(column + 2 * word, &bits, sizeof bits);
        }
    }
}

void load_frame_buffer(int buffer, BITMAP* eye) {
    if (eye == nullptr || vram.buffer == nullptr) return;
    const uint8_t* base = buffer_base(buffer);
    for (int x = 0; x < COLUMNS; x++) {
        const uint8_t* column = base + x * COLUMN_BYTES;
        for (int word = 0; word < ROWS / 8; word++) {
            uint16_t bits;
            memcpy(&bits, column + 2 * word, sizeof bits);
            for (int k = 0; k < 8; k++, bits >>= 2)
                eye->line[word * 8 + k + eye_margin][x + eye_margin] =
                    static_cast<uint8_t>((bits & 3) + 1);
        }
    }
}
