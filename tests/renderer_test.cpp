// The frame renderer on real memory bitmaps, no display: video memory and VIP registers are built
// for each kind of world and object, a frame is drawn with render_eyes, and small patches of the
// eye bitmaps are compared with expected pictures written as rows of colour digits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "tests/support/vram_builder.h"
#include "video/display.h"
#include "video/frame_buffers.h"
#include "video/renderer.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

using namespace testing_support;

// ---- Reading pictures ----

// Rows of colour digits of a bitmap rectangle given in console screen coordinates.
std::string picture(BITMAP* b, int x, int y, int w, int h) {
    return bitmap_digits(b, x + eye_margin, y + eye_margin, w, h);
}
std::string rows(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); i++)
        text += (i ? "\n" : "") + lines[i];
    return text;
}
int colour_at(BITMAP* b, int x, int y) {
    return getpixel(b, x + eye_margin, y + eye_margin);
}

// Screen x of the first pixel of a colour in screen row y, or -1.
int find_in_row(BITMAP* b, int y, int colour) {
    for (int x = -eye_margin; x < EYE_SURFACE_SIZE - eye_margin; x++)
        if (colour_at(b, x, y) == colour) return x;
    return -1;
}

constexpr uint16_t IDENTITY_PLT = 0xE4; // pixel value v shows brightness v: colour v + 1
constexpr uint16_t REVERSED_PLT = 0x6C; // 1 -> colour 4, 2 -> 3, 3 -> 2
constexpr int BG = 1;                   // background colour with BKCOL 0

// The renderer's bitmaps, made once per test program as the display would make them.
class Renderer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing_support::create_memory_video()); }
    static void TearDownTestSuite() { testing_support::destroy_memory_video(); }
    void SetUp() override {
        testing_support::reset_machine(std::vector<uint8_t>(0x1000));
        for (int p = 0; p < 4; p++)
            machine.vip_regs.GPLT[p] = machine.vip_regs.JPLT[p] = IDENTITY_PLT;
        invalidate_video_caches();
        brightness_dirty = 0;
        live_palettes = 0;
    }
    void render(int mode = 0, int flip = 0, int frame_buffer = 0) {
        render_eyes(frame_buffer, mode != 0, flip);
    }
};

// Character 1: an asymmetric corner, to see flips.
void put_corner_char(int n) {
    put_char(n, {"12300000", "10000000"});
}
// A one-pixel marker at character column 4 of every row.
void put_marker_char(int n) {
    const std::string row = "00003000";
    put_char(n, {row, row, row, row, row, row, row, row});
}

// ---- BG worlds ----

TEST_F(Renderer, NormalWorldDrawsCellsThroughTheirPalettesAndFlipsInsideItsWindow) {
    put_corner_char(1);
    put_solid_char(2, 3);
    machine.vip_regs.GPLT[1] = REVERSED_PLT;
    put_cell(0, 0, 0, 1);
    put_cell(0, 1, 0, 1, 1, 1, 0); // palette 1, hflip
    put_cell(0, 2, 0, 1, 0, 0, 1); // vflip
    put_cell(0, 3, 0, 2);          // just right of the window
    put_cell(0, 0, 1, 2);          // just below it
    put_world(31, {.gx = 0, .gy = 0, .w = 24, .h = 8});
    end_worlds_at(30);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 25, 9), rows({
                                                         "2341111111111234111111111",
                                                         "2111111111111114111111111",
                                                         "1111111111111111111111111",
                                                         "1111111111111111111111111",
                                                         "1111111111111111111111111",
                                                         "1111111111111111111111111",
                                                         "1111111111111111211111111",
                                                         "1111111111111111234111111",
                                                         "1111111111111111111111111",
                                                     }));
    EXPECT_EQ(live_palettes, 1) << "left for the presentation to reset";
}

// The world copies leave out the parts of a segment without a colour: what they draw is what one
// plain masked copy of the cache draws, whatever the window's edges, also once a cell fills a
// part that was empty.
TEST_F(Renderer, WorldCopiesDrawWhatAPlainCopyOfTheCacheDraws) {
    put_marker_char(1);
    put_solid_char(2, 2);
    for (int column : {0, 3, 4, 7, 8, 31, 32, 60, 63})
        put_cell(0, column, column % 5, column % 2 ? 1 : 2);
    struct Window {
        int mx, my, gx, gy, w, h;
    };
    const Window windows[] = {
        {0, 0, 0, 0, 384, 224},   {1, 0, 0, 0, 383, 40},    {31, 2, 5, 3, 2, 30},
        {33, 0, -3, 0, 17, 9},    {24, 1, 100, 7, 16, 8},   {255, 0, 0, 0, 33, 40},
        {480, 0, 10, 10, 32, 40}, {7, 0, -20, -4, 300, 50},
    };
    auto check = [&](int added) {
        for (const Window& v : windows) {
            put_world(31, {.gx = v.gx, .gy = v.gy, .mx = v.mx, .my = v.my, .w = v.w, .h = v.h});
            end_worlds_at(30);
            render();
            SurfaceBuffer expected(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
            fill_surface(expected.surface, BG);
            masked_copy(renderer_surfaces().segments[0], expected.surface, v.mx, v.my,
                        v.gx + eye_margin, v.gy + eye_margin, v.w, v.h);
            const Surface& eye = renderer_surfaces().left_eye;
            for (int y = 0; y < EYE_SURFACE_SIZE; y++)
                ASSERT_EQ(memcmp(eye.row(y), expected.surface.row(y), EYE_SURFACE_SIZE), 0)
                    << "window at " << v.mx << ", " << v.my << " width " << v.w << ", row " << y
                    << ", cells added " << added;
        }
    };
    check(0);
    // Cells stored into parts of rows drawn empty so far: the redraw of those cells alone shows
    // them.
    const int redraws = segment_redraws;
    for (int column : {1, 40, 62})
        mem_write_hword(BG_MAP_BASE + 2 * (column % 5 * 64 + column), 2);
    check(3);
    EXPECT_EQ(bgmap_dirty[0], 0);
    EXPECT_EQ(segment_redraws, redraws + 1);
}

TEST_F(Renderer, EndOnWorld31LeavesOnlyTheBackground) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    machine.vip_regs.BKCOL = 2;
    put_world(31, {.end = 1, .w = 384, .h = 224});
    put_world(30, {.w = 384, .h = 224});
    for (int mode : {0, 3}) {
        render(mode);
        EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 4, 2), rows({"3333", "3333"}));
        EXPECT_EQ(find_in_row(left_eye_bitmap, 100, 4), -1);
        if (mode) {
            EXPECT_EQ(find_in_row(right_eye_bitmap, 100, 4), -1);
        }
    }
}

TEST_F(Renderer, WorldWithLonClearIsNotDrawnInTheSinglePicture) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    put_world(31, {.lon = 0, .ron = 1});
    end_worlds_at(30);
    render(0);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), BG);
    render(3);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), BG);
    EXPECT_EQ(colour_at(right_eye_bitmap, 0, 0), 4);
}

