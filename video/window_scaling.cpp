// The window at -scale N: the mode's own picture copied into a window N times its size.
#include "video/window_scaling.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "frame/options.h"

#include <allegro.h>

uint64_t screen_copies = 0;

namespace {

// Where a rectangle is scaled before it goes to the window: the library's blit to the window
// (which converts the 8-bit pixels for X) is fast, its stretch_blit much slower than this
// copy plus a blit.
BITMAP* scaled_bitmap = nullptr;

// One source row widened n times into dst; the other n - 1 rows of the block are copies. The
// rows never overlap: saying so lets the compiler widen many pixels per instruction.
template <int N> void widen_row(const uint8_t* __restrict in, uint8_t* __restrict out, int w) {
    int x = 0;
#ifdef __SSE2__
    // Interleaving a vector with itself doubles each byte: sixteen pixels in a few instructions,
    // ten times the speed of the plain loop below.
    if constexpr (N == 2 || N == 4) {
        for (; x + 16 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const __m128i lo = _mm_unpacklo_epi8(v, v);
            const __m128i hi = _mm_unpackhi_epi8(v, v);
            __m128i* o = reinterpret_cast<__m128i*>(out + N * x);
            if constexpr (N == 2) {
                _mm_storeu_si128(o, lo);
                _mm_storeu_si128(o + 1, hi);
            } else {
                _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, lo));
                _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, lo));
                _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, hi));
                _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, hi));
            }
        }
    }
#endif
    if constexpr (N == 3) {
        // Four bytes stored for three: each store's last byte is overwritten by the next pixel,
        // so only the row's last pixel is stored byte by byte, never past the row.
        for (; x + 1 < w; x++) {
            const uint32_t v = in[x] * 0x01010101u;
            memcpy(out + 3 * x, &v, 4);
        }
    }
    for (; x < w; x++) {
        if constexpr (N == 2) {
            const uint16_t v = static_cast<uint16_t>(in[x] * 0x0101u);
            memcpy(out + 2 * x, &v, 2);
        } else if constexpr (N == 4) {
            const uint32_t v = in[x] * 0x01010101u;
            memcpy(out + 4 * x, &v, 4);
        } else {
            for (int k = 0; k < N; k++)
                out[N * x + k] = in[x];
        }
    }
}

template <int N>
void scale_rows(BITMAP* src, int sx, int sy, int w, int h, BITMAP* dst, int dx, int dy) {
    for (int y = 0; y < h; y++) {
        uint8_t* first = dst->line[dy + N * y] + dx;
        widen_row<N>(src->line[sy + y] + sx, first, w);
        for (int k = 1; k < N; k++)
            memcpy(dst->line[dy + N * y + k] + dx, first, static_cast<size_t>(N) * w);
    }
}

// One source row widened n times, for any n.
void widen_line(const uint8_t* in, uint8_t* out, int w, int n) {
    switch (n) {
    case 1: memcpy(out, in, static_cast<size_t>(w)); break;
    case 2: widen_row<2>(in, out, w); break;
    case 3: widen_row<3>(in, out, w); break;
    case 4: widen_row<4>(in, out, w); break;
    default:
        for (int x = 0; x < w; x++)
            memset(out + n * x, in[x], static_cast<size_t>(n));
        break;
    }
}

// One side of a copy to the window pixel `at`, n pixels a source pixel: the span of `len`
// source pixels from s cut to whole blocks inside the source's `src_len` and the screen's
// `screen_len`; false when none is left.
bool clip_span(int src_len, int screen_len, int n, int& s, int& len, int& at) {
    if (s < 0) len += s, at -= s * n, s = 0;
    if (at < 0) {
        const int k = (-at + n - 1) / n;
        s += k, len -= k, at += k * n;
    }
    if (len > src_len - s) len = src_len - s;
    if (len > (screen_len - at) / n) len = (screen_len - at) / n;
    return len > 0;
}

bool clip_columns(const BITMAP* src, int n, int& sx, int& w, int& x) {
    return clip_span(src->w, screen->w, n, sx, w, x);
}

// The working bitmap, at least the screen's size; null when short of memory.
BITMAP* working_bitmap() {
    if (scaled_bitmap && (scaled_bitmap->w < screen->w || scaled_bitmap->h < screen->h))
        release_window_scaling();
    if (scaled_bitmap == nullptr) scaled_bitmap = create_bitmap_ex(8, screen->w, screen->h);
    return scaled_bitmap;
}

} // namespace

