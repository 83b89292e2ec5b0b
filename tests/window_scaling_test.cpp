// The window's scaling on memory bitmaps: every pixel an n x n block, and a copy to a scaled
// screen showing exactly what the library's blit shows on a screen of the mode's own size.
#include <algorithm>
#include <gtest/gtest.h>

#include "frame/options.h"
#include "tests/support/memory_video.h"
#include "video/window_scaling.h"

#include <allegro.h>

namespace {

constexpr int UNTOUCHED = 200;

BITMAP* pattern(int w, int h) {
    BITMAP* b = create_bitmap(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            putpixel(b, x, y, (x * 7 + y * 13) % 251);
    return b;
}

class WindowScaling : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::start_graphics_without_display());
        emu_options = default_options();
    }
    void TearDown() override {
        if (screen) destroy_bitmap(screen);
        screen = nullptr;
        release_window_scaling();
    }
};

TEST_F(WindowScaling, EveryPixelBecomesABlockAndNothingAroundIt) {
    BITMAP* src = pattern(50, 40);
    // A sub-bitmap as source: its rows keep the parent's pitch.
    BITMAP* part = create_sub_bitmap(src, 3, 2, 40, 30);
    for (int n = 1; n <= 4; n++) {
        SCOPED_TRACE(n);
        BITMAP* dst = create_bitmap(200, 160);
        clear_to_color(dst, UNTOUCHED);
        const int sx = 5, sy = 4, w = 33, h = 21, dx = 3, dy = 7;
        scale_pixels(part, sx, sy, w, h, dst, dx, dy, n);
        int wrong = 0;
        for (int y = 0; y < dst->h; y++) {
            for (int x = 0; x < dst->w; x++) {
                const bool inside = x >= dx && x < dx + n * w && y >= dy && y < dy + n * h;
                const int want =
                    inside ? getpixel(part, sx + (x - dx) / n, sy + (y - dy) / n) : UNTOUCHED;
                if (getpixel(dst, x, y) != want) wrong++;
            }
        }
        EXPECT_EQ(wrong, 0);
        destroy_bitmap(dst);
    }
    destroy_bitmap(part);
    destroy_bitmap(src);
}

TEST_F(WindowScaling, ScaledScreenShowsWhatBlitShowsAtTheModesSize) {
    constexpr int MODE_W = 120, MODE_H = 80;
    BITMAP* src = pattern(100, 70);
    struct Copy {
        int sx, sy, dx, dy, w, h;
    };
    const Copy copies[] = {
        {0, 0, 0, 0, 100, 70},     // inside
        {10, 5, 90, 60, 60, 40},   // cut at the mode's right and bottom edges
        {0, 0, -15, -10, 50, 30},  // cut at its left and top edges
        {-5, -3, 4, 6, 40, 30},    // starting outside the source
        {60, 50, 10, 10, 80, 80},  // running past the source's edges
        {0, 0, MODE_W, 0, 10, 10}, // wholly outside: nothing
    };
    for (int n = 2; n <= 4; n++) {
        emu_options.scale = n;
        for (const Copy& c : copies) {
            SCOPED_TRACE(testing::Message()
                         << "scale " << n << " copy at " << c.dx << ", " << c.dy);
            if (screen) destroy_bitmap(screen);
            screen = create_bitmap(n * MODE_W, n * MODE_H);
            clear_to_color(screen, UNTOUCHED);
            BITMAP* mode_screen = create_bitmap(MODE_W, MODE_H);
            clear_to_color(mode_screen, UNTOUCHED);
            blit(src, mode_screen, c.sx, c.sy, c.dx, c.dy, c.w, c.h);

            copy_to_screen(src, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
            int wrong = 0;
            for (int y = 0; y < screen->h; y++)
                for (int x = 0; x < screen->w; x++)
                    if (getpixel(screen, x, y) != getpixel(mode_screen, x / n, y / n)) wrong++;
            EXPECT_EQ(wrong, 0);
            destroy_bitmap(mode_screen);
        }
    }
    destroy_bitmap(src);
}

// Console mode's interlaced picture: row r of the picture comes from the left eye when r is even
// and from the right eye when odd, its row r / n, at any window pixel and cut at the screen.
TEST_F(WindowScaling, InterlacedRowsAlternateBetweenTheEyesAtEveryScale) {
    BITMAP* left = pattern(60, 40);
    BITMAP* right = create_bitmap(60, 40);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 60; x++)
            putpixel(right, x, y, (x * 5 + y * 11 + 3) % 251);
    struct Copy {
        int x, y;
    };
    const Copy copies[] = {{4, 6}, {-7, -5}, {150, 100}};
    for (int n = 1; n <= 5; n++) {
        for (const Copy& c : copies) {
            SCOPED_TRACE(testing::Message() << "scale " << n << " at " << c.x << ", " << c.y);
            if (screen) destroy_bitmap(screen);
            screen = create_bitmap(200, 160);
            clear_to_color(screen, UNTOUCHED);
            const int sx = 2, sy = 3, w = 50, h = 30;
            copy_interlaced_to_screen(left, right, sx, sy, w, h, c.x, c.y, n);
            // Columns are cut to whole pixels, rows one by one.
            const int first_x = c.x < 0 ? c.x + (-c.x + n - 1) / n * n : c.x;
            const int shown_w = std::min(w - (first_x - c.x) / n, (screen->w - first_x) / n);
            int wrong = 0;
            for (int y = 0; y < screen->h; y++) {
                for (int x = 0; x < screen->w; x++) {
                    const int r = y - c.y;
                    const bool inside =
                        x >= first_x && x < first_x + n * shown_w && r >= 0 && r < n * h;
                    const int want =
                        inside ? getpixel(r % 2 ? right : left, sx + (x - c.x) / n, sy + r / n)
                               : UNTOUCHED;
                    if (getpixel(screen, x, y) != want) wrong++;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
    destroy_bitmap(right);
    destroy_bitmap(left);
}

} // namespace
