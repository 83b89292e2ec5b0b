// The frame buffers in video memory, written and read in the console's 2-bit layout.
#include "video/frame_buffers.h"

#include <bit>
#include <cstring>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "video/renderer.h"

namespace {

constexpr int COLUMNS = 384;
constexpr int ROWS = 224;
constexpr int COLUMN_BYTES = 64;
constexpr uint32_t BUFFER_STRIDE = 0x8000;
constexpr int RIGHT_EYE_BUFFER = 2; // buffers 2 and 3 are the right eye's

uint8_t* buffer_base(int buffer) {
    return vram.buffer + (buffer & 3) * BUFFER_STRIDE;
}

// The frame buffer whose picture an eye surface holds (known by its pixels), and the count of
// stores into the buffers then. The drawing stores each eye into the buffers and the display
// loads them back, mostly the pair just drawn: the load is left out while the surface still holds
// that picture.
struct HeldPicture {
    const uint8_t* eye;
    int buffer;
    uint32_t stores;
};
HeldPicture held[2]; // the left eye's surface, the right eye's

HeldPicture& held_by(const Surface& eye) {
    return held[eye.pixels == renderer_surfaces().right_eye.pixels ? 1 : 0];
}

void note_held(const Surface& eye, int buffer) {
    held_by(eye) = {eye.pixels, buffer & 3, frame_buffer_stores};
}

// Whether the eye surfaces hold the VIP's picture of the drawing under way, and whether every
// strip stored of it so far came from that one picture.
bool eyes_hold_drawing = false;
bool strips_of_one_picture = false;

// The picture's rows and columns, past the margin, lie inside the surface.
bool holds_eye_picture(const Surface& eye) {
    return !eye.empty() && eye.width >= COLUMNS + eye_margin && eye.height >= ROWS + eye_margin;
}

// Sixteen pixels of a row, or sixteen columns' bytes.
using Bytes16 = uint8_t __attribute__((vector_size(16)));

Bytes16 load16(const uint8_t* p) {
    Bytes16 v;
    memcpy(&v, p, sizeof v);
    return v;
}

using Halves8 = uint16_t __attribute__((vector_size(16)));

// A row's values (colour - 1) at the two bits of each byte that `shift` names. Adding 3 is
// subtracting 1 in the two bits kept; the shift goes by halfwords, which is the same as by bytes
// for values below 4 shifted at most 6.
template <int shift> Bytes16 row_values(const uint8_t* row) {
    const Bytes16 values = (load16(row) + 3) & 3;
    return reinterpret_cast<Bytes16>(reinterpret_cast<Halves8>(values) << shift);
}

using Words4 = uint32_t __attribute__((vector_size(16)));

// Strip `word` of an eye surface's picture as the halfwords of its columns. Eight rows, sixteen
// columns at a time: the low byte of each column's halfword from the upper four rows, the high
// byte from the lower four, interleaved into halfwords in the host's order. The renderer fills
// every eye pixel with a colour 1-4 (the background first), so value = colour - 1.
void strip_halfwords(const Surface& eye, int word, uint16_t halfwords[COLUMNS]) {
    constexpr bool little = std::endian::native == std::endian::little;
    const uint8_t* rows[8];
    for (int k = 0; k < 8; k++)
        rows[k] = eye.row(word * 8 + k + eye_margin) + eye_margin;
    // Named one by one, so that the loop reads the 8 rows and writes only the local array.
    const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
    const uint8_t *r4 = rows[4], *r5 = rows[5], *r6 = rows[6], *r7 = rows[7];
    for (int x = 0; x < COLUMNS; x += 16) {
        const Bytes16 low = row_values<0>(r0 + x) | row_values<2>(r1 + x) | row_values<4>(r2 + x) |
                            row_values<6>(r3 + x);
        const Bytes16 high = row_values<0>(r4 + x) | row_values<2>(r5 + x) | row_values<4>(r6 + x) |
                             row_values<6>(r7 + x);
        const Bytes16 first_half = little
                                       ? __builtin_shufflevector(low, high, 0, 16, 1, 17, 2, 18, 3,
                                                                 19, 4, 20, 5, 21, 6, 22, 7, 23)
                                       : __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3,
                                                                 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const Bytes16 second_half =
            little ? __builtin_shufflevector(low, high, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                             29, 14, 30, 15, 31)
                   : __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                             29, 14, 30, 15, 31);
        memcpy(&halfwords[x], &first_half, sizeof first_half);
        memcpy(&halfwords[x + 8], &second_half, sizeof second_half);
    }
}

Halves8 load8(const uint16_t* p) {
    Halves8 v;
    memcpy(&v, p, sizeof v);
    return v;
}

// What each buffer's strips were last stored from: the eye's rows, and the count of stores into
// the buffers then. A strip about to be stored from the same rows, with no store into the
// buffers since, is there already: games show one picture for many frames.
struct KeptStrips {
    bool known[ROWS / 8];
    uint32_t stores[ROWS / 8];
    uint8_t rows[ROWS][COLUMNS];
};
KeptStrips kept[4];

// Whether strip `word` of the eye's picture is in the buffer already; when not, its rows are
// kept as the ones the caller stores now.
bool strip_kept(const Surface& eye, int buffer, int word) {
    KeptStrips& k = kept[buffer & 3];
    bool same = k.known[word] && k.stores[word] == frame_buffer_stores;
    for (int r = word * 8; r < word * 8 + 8 && same; r++)
        same = memcmp(k.rows[r], eye.row(r + eye_margin) + eye_margin, COLUMNS) == 0;
    if (same) return true;
    for (int r = word * 8; r < word * 8 + 8; r++)
        memcpy(k.rows[r], eye.row(r + eye_margin) + eye_margin, COLUMNS);
    k.known[word] = true;
    k.stores[word] = frame_buffer_stores;
    return false;
}