// A one-segment map wraps: source columns 500-511, then 0-7.
TEST_F(Renderer, WindowWrapsAtTheEdgeOfAOneSegmentMap) {
    put_solid_char(4, 1);
    put_solid_char(5, 2);
    put_solid_char(6, 3);
    put_cell(0, 62, 0, 4);
    put_cell(0, 63, 0, 5);
    put_cell(0, 0, 0, 6);
    put_cell(0, 62, 63, 6); // bottom row, for the vertical wrap below
    put_world(31, {.mx = 500, .w = 20, .h = 1});
    put_world(30, {.gy = 4, .mx = 500, .my = 510, .w = 20, .h = 4});
    end_worlds_at(29);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 22, 1), "2222333333334444444411");
    // Rows 510-511 of the map, then rows 0-1: columns 500-503 are cell 62 of rows 63 and 0.
    EXPECT_EQ(picture(left_eye_bitmap, 0, 4, 6, 5),
              rows({"444411", "444411", "222233", "222233", "111111"}));
}

TEST_F(Renderer, MapOfTwoSegmentsShowsTheSegmentHoldingTheWindowOrigin) {
    put_solid_char(1, 1);
    put_solid_char(2, 3);
    put_cell(0, 63, 0, 1);
    put_cell(1, 0, 0, 2);
    put_world(31, {.scx = 1, .mx = 512, .w = 4, .h = 1});
    put_world(30, {.scx = 1, .gy = 2, .mx = 510, .w = 4, .h = 1});
    end_worlds_at(29);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 4, 1), "4444");
    // The window starts in segment 0; its copies are cut at that segment's edge.
    EXPECT_EQ(picture(left_eye_bitmap, 0, 2, 4, 1), "2211");
}

TEST_F(Renderer, DestinationRowBeyond512ReducesBothCoordinates) {
    put_corner_char(1);
    put_cell(0, 0, 0, 1);
    put_world(31, {.gx = 523, .gy = 593, .w = 8, .h = 2});
    put_world(30, {.gy = 505, .w = 8, .h = 2}); // row 512 itself is kept
    end_worlds_at(29);
    render();
    // (523 + 7, 593 + 7) = (530, 600) becomes bitmap (18, 88), screen (11, 81).
    EXPECT_EQ(picture(left_eye_bitmap, 11, 81, 9, 2), rows({"234111111", "211111111"}));
    EXPECT_EQ(picture(left_eye_bitmap, 0, 505, 9, 2), rows({"234111111", "211111111"}));
}

TEST_F(Renderer, SizeFieldsOf0xFFFFDrawNothing) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    struct Case {
        const char* name;
        World world;
    } cases[] = {
        {"normal, W", {.bgm = NORMAL, .h = 8, .raw_w = 0xFFFF}},
        {"normal, H", {.bgm = NORMAL, .w = 8, .raw_h = 0xFFFF}},
        {"H-bias, H", {.bgm = HBIAS, .w = 8, .raw_h = 0xFFFF}},
        {"affine, H", {.bgm = AFFINE, .w = 8, .raw_h = 0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_world(31, c.world);
        end_worlds_at(30);
        render();
        EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 2, 2), rows({"11", "11"}));
        EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 4), -1);
    }
}

// Parallax shifts the window by GP and its source by MP, opposite ways for the two eyes; with
// flip the left bitmap receives the right eye's picture.
TEST_F(Renderer, ParallaxPerEyeAndFlip) {
    put_marker_char(7);
    put_cell(0, 0, 0, 7);
    struct Case {
        int mode, flip, lon, ron;
        int left_x, right_x; // screen x of the marker, -1 for none
    } cases[] = {
        {0, 0, 1, 1, 14, -1}, {0, 1, 1, 1, 14, -1}, {0, 0, 0, 1, -1, -1},
        {3, 0, 1, 1, 13, 15}, {3, 1, 1, 1, 15, 13}, {3, 0, 1, 0, 13, -1},
        {3, 1, 1, 0, -1, 13}, {3, 0, 0, 1, -1, 15}, {1, 1, 0, 1, 15, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flip " << c.flip << " Lon "
                                        << c.lon << " Ron " << c.ron);
        put_world(31, {.lon = c.lon, .ron = c.ron, .gx = 10, .gp = 2, .mx = 0, .mp = 1, .w = 32});
        end_worlds_at(30);
        clear_to_color(right_eye_bitmap, BG);
        render(c.mode, c.flip);
        EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 4), c.left_x);
        EXPECT_EQ(find_in_row(right_eye_bitmap, 0, 4), c.right_x);
    }
}

TEST_F(Renderer, HBiasWorldShiftsEachLineByTheEyesOwnOffset) {
    put_marker_char(8);
    put_cell(0, 0, 0, 8);
    const int param = 0x2000; // segment 2
    const int left[] = {0, 1, -2, 3}, right[] = {2, 0, -1, -3};
    for (int y = 0; y < 4; y++) {
        put_param(param, 4, y, 0, left[y]);
        put_param(param, 4, y, 1, right[y]);
    }
    put_world(31, {.bgm = HBIAS, .gx = 20, .mp = 1, .w = 16, .h = 4, .param = param});
    end_worlds_at(30);

    render(0); // first halfwords, no parallax: marker at 24 - offset
    EXPECT_EQ(picture(left_eye_bitmap, 18, 0, 12, 5), rows({
                                                          "111111411111",
                                                          "111114111111",
                                                          "111111114111",
                                                          "111411111111",
                                                          "111111111111",
                                                      }));
    render(4); // left eye: 25 - left offset; right eye: 23 - right offset
    EXPECT_EQ(picture(left_eye_bitmap, 18, 0, 12, 5), rows({
                                                          "111111141111",
                                                          "111111411111",
                                                          "111111111411",
                                                          "111141111111",
                                                          "111111111111",
                                                      }));
    EXPECT_EQ(picture(right_eye_bitmap, 18, 0, 12, 5), rows({
                                                           "111411111111",
                                                           "111114111111",
                                                           "111111411111",
                                                           "111111114111",
                                                           "111111111111",
                                                       }));
}

