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

// The columns of a copy to the window pixel x cut to whole blocks inside the source and the
// screen; false when none is left.
bool clip_columns(const BITMAP* src, int n, int& sx, int& w, int& x) {
    if (sx < 0) w += sx, x -= sx * n, sx = 0;
    if (x < 0) {
        const int k = (-x + n - 1) / n;
        sx += k, w -= k, x += k * n;
    }
    if (w > src->w - sx) w = src->w - sx;
    if (w > (screen->w - x) / n) w = (screen->w - x) / n;
    return w > 0;
}

// The working bitmap, at least the screen's size; null when short of memory.
BITMAP* working_bitmap() {
    if (scaled_bitmap && (scaled_bitmap->w < screen->w || scaled_bitmap->h < screen->h))
        release_window_scaling();
    if (scaled_bitmap == nullptr) scaled_bitmap = create_bitmap_ex(8, screen->w, screen->h);
    return scaled_bitmap;
}

// The rectangle made to fit inside the source bitmap and the mode's screen, as blit cuts it.
bool clip(const BITMAP* src, int mode_w, int mode_h, int& sx, int& sy, int& dx, int& dy, int& w,
          int& h) {
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (dx < 0) w += dx, sx -= dx, dx = 0;
    if (dy < 0) h += dy, sy -= dy, dy = 0;
    if (w > src->w - sx) w = src->w - sx;
    if (h > src->h - sy) h = src->h - sy;
    if (w > mode_w - dx) w = mode_w - dx;
    if (h > mode_h - dy) h = mode_h - dy;
    return w > 0 && h > 0;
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
    if (screen == nullptr || src == nullptr) return;
    screen_copies++;
    const int n = window_scale();
    if (n == 1) {
        blit(src, screen, sx, sy, dx, dy, w, h);
        return;
    }
    if (!clip(src, screen->w / n, screen->h / n, sx, sy, dx, dy, w, h)) return;
    if (scaled_bitmap && (scaled_bitmap->w < screen->w || scaled_bitmap->h < screen->h))
        release_window_scaling();
    if (scaled_bitmap == nullptr) scaled_bitmap = create_bitmap_ex(8, screen->w, screen->h);
    if (scaled_bitmap == nullptr) {
        // Short of memory: the library's own scaling is slower but shows the same picture.
        stretch_blit(src, screen, sx, sy, w, h, dx * n, dy * n, w * n, h * n);
        return;
    }
    scale_pixels(src, sx, sy, w, h, scaled_bitmap, 0, 0, n);
    blit(scaled_bitmap, screen, 0, 0, dx * n, dy * n, w * n, h * n);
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
    if (sy < 0) h += sy, y -= sy * n, sy = 0;
    if (y < 0) {
        const int k = (-y + n - 1) / n;
        sy += k, h -= k, y += k * n;
    }
    if (h > src->h - sy) h = src->h - sy;
    if (h > (screen->h - y) / n) h = (screen->h - y) / n;
    if (h <= 0 || !clip_columns(src, n, sx, w, x)) return;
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
