// The viewers' drawing on real memory bitmaps, no display: object groups and BG map segments as
// the viewers draw them, the pictures they save, and robustness against any video memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "debug/world_printouts.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "tests/support/vram_builder.h"
#include "tests/support/window_program.h"
#include "video/display.h"
#include "video/picture_file.h"
#include "video/renderer.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

using namespace testing_support;

class ViewerDrawing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(create_memory_video()); }
    static void TearDownTestSuite() { destroy_memory_video(); }
    void SetUp() override {
        reset_machine(std::vector<uint8_t>(0x1000));
        live_palettes = 0;
        picture = create_bitmap(512, 512);
        ASSERT_NE(picture, nullptr);
        clear_to_color(picture, 0);
    }
    void TearDown() override { destroy_bitmap(picture); }

    // Objects 0-10, each character n + 1 (solid pixel value 1, 2 or 3) in its own 8-pixel
    // column of row 0, decoded into a table of the viewer's own.
    void put_numbered_objects() {
        for (int i = 0; i <= 10; i++) {
            put_solid_char(i + 1, 1 + i % 3);
            Object o;
            o.x = 8 * i;
            o.chr = i + 1;
            put_object(i, o);
        }
        for (int i = 0; i < OBJECT_COUNT; i++)
            decode_object(i, objects);
    }
    // The objects of 0-10 found in the picture, as a string of their numbers' letters.
    std::string drawn_objects() {
        std::string found;
        for (int i = 0; i <= 10; i++)
            if (getpixel(picture, 8 * i + eye_margin, eye_margin) != 0)
                found += static_cast<char>('a' + i);
        return found;
    }

    BITMAP* picture = nullptr;
    ObjectAttributes objects[OBJECT_COUNT];
};

TEST_F(ViewerDrawing, ObjectGroupsFollowTheSptOrders) {
    put_numbered_objects();
    struct Case {
        uint16_t spt0, spt1;
        int group;
        const char* drawn;
    } cases[] = {
        {3, 7, 1, "defgh"},        // 7 down to 3
        {3, 7, 0, "abcd"},         // 3 down to 0: object 3 is in both groups
        {10, 5, 1, "abcdef"},      // SPT1 below SPT0: 5 down to 0
        {10, 5, 0, "abcdefghijk"}, // 10 down to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "SPT0 " << c.spt0 << " SPT1 " << c.spt1 << " group " << c.group);
        machine.vip_regs.SPT[0] = c.spt0;
        machine.vip_regs.SPT[1] = c.spt1;
        clear_to_color(picture, 0);
        draw_object_group(objects, surface_of(picture), c.group);
        EXPECT_EQ(drawn_objects(), c.drawn);
    }
}