TEST_F(Renderer, AffineWorldShiftsLinesByOffsetsTruncatedTowardZero) {
    put_marker_char(8);
    put_cell(0, 0, 0, 8);
    const int param = 0x3000;
    const int offsets[] = {-12, 12, -1, -8, 7, 15}; // whole pixels -1, 1, 0, -1, 0, 1
    for (int y = 0; y < 6; y++) {
        put_param(param, 16, y, 0, offsets[y]);
        for (int k = 1; k < 8; k++)
            put_param(param, 16, y, k, 0x7FF0); // never read
    }
    put_world(31, {.bgm = AFFINE, .gx = 20, .gp = 3, .mp = 5, .w = 16, .h = 6, .param = param});
    end_worlds_at(30);
    const std::string expected = rows({
        "11111411",
        "11141111",
        "11114111",
        "11111411",
        "11114111",
        "11141111",
        "11111111",
    });
    render(0);
    EXPECT_EQ(picture(left_eye_bitmap, 20, 0, 8, 7), expected);
    render(3); // GP moves the left eye 3 left and the right eye 3 right; MP plays no part
    EXPECT_EQ(picture(left_eye_bitmap, 17, 0, 8, 7), expected);
    EXPECT_EQ(picture(right_eye_bitmap, 23, 0, 8, 7), expected);
}

// Segments 14 and 15 have no bitmap: those parts of a map show nothing.
TEST_F(Renderer, MapSegmentsPastTheLastOneShowNothing) {
    put_solid_char(2, 3);
    fill_segment(13, 2);
    struct Case {
        World world;
        int drawn;
    } cases[] = {
        {{.base = 13, .scx = 1, .mx = 0}, 1},
        {{.base = 13, .scx = 1, .mx = 512}, 0},
        {{.base = 13, .scy = 1, .my = 512}, 0},
        {{.base = 15, .scx = 3, .scy = 3}, 0},
        {{.bgm = HBIAS, .base = 14}, 0},
        {{.bgm = AFFINE, .base = 13, .scy = 1, .my = 512}, 0},
        {{.bgm = AFFINE, .base = 13, .scy = 1, .my = 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "base " << c.world.base << " mx " << c.world.mx << " my " << c.world.my);
        put_world(31, c.world);
        end_worlds_at(30);
        render(3);
        EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), c.drawn ? 4 : BG);
    }
}

// Tables addressed past the end of video memory read as offset 0.
TEST_F(Renderer, ParameterTablesPastVideoMemoryReadAsZero) {
    put_marker_char(8);
    put_cell(0, 0, 0, 8);
    poke(0x3FFFE, 2); // the last halfword: left offset of line 0 at PARAM_BASE 0xFFFF
    put_world(31, {.bgm = HBIAS, .gx = 20, .w = 16, .h = 3, .param = 0xFFFF});
    poke(0x3FFF0, static_cast<uint16_t>(-16)); // line 0 of an affine table at 0xFFF8
    put_world(30, {.bgm = AFFINE, .gx = 20, .gy = 4, .w = 16, .h = 3, .param = 0xFFF8});
    end_worlds_at(29);
    render(3);
    EXPECT_EQ(
        picture(left_eye_bitmap, 20, 0, 8, 7),
        rows({"11411111", "11114111", "11114111", "11111111", "11111141", "11114111", "11114111"}));
    EXPECT_EQ(picture(right_eye_bitmap, 20, 0, 8, 3), rows({"11114111", "11114111", "11114111"}));
}

// ---- Object worlds ----

// Objects 0-9 in a row, ten pixels apart; which of them show in screen row 0.
void put_object_row(int chr) {
    for (int i = 0; i < 10; i++)
        put_object(i, {.x = 10 * i, .y = 0, .chr = chr});
}
std::string objects_shown(BITMAP* b, int colour) {
    std::string shown;
    for (int i = 0; i < 10; i++)
        shown += colour_at(b, 10 * i + 3, 3) == colour ? '1' : '0';
    return shown;
}

TEST_F(Renderer, ObjectGroupRangesFollowTheSptRules) {
    put_solid_char(1, 1);
    put_object_row(1);
    struct Case {
        int group;
        uint16_t spt[4];
        const char* shown; // objects 0-9
    } cases[] = {
        {0, {3, 0, 0, 0}, "1111000000"},
        {1, {2, 5, 0, 0}, "0011110000"},           // ascending: SPT0 itself belongs to group 1 too
        {1, {5, 2, 0, 0}, "1110000000"},           // SPT1 < SPT0: from SPT1 down to 0
        {2, {0, 4, 4, 0}, "0000100000"},           // equal bounds: that one object
        {3, {0, 0, 0x0402, 0xFC06}, "0011111000"}, // only bits 9-0 count
    };
    WorldAttributes worlds[WORLD_COUNT] = {};
    put_world(5, {.bgm = OBJECTS});
    decode_world(5, worlds);
    live_palettes = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group);
        memcpy(machine.vip_regs.SPT, c.spt, sizeof c.spt);
        obj_group = c.group;
        clear_to_color(left_eye_bitmap, BG);
        draw_world(5, worlds, surface_of(left_eye_bitmap), 0);
        EXPECT_EQ(objects_shown(left_eye_bitmap, 2), c.shown);
        EXPECT_EQ(obj_group, c.group == 0 ? 3 : c.group - 1);
    }
}

// Object worlds take groups 3, 2, 1, 0, 3: an opaque world drawn just before the k-th object
// world hides all earlier ones, leaving only that world's group in sight.
TEST_F(Renderer, FiveObjectWorldsUseGroups3210Then3) {
    put_solid_char(1, 1);
    put_solid_char(2, 3);
    fill_segment(0, 2);
    for (int i = 0; i < 8; i++)
        put_object(i, {.x = 10 * i, .y = 0, .chr = 1});
    const uint16_t spt[4] = {1, 3, 5, 7};
    memcpy(machine.vip_regs.SPT, spt, sizeof spt);
    const char* group_objects[4] = {"1100000000", "0111000000", "0001110000", "0000011100"};
    const int expected_group[5] = {3, 2, 1, 0, 3};
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(testing::Message() << "object world " << k);
        int n = 31;
        for (int j = 0; j < k; j++)
            put_world(n--, {.bgm = OBJECTS});
        if (k > 0) put_world(n--, {.w = 100, .h = 8});
        put_world(n--, {.bgm = OBJECTS});
        end_worlds_at(n);
        for (int mode : {0, 2}) {
            render(mode);
            EXPECT_EQ(objects_shown(left_eye_bitmap, 2), group_objects[expected_group[k]]);
            if (mode) {
                EXPECT_EQ(objects_shown(right_eye_bitmap, 2), group_objects[expected_group[k]]);
            }
        }
    }
}

TEST_F(Renderer, ObjectWorldWithLonClearDoesNotStepTheGroup) {
    put_solid_char(1, 1);
    put_object_row(1);
    const uint16_t spt[4] = {0, 1, 4, 7};
    memcpy(machine.vip_regs.SPT, spt, sizeof spt);
    put_world(31, {.lon = 0, .ron = 1, .bgm = OBJECTS});
    put_world(30, {.lon = 1, .ron = 1, .bgm = OBJECTS});
    end_worlds_at(29);
    render(0);
    EXPECT_EQ(objects_shown(left_eye_bitmap, 2), "0000111100") << "group 3";
    // The left eye skips world 31 but the right eye steps the group past it, so the left eye
    // draws world 30 with group 2.
    render(3);
    EXPECT_EQ(objects_shown(left_eye_bitmap, 2), "0111100000");
    EXPECT_EQ(objects_shown(right_eye_bitmap, 2), "0111111100");
}