// Strips [first, end) of an eye surface's picture into a frame buffer. A column keeps its strips'
// halfwords one after the other, so four strips go into each column with one store.
void store_strips(const Surface& eye, int buffer, int first, int end) {
    uint8_t* base = buffer_base(buffer);
    alignas(16) uint16_t strips[4][COLUMNS];
    alignas(16) uint64_t fours[COLUMNS];
    int word = first;
    for (; word + 4 <= end; word += 4) {
        int already = 0;
        for (int q = 0; q < 4; q++)
            already += strip_kept(eye, buffer, word + q);
        if (already == 4) continue;
        for (int q = 0; q < 4; q++)
            strip_halfwords(eye, word + q, strips[q]);
        for (int x = 0; x < COLUMNS; x += 8) {
            const Halves8 a = load8(&strips[0][x]), b = load8(&strips[1][x]);
            const Halves8 c = load8(&strips[2][x]), d = load8(&strips[3][x]);
            const Words4 ab_low =
                reinterpret_cast<Words4>(__builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
            const Words4 ab_high =
                reinterpret_cast<Words4>(__builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
            const Words4 cd_low =
                reinterpret_cast<Words4>(__builtin_shufflevector(c, d, 0, 8, 1, 9, 2, 10, 3, 11));
            const Words4 cd_high =
                reinterpret_cast<Words4>(__builtin_shufflevector(c, d, 4, 12, 5, 13, 6, 14, 7, 15));
            const Words4 columns[4] = {__builtin_shufflevector(ab_low, cd_low, 0, 4, 1, 5),
                                       __builtin_shufflevector(ab_low, cd_low, 2, 6, 3, 7),
                                       __builtin_shufflevector(ab_high, cd_high, 0, 4, 1, 5),
                                       __builtin_shufflevector(ab_high, cd_high, 2, 6, 3, 7)};
            memcpy(&fours[x], columns, sizeof columns);
        }
        for (int x = 0; x < COLUMNS; x++)
            memcpy(base + x * COLUMN_BYTES + 2 * word, &fours[x], sizeof fours[x]);
    }
    for (; word < end; word++) {
        if (strip_kept(eye, buffer, word)) continue;
        strip_halfwords(eye, word, strips[0]);
        for (int x = 0; x < COLUMNS; x++)
            memcpy(base + x * COLUMN_BYTES + 2 * word, &strips[0][x], sizeof strips[0][x]);
    }
}

// A frame buffer into an eye surface as colours 1-4: the halfwords of a strip gathered from
// every column, then each of its rows written along its length, again many pixels at a time.
void load_strips(const uint8_t* base, const Surface& eye) {
    uint16_t halfwords[COLUMNS];
    for (int word = 0; word < ROWS / 8; word++) {
        for (int x = 0; x < COLUMNS; x++)
            memcpy(&halfwords[x], base + x * COLUMN_BYTES + 2 * word, sizeof halfwords[x]);
        for (int k = 0; k < 8; k++) {
            uint8_t* row = eye.row(word * 8 + k + eye_margin) + eye_margin;
            const int shift = 2 * k;
            for (int x = 0; x < COLUMNS; x++)
                row[x] = static_cast<uint8_t>((halfwords[x] >> shift & 3) + 1);
        }
    }
}

} // namespace

void draw_into_frame_buffer_pair(int pair) {
    draw_frame_buffer_strips(pair, 0, ROWS / 8, true);
}

void draw_frame_buffer_strips(int pair, int first, int end, bool render) {
    const Surface* eyes[2] = {&renderer_surfaces().left_eye, &renderer_surfaces().right_eye};
    if (render || !eyes_hold_drawing) {
        render_vip_eyes();
        eyes_hold_drawing = true;
        strips_of_one_picture = first == 0;
        held[0] = held[1] = HeldPicture{};
    }
    for (int e = 0; e < 2; e++) {
        const int buffer = (pair & 1) + e * RIGHT_EYE_BUFFER;
        if (!holds_eye_picture(*eyes[e]) || vram.buffer == nullptr) continue;
        store_strips(*eyes[e], buffer, first, end);
        if (end == ROWS / 8 && strips_of_one_picture) note_held(*eyes[e], buffer);
    }
}

void forget_drawn_picture() {
    eyes_hold_drawing = false;
}

void forget_kept_strips(int buffer) {
    KeptStrips& k = kept[buffer & 3];
    memset(k.known, 0, sizeof k.known);
}

void store_frame_buffer(const Surface& eye, int buffer) {
    if (!holds_eye_picture(eye) || vram.buffer == nullptr) return;
    store_strips(eye, buffer, 0, ROWS / 8);
    note_held(eye, buffer);
}

void clear_eye_pictures() {
    eyes_hold_drawing = false;
    fill_surface(renderer_surfaces().left_eye, 1);
    fill_surface(renderer_surfaces().right_eye, 1);
    held[0] = held[1] = HeldPicture{};
}

void load_frame_buffer(int buffer, const Surface& eye) {
    if (!holds_eye_picture(eye) || vram.buffer == nullptr) return;
    const HeldPicture& picture = held_by(eye);
    if (picture.eye == eye.pixels && picture.buffer == (buffer & 3) &&
        picture.stores == frame_buffer_stores)
        return;
    eyes_hold_drawing = false;
    load_strips(buffer_base(buffer), eye);
    note_held(eye, buffer);
}