TEST_F(ViewerDrawing, ObjectsAreDrawnOpaqueLowerNumbersInFrontFromTheCorner) {
    put_char(1, {"12300000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                 "00000003"});
    put_solid_char(2, 2);
    Object corner;
    corner.x = -7;
    corner.y = -7;
    corner.chr = 1;
    put_object(0, corner);
    Object below; // covered by object 0 where they overlap
    below.x = -3;
    below.y = -3;
    below.chr = 2;
    put_object(1, below);
    Object hidden = below; // JLON clear: not drawn
    hidden.x = 100;
    hidden.lon = 0;
    put_object(2, hidden);
    for (int i = 0; i < OBJECT_COUNT; i++)
        decode_object(i, objects);
    machine.vip_regs.SPT[3] = 2;
    machine.vip_regs.SPT[2] = 0;
    draw_object_group(objects, surface_of(picture), 3);
    // Object 0 covers bitmap (0, 0)-(7, 7), every pixel value shown (0 as colour 1); object 1,
    // at (4, 4)-(11, 11), shows only outside it.
    EXPECT_EQ(bitmap_digits(picture, 0, 0, 12, 9), "234111110000\n"
                                                   "111111110000\n"
                                                   "111111110000\n"
                                                   "111111110000\n"
                                                   "111111113333\n"
                                                   "111111113333\n"
                                                   "111111113333\n"
                                                   "111111143333\n"
                                                   "000033333333");
    EXPECT_EQ(getpixel(picture, 107, 11), 0);
}

TEST_F(ViewerDrawing, BgSegmentCellsWithFlipsAndPalettesLeaveTheCacheAlone) {
    put_char(1, {"12300000", "10000000"});
    put_cell(3, 0, 0, 1);
    put_cell(3, 1, 0, 1, 0, 1, 0); // hflip
    put_cell(3, 2, 0, 1, 0, 0, 1); // vflip
    put_cell(3, 3, 0, 1, 2, 1, 1); // both, GPLT2
    put_cell(3, 63, 63, 1, 1);     // the last cell, GPLT1
    clear_to_color(bg_segment_bitmaps[3], 9);
    bgmap_dirty[3] = 1;

    // Outside a frame every palette is the identity: pixel value v is colour v + 1.
    draw_bg_segment(3, surface_of(picture));
    EXPECT_EQ(bitmap_digits(picture, 0, 0, 40, 2), "2341111111111432111111111111111111111111\n"
                                                   "2111111111111112111111111111111111111111");
    EXPECT_EQ(bitmap_digits(picture, 16, 6, 8, 2), "21111111\n23411111");
    EXPECT_EQ(bitmap_digits(picture, 24, 6, 8, 2), "11111112\n11111432");
    EXPECT_EQ(bitmap_digits(picture, 504, 504, 3, 1), "234");
    // Neither the cached segment nor its flag is touched.
    EXPECT_EQ(getpixel(bg_segment_bitmaps[3], 0, 0), 9);
    EXPECT_EQ(bgmap_dirty[3], 1);

    // In a frame the cells go through their GPLT, pixel value 0 transparent; and the segment
    // number is taken modulo 16.
    live_palettes = 1;
    machine.vip_regs.GPLT[0] = 0xE4;
    machine.vip_regs.GPLT[1] = 0x6C;
    machine.vip_regs.GPLT[2] = 0x54;
    bg_palette_dirty = 1;
    clear_to_color(picture, 7);
    draw_bg_segment(3 + 16, surface_of(picture));
    live_palettes = 0;
    EXPECT_EQ(bitmap_digits(picture, 0, 0, 8, 1), "23400000");
    EXPECT_EQ(bitmap_digits(picture, 24, 7, 8, 1), "00000222");
    EXPECT_EQ(bitmap_digits(picture, 504, 504, 3, 1), "432");
}

TEST_F(ViewerDrawing, AnyVideoMemoryAndRegistersStayInside) {
    std::mt19937 random(9);
    for (int round = 0; round < 4; round++) {
        for (uint32_t i = 0; i < VRAM_SIZE; i++)
            vram.buffer[i] = static_cast<uint8_t>(random());
        uint16_t* regs = reinterpret_cast<uint16_t*>(&machine.vip_regs);
        for (size_t i = 0; i < sizeof machine.vip_regs / 2; i++)
            regs[i] = static_cast<uint16_t>(random());
        for (int i = 0; i < OBJECT_COUNT; i++)
            decode_object(i, objects);
        for (int g = 0; g < 4; g++)
            draw_object_group(objects, surface_of(picture), g);
        for (int s = 0; s < 16; s++)
            draw_bg_segment(s, surface_of(picture));
        WorldAttributes worlds[WORLD_COUNT] = {};
        for (int n = 0; n < WORLD_COUNT; n++) {
            decode_world(n, worlds);
            draw_world(n, worlds, surface_of(picture), 0);
        }
        capture_log(10);
        print_world_list();
        print_affine_worlds();
        EXPECT_NE(log_text().find("\nBKCOL "), std::string::npos);
    }
}

TEST_F(ViewerDrawing, SavedPicturesAreWholeOrNotWritten) {
    TempDir dir;
    clear_to_color(picture, 3);
    putpixel(picture, 511, 0, 4);
    PALETTE palette;
    for (int i = 0; i < 256; i++)
        palette[i] = RGB{static_cast<unsigned char>(i & 63), 0, 0, 0};
    const std::string name = dir.file("world5.bmp");
    write_file(name, {'o', 'l', 'd'});
    ASSERT_EQ(save_picture(name.c_str(), picture, palette), 1);
    Picture pic = read_picture(dir, "world5.bmp", {{0, 0, 3}, {511, 0, 4}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.mode, "P");
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.height, 512);
    EXPECT_EQ(pic.pixels, (std::vector<int>{3, 4}));
    EXPECT_EQ(pic.palette[3 * 5], (5 << 2) | (5 >> 4));

    // A folder where the picture should go: nothing is written and nothing is left beside it.
    const std::string blocked = dir.file("chr1.bmp");
    ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
    EXPECT_EQ(save_picture(blocked.c_str(), picture, palette), 0);
    // A read-only picture stays as it was.
    const std::string kept = dir.file("obj1.bmp");
    write_file(kept, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
    if (access(kept.c_str(), W_OK) != 0) {
        EXPECT_EQ(save_picture(kept.c_str(), picture, palette), 0);
        EXPECT_EQ(read_file(kept), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    }
    std::string listing;
    run_command("ls -A '" + dir.path + "'", &listing);
    EXPECT_EQ(listing, "chr1.bmp\nobj1.bmp\nread_bmp.py\nworld5.bmp\n");
}

} // namespace