TEST_F(Renderer, ObjectsAtTheEdgesOfTheEyeBitmap) {
    put_char(3, {"11222223", "11222223"});
    machine.vip_regs.JPLT[2] = REVERSED_PLT;
    machine.vip_regs.SPT[3] = 2;
    put_object(0, {.x = -8, .y = 0, .chr = 3});
    put_object(1, {.x = 384, .y = 0, .chr = 3});
    put_object(2, {.x = 100, .y = 0, .chr = 3, .pal = 2, .hflip = 1, .vflip = 1});
    put_world(31, {.bgm = OBJECTS});
    end_worlds_at(30);
    render();
    // JX = -8: its column 7 lands in bitmap column 6, left of the visible screen.
    EXPECT_EQ(picture(left_eye_bitmap, -7, 0, 9, 1), "233333411");
    // JX = 384: inside the bitmap, right of the presented 384 columns.
    EXPECT_EQ(picture(left_eye_bitmap, 382, 0, 11, 1), "11223333341");
    // Both flips and JPLT2 (1 -> 4, 2 -> 3, 3 -> 2).
    EXPECT_EQ(picture(left_eye_bitmap, 99, 5, 10, 3),
              rows({"1111111111", "1233333441", "1233333441"}));
}

TEST_F(Renderer, ObjectParallaxPerEye) {
    put_solid_char(1, 2);
    machine.vip_regs.SPT[3] = 0;
    put_object(0, {.x = 50, .y = 10, .p = -3, .chr = 1});
    put_world(31, {.bgm = OBJECTS});
    end_worlds_at(30);
    render(0);
    EXPECT_EQ(find_in_row(left_eye_bitmap, 10, 3), 50);
    render(3);
    EXPECT_EQ(find_in_row(left_eye_bitmap, 10, 3), 53);  // JX - JP
    EXPECT_EQ(find_in_row(right_eye_bitmap, 10, 3), 47); // JX + JP
    render(3, 1);
    EXPECT_EQ(find_in_row(left_eye_bitmap, 10, 3), 47);
    EXPECT_EQ(find_in_row(right_eye_bitmap, 10, 3), 53);
    put_object(0, {.x = 50, .y = 10, .p = -3, .lon = 0, .ron = 1, .chr = 1});
    obj_dirty = 1;
    render(3);
    EXPECT_EQ(find_in_row(left_eye_bitmap, 10, 3), -1);
    EXPECT_EQ(find_in_row(right_eye_bitmap, 10, 3), 47);
}

// ---- Frame buffers ----

TEST_F(Renderer, FrameBufferPixelsOverlayTheWorldsAndAreConsumed) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    put_world(31, {.w = 384, .h = 224});
    end_worlds_at(30);
    poke(0x0000, 0x0003);            // column 0, row 0: value 3
    poke(0x0000 + 2, 0x0004);        // column 0, row 9: value 1
    poke(383 * 64 + 31 * 2, 0x8000); // column 383, row 255: value 2
    machine.framebuf_dirty = 1;
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 3, 2), rows({"344", "444"}));
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 9), 1) << "the value is the colour, black";
    EXPECT_EQ(colour_at(left_eye_bitmap, 383, 255), 2);
    EXPECT_EQ(machine.framebuf_dirty, 0);
    for (uint32_t a = 0; a < 0x6000; a += 2)
        ASSERT_EQ(peek(a), 0) << a;

    // Not dirty: no overlay, and the buffer keeps what the game wrote.
    poke(0x0000, 0x0003);
    render();
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), 4) << "the world's pixel";
    EXPECT_EQ(peek(0x0000), 0x0003);
}

TEST_F(Renderer, FrameBufferChoiceFollowsModeAndIndexNotFlip) {
    struct Case {
        int mode, index, flip;
        const char* left; // frame buffers shown, by marked column 0-3
        const char* right;
    } cases[] = {
        {0, 0, 0, "1000", "----"}, {0, 1, 0, "0100", "----"}, {3, 0, 0, "1000", "0010"},
        {3, 1, 0, "0100", "0001"}, {3, 1, 1, "0100", "0001"}, {5, 0, 1, "1000", "0010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " index " << c.index);
        for (int f = 0; f < 4; f++)
            poke(f * 0x8000 + f * 64, 0x0003); // buffer f marks column f
        machine.framebuf_dirty = 1;
        end_worlds_at(31);
        render(c.mode, c.flip, c.index);
        std::string left, right;
        for (int f = 0; f < 4; f++) {
            left += colour_at(left_eye_bitmap, f, 0) == 3 ? '1' : '0';
            right += colour_at(right_eye_bitmap, f, 0) == 3 ? '1' : '0';
        }
        EXPECT_EQ(left, c.left);
        if (c.mode) {
            EXPECT_EQ(right, c.right);
        }
        for (int f = 0; f < 4; f++)
            poke(f * 0x8000 + f * 64, 0);
    }
}

// ---- Colour tables and caches ----

TEST_F(Renderer, ViewersOutsideAFrameDrawEveryPixelValueOpaque) {
    put_corner_char(1);
    put_cell(0, 0, 0, 1);
    machine.vip_regs.GPLT[0] = REVERSED_PLT;
    put_world(7, {.w = 8, .h = 1});
    WorldAttributes worlds[WORLD_COUNT] = {};
    decode_world(7, worlds);
    clear_to_color(left_eye_bitmap, 9);
    draw_world(7, worlds, surface_of(left_eye_bitmap), 0);
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 9, 1), "234111119");
    EXPECT_EQ(bg_palette_dirty, 1) << "the live tables are still to be built";

    // A frame after invalidate_video_caches draws through GPLT again.
    end_worlds_at(6);
    for (int n = 31; n > 7; n--)
        put_world(n, {.lon = 0, .ron = 0});
    invalidate_video_caches();
    brightness_dirty = 0;
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 9, 1), "432111111");
    EXPECT_EQ(bg_palette_dirty, 0);
}

