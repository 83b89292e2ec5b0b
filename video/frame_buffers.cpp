// The frame buffers in video memory, written and read in the console's 2-bit layout.
#include "video/frame_buffers.h"

#include <cstring>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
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

// The frame buffer whose picture an eye bitmap holds, and the count of stores into the buffers
// then. The drawing stores each eye into the buffers and the display loads them back, mostly the
// pair just drawn: the load is left out while the bitmap still holds that picture.
struct HeldPicture {
    const BITMAP* eye;
    int buffer;
    uint32_t stores;
};
HeldPicture held[2]; // the left eye's bitmap, the right eye's

HeldPicture& held_by(const BITMAP* eye) {
    return held[eye == right_eye_bitmap ? 1 : 0];
}

void note_held(const BITMAP* eye, int buffer) {
    held_by(eye) = {eye, buffer & 3, frame_buffer_stores};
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
    note_held(eye, buffer);
}

void clear_eye_pictures() {
    clear_to_color(left_eye_bitmap, 1);
    clear_to_color(right_eye_bitmap, 1);
    held[0] = held[1] = HeldPicture{};
}

void load_frame_buffer(int buffer, BITMAP* eye) {
    if (eye == nullptr || vram.buffer == nullptr) return;
    const HeldPicture& picture = held_by(eye);
    if (picture.eye == eye && picture.buffer == (buffer & 3) &&
        picture.stores == frame_buffer_stores)
        return;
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
    note_held(eye, buffer);
}