int window_scale() {
    const int n = emu_options.scale;
    return n >= 1 && n <= 4 ? n : 1;
}

int set_scaled_mode(int driver, int width, int height) {
    const int n = window_scale();
    // The library opens a window of any size; one larger than the X screen cannot be seen
    // whole, so it is refused like a mode the library refuses.
    int desktop_w = 0;
    int desktop_h = 0;
    if (get_desktop_resolution(&desktop_w, &desktop_h) == 0 &&
        (width * n > desktop_w || height * n > desktop_h))
        return 0;
    if (set_gfx_mode(driver, width * n, height * n, 0, 0) < 0) return 0;
    // A working bitmap of an earlier window's size would be too small or too large.
    release_window_scaling();
    screen_copies++;
    emu_options.screen_width = width;
    emu_options.screen_height = height;
    return 1;
}

void copy_to_screen(BITMAP* src, int sx, int sy, int dx, int dy, int w, int h) {
    const int n = window_scale();
    copy_scaled_to_screen(src, sx, sy, w, h, dx * n, dy * n, n);
}

void release_window_scaling() {
    if (scaled_bitmap) destroy_bitmap(scaled_bitmap);
    scaled_bitmap = nullptr;
}

void scale_pixels(BITMAP* src, int sx, int sy, int w, int h, BITMAP* dst, int dx, int dy, int n) {
    switch (n) {
    case 2: scale_rows<2>(src, sx, sy, w, h, dst, dx, dy); break;
    case 3: scale_rows<3>(src, sx, sy, w, h, dst, dx, dy); break;
    case 4: scale_rows<4>(src, sx, sy, w, h, dst, dx, dy); break;
    default:
        if (n <= 1) {
            scale_rows<1>(src, sx, sy, w, h, dst, dx, dy);
            break;
        }
        // Only a full screen much larger than the picture comes here: plain loops will do.
        for (int y = 0; y < h; y++) {
            uint8_t* first = dst->line[dy + n * y] + dx;
            const uint8_t* in = src->line[sy + y] + sx;
            for (int x = 0; x < w; x++)
                memset(first + n * x, in[x], static_cast<size_t>(n));
            for (int k = 1; k < n; k++)
                memcpy(dst->line[dy + n * y + k] + dx, first, static_cast<size_t>(n) * w);
        }
        break;
    }
}

void copy_scaled_to_screen(BITMAP* src, int sx, int sy, int w, int h, int x, int y, int n) {
    if (screen == nullptr || src == nullptr || n < 1) return;
    screen_copies++;
    // Only whole pixels of the picture are shown: a block cut by an edge is left out.
    if (!clip_span(src->h, screen->h, n, sy, h, y) || !clip_columns(src, n, sx, w, x)) return;
    if (n == 1) {
        blit(src, screen, sx, sy, x, y, w, h);
        return;
    }
    BITMAP* work = working_bitmap();
    if (work == nullptr) {
        stretch_blit(src, screen, sx, sy, w, h, x, y, w * n, h * n);
        return;
    }
    scale_pixels(src, sx, sy, w, h, work, 0, 0, n);
    blit(work, screen, 0, 0, x, y, w * n, h * n);
}

void copy_interlaced_to_screen(BITMAP* left, BITMAP* right, int sx, int sy, int w, int h, int x,
                               int y, int n) {
    if (screen == nullptr || left == nullptr || right == nullptr || n < 1) return;
    screen_copies++;
    if (!clip_columns(left, n, sx, w, x)) return;
    // Each row of the screen stands alone: cut rows are simply left out.
    const int first = y < 0 ? -y : 0;
    int last = h * n;
    if (last > screen->h - y) last = screen->h - y;
    if (first >= last) return;
    BITMAP* work = working_bitmap();
    if (work == nullptr) return;
    for (int r = first; r < last; r++) {
        BITMAP* eye = r % 2 ? right : left;
        const int row = sy + r / n;
        if (row < 0 || row >= eye->h) continue;
        widen_line(eye->line[row] + sx, work->line[r - first], w, n);
    }
    blit(work, screen, 0, 0, x, y + first, w * n, last - first);
}