TEST_F(Renderer, SegmentsAreRedrawnOnlyWhenDirty) {
    put_solid_char(1, 1);
    put_solid_char(2, 3);
    put_cell(0, 0, 0, 1);
    put_cell(5, 0, 0, 1);
    put_world(31, {.scx = 1, .w = 8, .h = 8});            // segments 0 and 1
    put_world(30, {.base = 5, .gy = 20, .w = 8, .h = 8}); // segment 5
    end_worlds_at(29);
    int before = segment_redraws;
    render(3);
    EXPECT_EQ(segment_redraws - before, 3) << "once per frame, not once per eye";

    before = segment_redraws;
    render(3);
    render(0);
    EXPECT_EQ(segment_redraws - before, 0) << "a frame that changes nothing redraws nothing";

    // A store the bus flags: only that segment; a store into an unused segment: nothing yet.
    mem_write_hword(BG_MAP_BASE, 2);
    mem_write_hword(BG_MAP_BASE + 9 * BG_SEGMENT_BYTES, 2);
    before = segment_redraws;
    render(3);
    EXPECT_EQ(segment_redraws - before, 1);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), 4);
    EXPECT_NE(bgmap_dirty[9], 0);

    // A store the renderer is not told about is not seen: the cache is trusted.
    poke(BG_MAP_BASE, 1);
    render(3);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 0), 4);

    // A character store makes stale only the segments drawn with that character. Character 2
    // lies in segment 0's cache alone: redrawn, the unflagged cell shows at last.
    mem_write_hword(CHR_SEGMENT_BASE[0] + 16 * 2, 0xAAAA);
    EXPECT_NE(bgmap_dirty[0], 0);
    EXPECT_EQ(bgmap_dirty[1], 0);
    EXPECT_EQ(bgmap_dirty[5], 0);
    before = segment_redraws;
    render(3);
    EXPECT_EQ(segment_redraws - before, 1);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 1), 2) << "the unflagged cell shows at last";

    // Character 1 now lies in segments 0 and 5; segment 1 holds character 0 alone.
    mem_write_hword(CHR_SEGMENT_BASE[0] + 16 * 1, 0xFFFF);
    EXPECT_EQ(bgmap_dirty[1], 0);
    before = segment_redraws;
    render(3);
    EXPECT_EQ(segment_redraws - before, 2);
    EXPECT_EQ(colour_at(left_eye_bitmap, 0, 20), 4) << "character 1, row 0 now all 3";

    // Through the character mirror the same; segments never drawn count as using everything.
    invalidate_video_caches();
    render(3);
    mem_write_byte(0x00078000 + 16 * 1, 0);
    EXPECT_EQ((bgmap_dirty[0] != 0) + (bgmap_dirty[1] != 0) + (bgmap_dirty[5] != 0), 2);
    EXPECT_NE(bgmap_dirty[2], 0);
}

// Stores one after another into one character mark its segments once; a redraw between two of
// them, or a cell that comes to show the character, makes the next store mark them again. A
// segment none of whose cells shows it any more is not marked.
TEST_F(Renderer, StoresIntoOneCharacterMarkItsSegmentsAgainAfterARedraw) {
    put_solid_char(1, 1);
    put_cell(0, 0, 0, 1);
    put_world(31, {.w = 16, .h = 8});
    end_worlds_at(30);
    render(3);
    struct Step {
        uint32_t byte; // of character 1 (0-15), or 16 and up: cell 1 of segment 0 takes it
        int value;     // stored
        bool render;   // a frame drawn after the store
        int x, y;      // where the store shows
        int colour;
    };
    const Step steps[] = {
        {0, 0xFF, true, 0, 0, 4}, {1, 0xAA, true, 4, 0, 3},   {2, 0x55, false, 0, 1, 2},
        {3, 0xFF, true, 4, 1, 4}, {16, 1, true, 8, 0, 4},     {4, 0xAA, true, 8, 2, 3},
        {4, 0x55, true, 0, 2, 2}, {15, 0xAA, true, 12, 7, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.byte);
        if (step.byte < 16)
            mem_write_byte(CHR_SEGMENT_BASE[0] + 16 * 1 + step.byte,
                           static_cast<uint8_t>(step.value));
        else
            mem_write_hword(BG_MAP_BASE + 2, static_cast<uint16_t>(step.value));
        if (step.render) {
            render(3);
            EXPECT_EQ(colour_at(left_eye_bitmap, step.x, step.y), step.colour);
        }
    }

    // Cells that stop showing the character: while one still does, a store marks the segment;
    // once none does, not.
    mem_write_hword(BG_MAP_BASE, 2);
    render(3);
    mem_write_byte(CHR_SEGMENT_BASE[0] + 16 * 1 + 5, 0x12);
    EXPECT_NE(bgmap_dirty[0], 0);
    mem_write_hword(BG_MAP_BASE + 2, 2);
    render(3);
    mem_write_byte(CHR_SEGMENT_BASE[0] + 16 * 1 + 6, 0x34);
    EXPECT_EQ(bgmap_dirty[0], 0);
}

TEST_F(Renderer, ForgottenCachesAreRedrawnWholeAndNamedCharactersAlone) {
    put_solid_char(2, 3);
    put_solid_char(3, 3);
    fill_segment(0, 2);
    put_cell(0, 1, 0, 3); // cell 1 of segment 0: character 3
    put_world(31, {.w = 384, .h = 224});
    end_worlds_at(30);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 9, 1), "444444444");

    // Characters changed where the bus did not see them, then every cache forgotten: the
    // segment is drawn again whole.
    for (int r = 0; r < 8; r++)
        poke(CHR_SEGMENT_BASE[0] + 16 * 2 + 2 * r, 0x5555);
    invalidate_video_caches();
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 9, 1), "222222224");

    // A store through the bus into character 3 redraws its cell; character 2, changed unseen
    // once more, keeps its cells as drawn.
    for (int r = 0; r < 8; r++)
        poke(CHR_SEGMENT_BASE[0] + 16 * 2 + 2 * r, 0xAAAA);
    mem_write_hword(CHR_SEGMENT_BASE[0] + 16 * 3, 0x5555);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 17, 1), "22222222222222222");
}

TEST_F(Renderer, NewVideoBitmapsAreDrawnAfresh) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    put_world(31, {.w = 384, .h = 224});
    end_worlds_at(30);
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 3, 1), "444");
    // As a new screen mode does: the segment caches start empty and must be drawn again.
    destroy_video_bitmaps();
    ASSERT_TRUE(create_video_bitmaps());
    render();
    EXPECT_EQ(picture(left_eye_bitmap, 0, 0, 3, 1), "444");
}

TEST_F(Renderer, ObjectTableAndPalettesAreDecodedOnlyWhenDirty) {
    put_solid_char(1, 1);
    machine.vip_regs.SPT[3] = 0;
    put_object(0, {.x = 10, .y = 0, .chr = 1});
    put_world(31, {.bgm = OBJECTS});
    end_worlds_at(30);
    render();
    EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 2), 10);

    put_object(0, {.x = 30, .y = 0, .chr = 1});
    machine.vip_regs.JPLT[0] = REVERSED_PLT;
    render();
    EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 2), 10) << "stale until obj_dirty";

    obj_dirty = 1;
    render();
    EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 2), 30) << "moved, palette still the old one";
    obj_palette_dirty = 1;
    render();
    EXPECT_EQ(find_in_row(left_eye_bitmap, 0, 4), 30);
    EXPECT_EQ(obj_palette_dirty, 0);
}

// ---- Any video memory at all ----

