// The renderer's own masked copy must draw exactly what the library's masked_blit draws, the
// destination's clip rectangle given as the part of the bitmap that the destination surface is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "tests/support/memory_video.h"
#include "video/display.h"
#include "video/renderer.h"

#include <allegro.h>

namespace {

// Pixels go straight through line[], which ignores the clip rectangle, so a bitmap still clipped
// from the previous round is refilled completely.
void fill_random(BITMAP* b, std::mt19937& rng) {
    // Plenty of zeros, so transparency decides many pixels.
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++)
            b->line[y][x] = rng() % 3 == 0 ? 0 : rng() % 256;
}

TEST(MaskedCopy, DrawsWhatMaskedBlitDraws) {
    ASSERT_TRUE(testing_support::start_graphics_without_display());
    std::mt19937 rng(810);
    BITMAP* src = create_bitmap(77, 53);
    BITMAP* expected = create_bitmap(64, 40);
    BITMAP* got = create_bitmap(64, 40);
    ASSERT_TRUE(src && expected && got);
    for (int round = 0; round < 3000; round++) {
        fill_random(src, rng);
        fill_random(expected, rng);
        set_clip_rect(got, 0, 0, got->w - 1, got->h - 1);
        blit(expected, got, 0, 0, 0, 0, expected->w, expected->h);
        // Some rounds with a clip rectangle smaller than the destination.
        if (round % 4 == 0) {
            const int l = rng() % 20, t = rng() % 15;
            set_clip_rect(expected, l, t, l + rng() % 40, t + rng() % 25);
        } else {
            set_clip_rect(expected, 0, 0, expected->w - 1, expected->h - 1);
        }
        set_clip_rect(got, expected->cl, expected->ct, expected->cr - 1, expected->cb - 1);
        auto coordinate = [&](int range) {
            return static_cast<int>(rng() % (2 * range)) - range / 2;
        };
        const int sx = coordinate(100), sy = coordinate(70), dx = coordinate(90),
                  dy = coordinate(60);
        const int w = static_cast<int>(rng() % 120) - 10, h = static_cast<int>(rng() % 80) - 10;
        masked_blit(src, expected, sx, sy, dx, dy, w, h);
        // The clip rectangle is the destination surface: the part of got it covers.
        const Surface clip =
            sub_surface(surface_of(got), got->cl, got->ct, got->cr - got->cl, got->cb - got->ct);
        masked_copy(surface_of(src), clip, sx, sy, dx - got->cl, dy - got->ct, w, h);
        for (int y = 0; y < got->h; y++)
            for (int x = 0; x < got->w; x++)
                ASSERT_EQ(got->line[y][x], expected->line[y][x])
                    << "round " << round << " at (" << x << ", " << y << "): copy " << sx << ","
                    << sy << " -> " << dx << "," << dy << " size " << w << "x" << h;
    }
    destroy_bitmap(src);
    destroy_bitmap(expected);
    destroy_bitmap(got);
}

// Every width of a row up to a few words, at every offset within a word: the copy's ends.
TEST(MaskedCopy, EveryShortWidthDrawsWhatMaskedBlitDraws) {
    ASSERT_TRUE(testing_support::start_graphics_without_display());
    std::mt19937 rng(3421);
    BITMAP* src = create_bitmap(64, 1);
    BITMAP* expected = create_bitmap(64, 1);
    BITMAP* got = create_bitmap(64, 1);
    ASSERT_TRUE(src && expected && got);
    for (int w = 1; w <= 40; w++) {
        for (int x = 0; x < 8; x++) {
            fill_random(src, rng);
            fill_random(expected, rng);
            blit(expected, got, 0, 0, 0, 0, 64, 1);
            masked_blit(src, expected, x, 0, 8 - x, 0, w, 1);
            masked_copy(surface_of(src), surface_of(got), x, 0, 8 - x, 0, w, 1);
            for (int i = 0; i < 64; i++)
                ASSERT_EQ(got->line[0][i], expected->line[0][i])
                    << "width " << w << " from " << x << " at " << i;
        }
    }
    destroy_bitmap(src);
    destroy_bitmap(expected);
    destroy_bitmap(got);
}

} // namespace