// Random video memory and registers in every mode and eye: the renderer must stay inside its
// buffers (checked by the sanitizer build) and leave only colours 1-4 in the eye bitmaps.
TEST_F(Renderer, SurvivesRandomVideoMemoryInEveryModeAndEye) {
    std::mt19937 rng(20240617);
    auto fill_random = [&](uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++)
            p[i] = static_cast<uint8_t>(rng());
    };
    int frames = 0;
    for (int mode = 0; mode < 6; mode++) {
        for (int flip = 0; flip < 2; flip++) {
            for (int frame = 0; frame < 25; frame++, frames++) {
                if (frame % 5 == 0) fill_random(vram.buffer, VRAM_SIZE);
                fill_random(vram.buffer + WORLD_TABLE_BASE, 32 * 32);
                // A random End would stop most walks after a world or two: keep one at most.
                for (int n = 0; n < WORLD_COUNT; n++)
                    vram.buffer[WORLD_TABLE_BASE + 32 * n] &= ~0x40;
                if (const int n = static_cast<int>(rng() % 40); n < WORLD_COUNT)
                    vram.buffer[WORLD_TABLE_BASE + 32 * n] |= 0x40;
                fill_random(reinterpret_cast<uint8_t*>(&machine.vip_regs), sizeof machine.vip_regs);
                for (int& flag : bgmap_dirty)
                    flag = rng() & 1;
                machine.framebuf_dirty = rng() & 1;
                obj_dirty = rng() & 1;
                bg_palette_dirty = obj_palette_dirty = rng() & 1;
                brightness_dirty = rng() & 1;
                render(mode, flip, rng() & 1);
                ASSERT_EQ(machine.framebuf_dirty, 0);
                for (BITMAP* eye : {left_eye_bitmap, right_eye_bitmap}) {
                    if (eye == right_eye_bitmap && mode == 0) continue;
                    for (int y = 0; y < EYE_SURFACE_SIZE; y++)
                        for (int x = 0; x < EYE_SURFACE_SIZE; x++)
                            ASSERT_TRUE(eye->line[y][x] >= 1 && eye->line[y][x] <= 4)
                                << "mode " << mode << " frame " << frame << " at " << x << "," << y
                                << " colour " << int(eye->line[y][x]);
                }
            }
        }
    }
    // The primitives called directly, as the viewers do, with any arguments.
    WorldAttributes worlds[WORLD_COUNT] = {};
    live_palettes = 0;
    for (int i = 0; i < 300; i++) {
        const int n = static_cast<int>(rng() % 64) - 16;
        decode_world(n, worlds);
        draw_world(n, worlds, surface_of(left_eye_bitmap), static_cast<int>(rng() % 3));
        blit_world_window(worlds[n & 31], surface_of(right_eye_bitmap), static_cast<int16_t>(rng()),
                          static_cast<int16_t>(rng()), static_cast<int16_t>(rng()),
                          static_cast<int16_t>(rng()), rng() & 0xFFFF, rng() & 0xFFFF);
        overlay_frame_buffer(static_cast<int>(rng()), surface_of(left_eye_bitmap));
    }
    EXPECT_EQ(frames, 300);
}

// The segment caches are redrawn only when a store through the bus makes them stale. Over many
// frames of random stores (characters, through the mirror too, map cells, worlds, GPLT, and
// stores of what memory already holds), the frames drawn from the caches must be those drawn
// with every cache rebuilt.
TEST_F(Renderer, CachedFramesEqualFramesDrawnAfresh) {
    std::mt19937 rng(7031);
    auto random_below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto store = [&](uint32_t address, uint32_t value) {
        switch (rng() % 3) {
        case 0: mem_write_byte(address, static_cast<uint8_t>(value)); break;
        case 1: mem_write_hword(address, static_cast<uint16_t>(value)); break;
        default: mem_write_word(address, value); break;
        }
    };
    auto random_worlds = [&] {
        for (int n = 31; n >= 0; n--) {
            const uint32_t e = WORLD_TABLE_BASE + 32 * n;
            const uint32_t bgm = random_below(8) == 0 ? uint32_t{OBJECTS} : random_below(3);
            const uint32_t head = 0xC000 | bgm << 12 | random_below(4) << 10 |
                                  random_below(4) << 8 | random_below(16);
            mem_write_hword(e, static_cast<uint16_t>(head));
            for (uint32_t field = 2; field <= 12; field += 2)
                mem_write_hword(e + field, static_cast<uint16_t>(random_below(1200) - 600));
            mem_write_hword(e + 14, static_cast<uint16_t>(random_below(384)));
            mem_write_hword(e + 16, static_cast<uint16_t>(random_below(224)));
            mem_write_hword(e + 18, static_cast<uint16_t>(random_below(0x1000)));
        }
        mem_write_hword(WORLD_TABLE_BASE + 32 * random_below(28), 0x0040);
    };
    auto eyes = [] {
        std::vector<uint8_t> pixels;
        for (BITMAP* eye : {left_eye_bitmap, right_eye_bitmap})
            for (int y = 0; y < EYE_SURFACE_SIZE; y++)
                pixels.insert(pixels.end(), eye->line[y], eye->line[y] + EYE_SURFACE_SIZE);
        return pixels;
    };

    // Characters 0-63 and a few map cells to start from, then the random frames.
    for (uint32_t i = 0; i < 0x8000; i += 4) {
        const uint32_t character = random_below(64);
        mem_write_word(CHR_SEGMENT_BASE[i >> 13] + (i & 0x1FFF), rng() & (character ? ~0u : 0));
    }
    for (uint32_t cell = 0; cell < 14 * 4096; cell++)
        mem_write_hword(BG_MAP_BASE + 2 * cell, static_cast<uint16_t>(rng() & 0xF03F));
    random_worlds();
    int compared = 0, redrawn_by_need = 0;
    for (int frame = 0; frame < 240; frame++) {
        for (int i = 0; i < 40; i++) {
            const uint32_t offset = random_below(0x2000);
            const uint32_t address = random_below(5) == 0
                                         ? 0x00078000 + random_below(4) * 0x2000 + offset
                                         : CHR_SEGMENT_BASE[random_below(4)] + offset;
            store(address, static_cast<uint32_t>(rng()));
        }
        for (int i = 0; i < 10; i++)
            store(BG_MAP_BASE + random_below(14 * 0x2000), rng() & 0xF03FF03F);
        for (int i = 0; i < 30; i++) { // stores of what is there already
            const uint32_t address =
                (random_below(2) ? BG_MAP_BASE + random_below(14 * 0x2000)
                                 : CHR_SEGMENT_BASE[random_below(4)] + random_below(0x2000)) &
                ~1u;
            mem_write_hword(address, mem_read_hword(address));
        }
        if (frame % 16 == 0) random_worlds();
        if (frame % 50 == 0) mem_write_hword(0x0005F862, static_cast<uint16_t>(rng()));

        const int mode = frame % 3 == 0 ? 0 : 3;
        const int before = segment_redraws;
        render(mode, frame & 1);
        const int cached_redraws = segment_redraws - before;
        if (frame % 4 != 3) continue; // the caches also live through frames not compared
        const std::vector<uint8_t> cached = eyes();
        invalidate_video_caches();
        brightness_dirty = 0;
        const int fresh_before = segment_redraws;
        render(mode, frame & 1);
        redrawn_by_need += segment_redraws - fresh_before > cached_redraws;
        ASSERT_TRUE(eyes() == cached) << "frame " << frame;
        compared++;
    }
    EXPECT_EQ(compared, 60);
    EXPECT_GT(redrawn_by_need, 0) << "some frames must have kept caches the old rule redrew";
}

} // namespace

namespace {

TEST_F(Renderer, DecodeCharacterShowsPixelValuesPlusOneWithoutFlips) {
    uint8_t bytes[16] = {};
    bytes[0] = 0xE4;  // row 0: pixels 0, 1, 2, 3
    bytes[15] = 0xC0; // row 7: pixel 7 is 3
    BITMAP* b = create_bitmap(8, 8);
    clear_to_color(b, 9);
    decode_character(bytes, surface_of(b));
    std::string top, bottom;
    for (int x = 0; x < 8; x++) {
        top += static_cast<char>('0' + getpixel(b, x, 0));
        bottom += static_cast<char>('0' + getpixel(b, x, 7));
    }
    destroy_bitmap(b);
    EXPECT_EQ(top, "12341111");
    EXPECT_EQ(bottom, "11111114");
}

// ---- Surfaces a front end installs ----

// The eye pictures as the renderer's installed surfaces hold them; the right eye only in stereo.
std::vector<uint8_t> eye_pixels(int stereo) {
    std::vector<uint8_t> pixels;
    const RendererSurfaces& s = renderer_surfaces();
    for (const Surface* eye : {&s.left_eye, &s.right_eye}) {
        if (eye == &s.right_eye && !stereo) break;
        for (int y = 0; y < EYE_SURFACE_SIZE; y++)
            pixels.insert(pixels.end(), eye->row(y), eye->row(y) + EYE_SURFACE_SIZE);
    }
    return pixels;
}

// A front end without a window draws into plain memory of its own: the pictures are those drawn
// into the display's bitmaps, with rows a segment wide (the caches' fast path) or wider.
TEST_F(Renderer, PlainMemorySurfacesShowWhatTheBitmapsShow) {
    std::mt19937 rng(384);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    for (uint32_t chr : CHR_SEGMENT_BASE)
        for (uint32_t a = 0; a < 0x2000; a++)
            vram.buffer[chr + a] = static_cast<uint8_t>(rng());
    for (uint32_t cell = 0; cell < 14 * 4096; cell++)
        poke(BG_MAP_BASE + 2 * cell, static_cast<uint16_t>(rng() & 0xF7FF));
    for (int i = 0; i < OBJECT_COUNT; i++)
        put_object(i, {.x = below(400) - 8,
                       .y = below(240) - 8,
                       .p = below(5) - 2,
                       .chr = below(2048),
                       .pal = below(4),
                       .hflip = below(2),
                       .vflip = below(2)});
    machine.vip_regs.SPT[3] = OBJECT_COUNT - 1;
    put_world(31, {.mx = 100, .my = 30, .w = 384, .h = 224});
    put_world(30, {.bgm = HBIAS,
                   .base = 2,
                   .scx = 1,
                   .gx = 20,
                   .gp = 3,
                   .gy = 10,
                   .mp = -2,
                   .w = 300,
                   .h = 150,
                   .param = 0x1000});
    put_world(29,
              {.bgm = AFFINE, .base = 5, .gx = -5, .gy = 100, .w = 200, .h = 120, .param = 0x2000});
    put_world(28, {.bgm = OBJECTS});
    end_worlds_at(27);
    // The overlay consumes the frame buffers: each frame gets the same ones afresh.
    auto frame = [&](int stereo) {
        std::mt19937 fb_rng(224);
        for (uint32_t a = 0; a < 0x20000; a += 0x8000)
            for (uint32_t k = 0; k < 64; k++)
                poke((a + static_cast<uint32_t>(fb_rng() % 0x6000)) & ~1u,
                     static_cast<uint16_t>(fb_rng()));
        machine.framebuf_dirty = 1;
        invalidate_video_caches();
        brightness_dirty = 0;
        render(stereo ? 3 : 0, 0, 1);
        return eye_pixels(stereo);
    };
    const std::vector<uint8_t> single = frame(0), stereo = frame(1);
    std::vector<int> colours(256);
    for (uint8_t p : stereo)
        colours[p]++;
    ASSERT_TRUE(colours[1] && colours[2] && colours[3] && colours[4]) << "a busy picture";

    const RendererSurfaces bitmaps = renderer_surfaces();
    RendererMemory memory;
    renderer_set_surfaces(allocate_renderer_memory(memory));
    EXPECT_EQ(renderer_surfaces().segments[0].pitch, SEGMENT_SURFACE_SIZE);
    EXPECT_TRUE(frame(0) == single) << "rows a segment wide";
    EXPECT_TRUE(frame(1) == stereo) << "rows a segment wide";

    // Every picture a part of one wide block, its rows 600 pixels apart.
    SurfaceBuffer block(600, 2 * EYE_SURFACE_SIZE + BG_SEGMENT_COUNT * SEGMENT_SURFACE_SIZE);
    RendererSurfaces spaced;
    spaced.left_eye = sub_surface(block.surface, 40, 0, EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    spaced.right_eye =
        sub_surface(block.surface, 80, EYE_SURFACE_SIZE, EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    for (int s = 0; s < BG_SEGMENT_COUNT; s++)
        spaced.segments[s] =
            sub_surface(block.surface, 88 - s, 2 * EYE_SURFACE_SIZE + s * SEGMENT_SURFACE_SIZE,
                        SEGMENT_SURFACE_SIZE, SEGMENT_SURFACE_SIZE);
    renderer_set_surfaces(spaced);
    EXPECT_TRUE(frame(0) == single) << "rows 600 apart";
    EXPECT_TRUE(frame(1) == stereo) << "rows 600 apart";
    renderer_set_surfaces(bitmaps);
}

// The frame buffers' layout, one pixel at a time: pixel (x, y) is bits 2 (y % 8) of halfword
// y / 8 of column x, its value the colour less 1.
uint32_t plain_pixel_bits(const uint8_t* buffer, int x, int y) {
    uint16_t halfword;
    memcpy(&halfword, buffer + x * 64 + 2 * (y / 8), sizeof halfword);
    return halfword >> (2 * (y % 8)) & 3;
}

// Stores and loads of every buffer, on pictures of several kinds and on surfaces whose rows are
// longer than the picture, give what the plain layout says, and touch nothing beside it: not the
// columns' last 8 bytes, not the surface's margins.
TEST_F(Renderer, FrameBuffersStoreAndLoadEveryPixelAsThePlainLayoutSays) {
    constexpr int WIDTH = 384, HEIGHT = 224, PITCH = EYE_SURFACE_SIZE + 13;
    constexpr uint8_t UNTOUCHED = 0xA5;
    SurfaceBuffer from(PITCH, EYE_SURFACE_SIZE), into(PITCH, EYE_SURFACE_SIZE);
    std::mt19937 rng(5);
    using Pattern = int (*)(std::mt19937&, int, int);
    const Pattern patterns[] = {
        [](std::mt19937& r, int, int) { return static_cast<int>(r() % 4); },
        [](std::mt19937&, int x, int y) { return (x + 3 * y) % 4; },
        [](std::mt19937&, int x, int y) { return (x / 8 + y / 8) % 2 * 3; },
        [](std::mt19937&, int, int) { return 0; },
        [](std::mt19937&, int, int) { return 3; },
    };
    for (int buffer = 0; buffer < 4; buffer++) {
        for (const Pattern& value : patterns) {
            SCOPED_TRACE("buffer " + std::to_string(buffer));
            uint8_t* stored = vram.buffer + buffer * 0x8000;
            std::vector<uint8_t> before(0x6000);
            for (uint8_t& b : before)
                b = static_cast<uint8_t>(rng());
            memcpy(stored, before.data(), before.size());
            memset(from.memory.data(), UNTOUCHED, from.memory.size());
            for (int y = 0; y < HEIGHT; y++)
                for (int x = 0; x < WIDTH; x++)
                    from.surface.row(y + eye_margin)[x + eye_margin] =
                        static_cast<uint8_t>(value(rng, x, y) + 1);
            store_frame_buffer(from.surface, buffer);
            int wrong = 0;
            for (int y = 0; y < HEIGHT; y++)
                for (int x = 0; x < WIDTH; x++)
                    wrong += plain_pixel_bits(stored, x, y) !=
                             uint32_t(from.surface.row(y + eye_margin)[x + eye_margin] - 1);
            EXPECT_EQ(wrong, 0) << "pixels stored wrong";
            for (int x = 0; x < WIDTH; x++)
                EXPECT_EQ(memcmp(stored + x * 64 + 56, before.data() + x * 64 + 56, 8), 0)
                    << "column " << x << " past its 28 halfwords";

            // Other bytes in the buffer, loaded into another surface.
            for (int i = 0; i < 0x6000; i++)
                stored[i] = static_cast<uint8_t>(rng());
            memset(into.memory.data(), UNTOUCHED, into.memory.size());
            load_frame_buffer(buffer, into.surface);
            wrong = 0;
            int outside = 0;
            for (int y = 0; y < EYE_SURFACE_SIZE; y++) {
                for (int x = 0; x < PITCH; x++) {
                    const int px = x - eye_margin, py = y - eye_margin;
                    const uint8_t got = into.surface.row(y)[x];
                    if (px >= 0 && px < WIDTH && py >= 0 && py < HEIGHT)
                        wrong += got != plain_pixel_bits(stored, px, py) + 1;
                    else
                        outside += got != UNTOUCHED;
                }
            }
            EXPECT_EQ(wrong, 0) << "pixels loaded wrong";
            EXPECT_EQ(outside, 0) << "pixels outside the picture written";
        }
    }
}

// A picture stored again into a buffer that holds it already is left out, unless the buffer was
// written since: by a store through the bus, or by an overlay that consumed it.
TEST_F(Renderer, APictureStoredAgainRestoresWhatWasWrittenOverItsBuffer) {
    SurfaceBuffer eye(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE),
        shown(EYE_SURFACE_SIZE, EYE_SURFACE_SIZE);
    std::mt19937 rng(11);
    for (int y = 0; y < 224; y++)
        for (int x = 0; x < 384; x++)
            eye.surface.row(y + eye_margin)[x + eye_margin] = static_cast<uint8_t>(rng() % 4 + 1);
    enum Write { BYTE_STORE, WORD_STORE, OVERLAY };
    for (int buffer = 0; buffer < 4; buffer++) {
        for (const Write write : {BYTE_STORE, WORD_STORE, OVERLAY}) {
            SCOPED_TRACE(std::to_string(buffer) + " " + std::to_string(write));
            store_frame_buffer(eye.surface, buffer);
            const uint8_t* stored = vram.buffer + buffer * 0x8000;
            const std::vector<uint8_t> picture(stored, stored + 0x6000);
            const uint32_t at = static_cast<uint32_t>(buffer) * 0x8000;
            switch (write) {
            case BYTE_STORE: mem_write_byte(at + 200 * 64 + 2 * 27, 0x5A); break;
            case WORD_STORE: mem_write_word(at + 3 * 64, 0); break;
            case OVERLAY: overlay_frame_buffer(buffer, shown.surface); break;
            }
            ASSERT_NE(memcmp(stored, picture.data(), picture.size()), 0);
            store_frame_buffer(eye.surface, buffer);
            EXPECT_EQ(memcmp(stored, picture.data(), picture.size()), 0);
        }
    }

    // One pixel changed, then back: each store leaves the picture it was given.
    store_frame_buffer(eye.surface, 1);
    const std::vector<uint8_t> picture(vram.buffer + 0x8000, vram.buffer + 0xE000);
    uint8_t& pixel = eye.surface.row(100 + eye_margin)[50 + eye_margin];
    const uint8_t was = pixel;
    pixel = static_cast<uint8_t>(was % 4 + 1);
    store_frame_buffer(eye.surface, 1);
    EXPECT_EQ(plain_pixel_bits(vram.buffer + 0x8000, 50, 100), uint32_t(pixel - 1));
    pixel = was;
    store_frame_buffer(eye.surface, 1);
    EXPECT_EQ(memcmp(vram.buffer + 0x8000, picture.data(), picture.size()), 0);
}

// Without surfaces nothing is drawn and nothing is stored, as before a display is set up.
TEST_F(Renderer, WithoutSurfacesNothingIsDrawn) {
    put_solid_char(2, 3);
    fill_segment(0, 2);
    put_world(31, {.w = 384, .h = 224});
    end_worlds_at(30);
    poke(0x0000, 0x0003);
    const RendererSurfaces bitmaps = renderer_surfaces();
    renderer_set_surfaces(RendererSurfaces{});
    machine.framebuf_dirty = 1;
    render(3);
    draw_into_frame_buffer_pair(1);
    clear_eye_pictures();
    load_frame_buffer(0, renderer_surfaces().left_eye);
    renderer_set_surfaces(bitmaps);
    EXPECT_EQ(segment_redraws, 0);
    EXPECT_EQ(peek(0x0000), 0x0003) << "no overlay consumed it";
    EXPECT_EQ(peek(0x8000), 0) << "pair 1 is not stored";
}

} // namespace
