// The video mode under the monitor in a real window: the graphics-mode menu on standard input,
// and the viewer menu, the display-mode menu and every viewer driven by keys typed into the
// library's own key buffer, their pictures read back from the screen and from the saved files.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "debug/memory_viewers.h"
#include "debug/video_menu.h"
#include "debug/viewer_screen.h"
#include "debug/vram_viewers.h"
#include "frame/log.h"
#include "frame/options.h"
#include "platform/console_keys.h"
#include "tests/support/test_machine.h"
#include "tests/support/vram_builder.h"
#include "tests/support/window_program.h"
#include "tests/support/x11_helpers.h"
#include "video/display.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

using namespace testing_support;

constexpr char ESC = 27;
// In a key list: look at the screen once the keys before are taken and drawn; close the window.
constexpr char LOOK = '#';
constexpr char CLOSE = 1;

// The screen's pixels, row by row.
struct Shot {
    int w = 0, h = 0;
    std::vector<int> pixels;
    int at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }
};

Shot grab_screen() {
    Shot s;
    s.w = SCREEN_W;
    s.h = SCREEN_H;
    s.pixels.resize(static_cast<size_t>(s.w) * s.h);
    BITMAP* copy = create_bitmap(s.w, s.h);
    blit(screen, copy, 0, 0, 0, 0, s.w, s.h);
    for (int y = 0; y < s.h; y++)
        for (int x = 0; x < s.w; x++)
            s.pixels[static_cast<size_t>(y) * s.w + x] = copy->line[y][x];
    destroy_bitmap(copy);
    return s;
}

// Types the keys into the library's key buffer one at a time, as the window would, while the
// menu or viewer under test runs on this thread; LOOK grabs the screen once the viewer has
// taken every key before it and drawn. A viewer that is still waiting after the last key is
// closed, so that the test fails instead of hanging.
struct KeyRun {
    std::vector<Shot> shots;
    bool ended_by_keys = false;
};

KeyRun run_with_keys(const std::string& keys, void (*viewer)()) {
    KeyRun run;
    std::atomic<bool> done{false};
    const unsigned waits_before = viewer_key_waits;
    unsigned typed = 0;
    std::thread feeder([&] {
        for (char k : keys) {
            for (int i = 0; i < 500 && keypressed() && !done; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (k == LOOK) {
                // Every key taken is followed by one more wait, once its picture is drawn.
                for (int i = 0; i < 5000 && viewer_key_waits < waits_before + typed + 1 && !done;
                     i++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                run.shots.push_back(grab_screen());
                continue;
            }
            if (k == CLOSE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                close_button_pressed = 1;
                continue;
            }
            simulate_keypress(static_cast<unsigned char>(k));
            typed++;
        }
        for (int i = 0; i < 300 && !done; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) close_button_pressed = 1;
    });
    viewer();
    run.ended_by_keys = close_button_pressed == 0;
    done = true;
    feeder.join();
    close_button_pressed = 0;
    clear_keybuf();
    return run;
}

// Counts the pixels of a screen rectangle that differ from what `expected` (x, y) says.
template <typename F> int mismatches(const Shot& s, int x0, int y0, int w, int h, F expected) {
    int bad = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            if (s.at(x, y) != expected(x, y)) bad++;
    return bad;
}

// The label a viewer draws, as the library's font draws it, compared with the screen.
bool shows_label(const Shot& s, int n) {
    BITMAP* label = create_bitmap(40, 10);
    clear_to_color(label, 0);
    textprintf_ex(label, font, 0, 0, 255, -1, "%d", n);
    bool same = true;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 24; x++)
            if ((getpixel(label, x, y) == 255) != (s.at(x + 2, y + 2) == 255)) same = false;
    destroy_bitmap(label);
    return same;
}

class VideoDebug : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
        reset_machine(std::vector<uint8_t>(0x40000));
        old_dir = get_current_dir_name();
        ASSERT_EQ(chdir(dir.path.c_str()), 0); // the viewers save into the current folder
        open_display(800, 600);
    }
    void TearDown() override {
        display_shutdown();
        if (old_dir != nullptr) {
            EXPECT_EQ(chdir(old_dir), 0);
            free(old_dir);
        }
    }
    void open_display(int w, int h) {
        display_shutdown();
        emu_options.screen_width = w;
        emu_options.screen_height = h;
        ASSERT_EQ(display_init(), 1);
    }

    TempDir dir;
    char* old_dir = nullptr;
};

// ---- The graphics-mode menu ----

TEST(GraphicsModeMenu, DigitsOnStandardInputSetTheModeAndTheEndRefusesIt) {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
    TempDir dir;
    reset_machine(std::vector<uint8_t>(0x1000));
    emu_options.debug = 1;
    struct Case {
        const char* input;
        int width, height;
    } cases[] = {
        {"1\n", 320, 200}, {"2", 640, 480},        {"3", 640, 480},
        {"4", 800, 600},   {"x6 0a5\n", 800, 600}, // only "1"-"5" answer
        {"", 0, 0},                                // the end of the input refuses the mode
        {"9\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\"");
        write_file(dir.file("input.txt"),
                   std::vector<uint8_t>(c.input, c.input + std::string(c.input).size()));
        ASSERT_NE(freopen(dir.file("input.txt").c_str(), "r", stdin), nullptr);
        emu_options.screen_width = 1024;
        emu_options.screen_height = 768;
        if (c.width == 0) {
            EXPECT_EQ(display_init(), 0);
            EXPECT_EQ(screen, nullptr);
            continue;
        }
        ASSERT_EQ(display_init(), 1);
        EXPECT_EQ(SCREEN_W, c.width);
        EXPECT_EQ(SCREEN_H, c.height);
        EXPECT_EQ(emu_options.screen_width, c.width);
        EXPECT_EQ(emu_options.screen_height, c.height);
        // What follows the digit stays for the monitor.
        const std::string rest(c.input);
        const size_t digit = rest.find_first_of("12345");
        EXPECT_EQ(getchar(), digit + 1 < rest.size() ? rest[digit + 1] : EOF);
        // A frame uses the whole screen of the mode: a frame buffer pixel near its far corner.
        mem_write_hword(0x0003DBE0, 0x0040);
        mem_write_hword(0x00008000 + 310 * 64 + (190 / 8) * 2, 3 << (2 * (190 % 8)));
        render_frame(1);
        EXPECT_EQ(getpixel(screen, 310, 190), 3);
        display_shutdown();
    }
}

// ---- The memory viewers ----

// Cartridge bytes that differ from character to character.
std::vector<uint8_t> patterned_image() {
    std::vector<uint8_t> image(0x40000);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = static_cast<uint8_t>(i * 37 + (i >> 9) * 11);
    return image;
}

TEST_F(VideoDebug, RomViewerPagesAndBounds) {
    const std::vector<uint8_t> image = patterned_image();
    reset_machine(image);
    open_display(800, 600);
    // The picture of `columns` characters a row from `start` (bytes from the image's start):
    // 100 x 75 characters on this screen. Halfword reads ignore the lowest address bit.
    auto page = [&](uint32_t start, int columns) {
        return [&image, start, columns](int x, int y) {
            if (x >= 8 * columns) return 0;
            const uint32_t at = (start & ~1u) + ((y / 8) * columns + x / 8) * 16 + 2 * (y % 8);
            const int h = image[at] | image[at + 1] << 8;
            return ((h >> (2 * (x % 8))) & 3) + 1;
        };
    };
    const std::string hundred_ones(100, '1');
    KeyRun run =
        run_with_keys(std::string("#D#U#U#+#+#--") + hundred_ones + "#d#2#" + ESC, rom_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 9u);
    EXPECT_EQ(mismatches(run.shots[0], 0, 0, 800, 600, page(0, 100)), 0);
    EXPECT_EQ(mismatches(run.shots[1], 0, 0, 800, 600, page(120000, 100)), 0) << "D: next page";
    EXPECT_EQ(mismatches(run.shots[2], 0, 0, 800, 600, page(0, 100)), 0) << "U: back";
    EXPECT_EQ(mismatches(run.shots[3], 0, 0, 800, 600, page(0, 100)), 0) << "U: stays";
    EXPECT_EQ(mismatches(run.shots[4], 0, 0, 800, 600, page(0, 100)), 0) << "+ once";
    EXPECT_EQ(mismatches(run.shots[5], 0, 0, 800, 600, page(2, 100)), 0) << "+ twice";
    EXPECT_EQ(mismatches(run.shots[6], 0, 0, 800, 600, page(0, 0)), 0) << "no columns left";
    EXPECT_EQ(mismatches(run.shots[7], 0, 0, 800, 600, page(0, 0)), 0) << "d moves nothing";
    EXPECT_EQ(mismatches(run.shots[8], 0, 0, 800, 600, page(0, 1)), 0) << "one column";
}

TEST_F(VideoDebug, RomViewerSavesItsPictureAndShowsHelp) {
    reset_machine(patterned_image());
    open_display(640, 480);
    // "P" saves and waits for the next key without drawing again; "h" shows the help screen.
    KeyRun run = run_with_keys(std::string("Ph#x#q"), rom_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 2u);
    int text = 0;
    for (int p : run.shots[0].pixels)
        text += p == 255;
    EXPECT_GT(text, 500) << "the help text";
    EXPECT_EQ(run.shots[1].at(0, 0), (patterned_image()[0] & 3) + 1) << "the picture again";
    Picture pic = read_picture(dir, "rom1.bmp", {{0, 0, (patterned_image()[0] & 3) + 1}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 480);
    EXPECT_EQ(pic.pixels, (std::vector<int>{(patterned_image()[0] & 3) + 1}));
    EXPECT_EQ(std::vector<int>(pic.palette.begin() + 3, pic.palette.begin() + 15),
              (std::vector<int>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
}

TEST_F(VideoDebug, RamViewerShowsMemoryInFrameBufferLayout) {
    for (uint32_t i = 0; i < VRAM_SIZE; i++)
        vram.buffer[i] = static_cast<uint8_t>(i * 13 + (i >> 6) * 5);
    // Column x of a picture from `start` shows the 64 bytes at start + 64x, 8 rows a halfword.
    auto columns_from = [](uint32_t start) {
        return [start](int x, int y) {
            const uint32_t at = start + 64 * x + (y / 8) * 2;
            const int h = vram.buffer[at] | vram.buffer[at + 1] << 8;
            return ((h >> (2 * (y % 8))) & 3) + 1;
        };
    };
    KeyRun run = run_with_keys(std::string("#2d#u#u#") + ESC, ram_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 4u);
    // The first picture is 512 columns: frame buffer 0 and character segment 0.
    EXPECT_EQ(mismatches(run.shots[0], 0, 0, 512, 256, columns_from(0)), 0);
    // 384 columns one column further; the screen right of them is left as it was.
    EXPECT_EQ(mismatches(run.shots[1], 0, 0, 384, 256, columns_from(64)), 0);
    EXPECT_EQ(mismatches(run.shots[1], 384, 0, 128, 256, columns_from(0)), 0);
    EXPECT_EQ(mismatches(run.shots[2], 0, 0, 384, 256, columns_from(0)), 0) << "u";
    EXPECT_EQ(mismatches(run.shots[3], 0, 0, 384, 256, columns_from(0)), 0) << "u at 0 stays";
}

// ---- The VRAM viewers ----

TEST_F(VideoDebug, CharViewerOnASmallScreenAndItsWholePicture) {
    open_display(320, 200);
    put_char(39, {"30000000"});
    put_char(40, {"30000000"});
    put_char(64 * 24 + 1, {"02000000"});
    put_char(2047, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                    "00000000", "00000001"});
    KeyRun run = run_with_keys(std::string("#xzP") + ESC, char_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 1u);
    const Shot& s = run.shots[0];
    EXPECT_EQ(s.at(312, 0), 4); // character 39, the last column shown
    EXPECT_EQ(s.at(9, 192), 3); // row 24, the last row shown
    EXPECT_EQ(s.at(0, 0), 1);   // character 0: pixel value 0 shown as colour 1
    // The saved picture holds all 2048 characters, the lower half empty.
    Picture pic =
        read_picture(dir, "chr1.bmp", {{320, 0, 4}, {511, 255, 2}, {504, 255, 1}, {0, 256, 0}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.height, 512);
    EXPECT_EQ(pic.pixels, (std::vector<int>{4, 2, 1, 0}));
}

TEST_F(VideoDebug, UnderRedBlueThePicturesAreBlack) {
    // Red/blue mixes the eyes in entries 8-23; entries 1-4, which the viewers draw with, stay as
    // the display set them up: black. The labels stay white.
    emu_options.display_mode = 1;
    open_display(640, 480);
    put_solid_char(0, 3);
    KeyRun run = run_with_keys(std::string("P") + ESC, char_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    Picture pic = read_picture(dir, "chr1.bmp", {{0, 0, 4}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.pixels, (std::vector<int>{4}));
    EXPECT_EQ(std::vector<int>(pic.palette.begin() + 3, pic.palette.begin() + 15),
              std::vector<int>(12, 0));
    PALETTE palette;
    get_palette(palette);
    EXPECT_EQ(palette[255].r, 63);
}

TEST_F(VideoDebug, ObjViewerShowsEachGroupFromTheConsoleCorner) {
    // Object 0 at JX = JY = -7: only its bottom-right pixel (value 3) is inside the screen.
    put_char(1, {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                 "00000003"});
    Object corner;
    corner.x = -7;
    corner.y = -7;
    corner.chr = 1;
    put_object(0, corner);
    // Object 5 in group 1 only, at console (100, 50).
    put_solid_char(2, 2);
    Object other;
    other.x = 100;
    other.y = 50;
    other.chr = 2;
    put_object(5, other);
    machine.vip_regs.SPT[0] = 0;
    machine.vip_regs.SPT[1] = 5;
    machine.vip_regs.SPT[2] = 0;
    machine.vip_regs.SPT[3] = 0;
    // Any key goes on to the next group; after group 0 the viewer ends by itself.
    KeyRun run = run_with_keys("#x#x#Px#x", obj_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 4u);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(3 - i);
        const Shot& s = run.shots[i];
        EXPECT_EQ(s.at(0, 0), 4);
        EXPECT_EQ(s.at(1, 1), 0);
        EXPECT_TRUE(shows_label(s, 3 - i));
        EXPECT_EQ(s.at(100, 50), 3 - i == 1 ? 3 : 0);
    }
    // Group 1 saved whole: the object at (107, 57), the label at (9, 9) of the picture.
    Picture pic = read_picture(dir, "obj1.bmp", {{107, 57, 3}, {7, 7, 4}, {6, 6, 1}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.pixels, (std::vector<int>{3, 4, 1}));
}

TEST_F(VideoDebug, BgMapViewerShowsEverySegmentWithoutTouchingTheCache) {
    put_solid_char(1, 3);
    put_cell(0, 10, 10, 1);
    put_cell(1, 20, 20, 1, 0, 1, 1);
    clear_to_color(bg_segment_bitmaps[1], 9);
    for (int& flag : bgmap_dirty)
        flag = 0;
    KeyRun run = run_with_keys(std::string("# #P") + ESC, bgmap_viewer);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 2u);
    EXPECT_EQ(run.shots[0].at(80, 80), 4);
    EXPECT_EQ(run.shots[0].at(160, 160), 1);
    EXPECT_TRUE(shows_label(run.shots[0], 0));
    EXPECT_EQ(run.shots[1].at(160, 160), 4);
    EXPECT_TRUE(shows_label(run.shots[1], 1));
    // Every cached segment is redrawn before the next frame, but not by the viewer.
    for (int flag : bgmap_dirty)
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(getpixel(bg_segment_bitmaps[1], 0, 0), 9);
    Picture pic = read_picture(dir, "bg_map1.bmp", {{167, 167, 4}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.pixels, (std::vector<int>{4}));
}

TEST_F(VideoDebug, WorldViewerDrawsEachWorldOnItsOwn) {
    put_solid_char(1, 3);
    put_cell(0, 0, 0, 1);
    // World 31: right eye only, so nothing in the single picture.
    World right_only;
    right_only.lon = 0;
    right_only.gx = 50;
    put_world(31, right_only);
    // World 30: End set (a frame would stop here), parallax 20, window at (10, 10).
    World ended;
    ended.end = 1;
    ended.gx = 10;
    ended.gy = 10;
    ended.gp = 20;
    ended.mp = 4;
    put_world(30, ended);
    // Worlds 29 and 28: object worlds, drawing whatever groups obj_group says.
    World objects;
    objects.bgm = OBJECTS;
    put_world(29, objects);
    put_world(28, objects);
    Object a; // group 3 only
    a.x = 100;
    a.y = 100;
    a.chr = 1;
    put_object(3, a);
    Object b = a; // groups 2 and 1
    b.x = 200;
    put_object(1, b);
    Object hidden = a; // JLON clear
    hidden.x = 300;
    hidden.lon = 0;
    put_object(2, hidden);
    machine.vip_regs.SPT[0] = 0;
    machine.vip_regs.SPT[1] = 1;
    machine.vip_regs.SPT[2] = 2;
    machine.vip_regs.SPT[3] = 3;
    obj_group = 3;
    invalidate_video_caches(); // as the viewer menu does before every entry

    KeyRun first = run_with_keys(std::string("# #P #x#") + ESC, world_viewer);
    EXPECT_TRUE(first.ended_by_keys);
    ASSERT_EQ(first.shots.size(), 4u);
    auto empty_but_label = [](const Shot& s) {
        return mismatches(s, 0, 0, 512, 512, [&s](int x, int y) {
            return x < 24 && y < 12 && s.at(x, y) == 255 ? 255 : 0;
        });
    };
    EXPECT_EQ(empty_but_label(first.shots[0]), 0) << "world 31";
    EXPECT_TRUE(shows_label(first.shots[0], 31));
    // Drawn 7 pixels right of and below its console place, without parallax.
    const Shot& w30 = first.shots[1];
    EXPECT_EQ(w30.at(17, 17), 4);
    EXPECT_EQ(w30.at(24, 24), 4);
    EXPECT_EQ(w30.at(16, 17), 0);
    EXPECT_EQ(w30.at(25, 17), 0);
    EXPECT_EQ(first.shots[2].at(107, 107), 4) << "world 29: group 3";
    EXPECT_EQ(first.shots[2].at(207, 107), 0);
    EXPECT_EQ(first.shots[3].at(207, 107), 4) << "world 28: group 2";
    EXPECT_EQ(first.shots[3].at(107, 107), 0);
    EXPECT_EQ(first.shots[3].at(307, 107), 0);
    EXPECT_EQ(obj_group, 1);

    // The next visit goes on with group 1 for world 29.
    KeyRun second = run_with_keys(std::string("  #") + ESC, world_viewer);
    ASSERT_EQ(second.shots.size(), 1u);
    EXPECT_EQ(second.shots[0].at(207, 107), 4);
    EXPECT_EQ(second.shots[0].at(107, 107), 0);

    Picture pic = read_picture(dir, "world30.bmp", {{17, 17, 4}, {16, 16, 0}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.height, 512);
    EXPECT_EQ(pic.pixels, (std::vector<int>{4, 0}));
}

// ---- The menus ----

TEST_F(VideoDebug, ViewerMenuKeysInEitherCaseAndPrintouts) {
    capture_log(10);
    World affine;
    affine.bgm = AFFINE;
    affine.h = 1;
    put_world(4, affine);
    // "p" prints the world list (no picture), "S" the affine worlds, "c" and "R" open viewers.
    KeyRun run = run_with_keys(std::string("#pSc") + ESC + "R" + ESC + "#Q", video_menu);
    EXPECT_TRUE(run.ended_by_keys);
    ASSERT_EQ(run.shots.size(), 2u);
    int text = 0;
    for (int p : run.shots[0].pixels)
        text += p == 255;
    EXPECT_GT(text, 300) << "the menu's text";
    EXPECT_EQ(run.shots[1].pixels, run.shots[0].pixels) << "the menu drawn again";
    const std::string log = log_text();
    EXPECT_EQ(log.find("\nWorld Buff 0\n Lon: 0"), 0u) << log.substr(0, 200);
    EXPECT_NE(log.find("\nBKCOL 00\n\n//-------------------------------------\nWorld Buff 4"),
              std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("rom1.bmp")));
    EXPECT_FALSE(file_exists(dir.file("chr1.bmp")));
}

TEST_F(VideoDebug, DisplayModeMenuKeyRule) {
    load_program(".org 0xFFFFFFF0\nstart: br start\n", 0x1000);
    open_display(640, 480);
    struct Case {
        int before;
        char key;
        int after;
    } cases[] = {
        {0, '3', 3}, {2, '7', 0}, {4, 'a', 4}, {0, 'q', 1}, {3, 'x', 0}, {5, '5', 5}, {2, ESC, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        emu_options.display_mode = c.before;
        // The game runs in the chosen mode until the window is closed.
        run_with_keys(std::string(1, c.key) + CLOSE, display_mode_menu);
        EXPECT_EQ(emu_options.display_mode, c.after);
    }
}

TEST_F(VideoDebug, CloseButtonAndSignalsLeaveTheViewerAndTheMenu) {
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way);
        std::atomic<bool> done{false};
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            simulate_keypress('w');
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (way == 0) {
                close_button_pressed = 1;
            } else {
                raise(SIGINT);
            }
            for (int i = 0; i < 300 && !done; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        video_menu(); // returns only when both the viewer and the menu have been left
        done = true;
        closer.join();
        EXPECT_TRUE(display_stop_requested());
        close_button_pressed = 0;
        stop_signal = 0;
    }
}

} // namespace

// ---- The real program under the monitor ----

// A cartridge that fills video memory and then waits at "done": character 1 all pixel value 3
// in cell (1, 1) of BG map segment 0, world 31 a 16 x 16 window on it at console (0, 0),
// world 30 ending the list, object 0 (character 1) at console (100, 50); GPLT0 and JPLT0 show
// pixel value p as brightness index p, and drawing is on.
const char video_cart_source[] = R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  li 0x00006010, r10
        li 0xFFFF, r11
        mov 8, r13
chr:    st.h r11, 0[r10]
        add 2, r10
        add -1, r13
        bne chr
        li 0x00020082, r10
        mov 1, r11
        st.h r11, 0[r10]
        li 0x0003DBE0, r10
        li 0xC000, r11
        st.h r11, 0[r10]
        mov 15, r11
        st.h r11, 14[r10]
        st.h r11, 16[r10]
        li 0x0003DBC0, r10
        li 0x0040, r11
        st.h r11, 0[r10]
        li 0x0003E000, r10
        li 100, r11
        st.h r11, 0[r10]
        li 0x8000, r11
        st.h r11, 2[r10]
        li 50, r11
        st.h r11, 4[r10]
        mov 1, r11
        st.h r11, 6[r10]
        li 0x0005F800, r10
        li 0xE4, r11
        st.h r11, 0x60[r10]
        st.h r11, 0x68[r10]
        li 32, r11
        st.h r11, 0x24[r10]
        st.h r11, 0x26[r10]
        st.h r11, 0x28[r10]
        mov 2, r11
        st.h r11, 0x42[r10]
done:   br done
)";

size_t prompts_in(const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find("\nV810-"); at != std::string::npos;
         at = text.find("\nV810-", at + 1))
        n++;
    return n;
}

class VideoModeProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
        v810::Assembled cart = v810::assemble(video_cart_source, 0x1000);
        ASSERT_TRUE(cart.ok()) << cart.error;
        done = cart.label("done");
        write_file(dir.file("cart.vb"), cart.image);
        start(run, dir, "cart.vb", {"-debug"}, nullptr, true);
        ASSERT_GT(run.pid, 0);
    }
    // Finds the new window and gives the program a moment to draw the menu into it: a key sent
    // while the window is being set up can be lost on a loaded machine.
    bool menu_in_window() {
        if (!find_window(run)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }
    bool at_prompt(size_t n) {
        return wait_until([&] { return prompts_in(output_of(run)) >= n; });
    }
    // Saves with "P" in the viewer just opened and waits for the file, whose old copy is
    // removed first.
    bool saved(const char* name) {
        unlink(dir.file(name).c_str());
        press("p");
        return wait_for_file(dir.file(name));
    }

    TempDir dir;
    ProgramRun run;
    uint32_t done = 0;
};

TEST_F(VideoModeProgram, EveryViewerSavesItsPictureAndVideoModeComesBack) {
    char command[64];
    snprintf(command, sizeof command, "b %x\nv\n4\n", done);
    ASSERT_TRUE(run.send(command));
    ASSERT_TRUE(menu_in_window()) << output_of(run);

    press("c");
    ASSERT_TRUE(saved("chr1.bmp")) << output_of(run);
    press("Escape");
    press("o");
    ASSERT_TRUE(saved("obj1.bmp"));
    press("q");
    press("b");
    ASSERT_TRUE(saved("bg_map0.bmp"));
    press("Escape");
    press("w");
    ASSERT_TRUE(saved("world31.bmp"));
    press("Escape");
    press("r");
    ASSERT_TRUE(saved("rom1.bmp"));
    Picture rom = read_picture(dir, "rom1.bmp", {});
    press("q");
    press("a");
    ASSERT_TRUE(saved("rom1.bmp"));
    press("Q");
    press("P");
    press("s");
    // The game in over/under, its screenshot, and back to the menu and the monitor.
    press("d");
    press("3");
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp0.bmp"))) << output_of(run);
    press("Escape");
    press("Escape");
    ASSERT_TRUE(at_prompt(4)) << output_of(run);

    // Video mode again, in another mode.
    ASSERT_TRUE(run.send("v\n1\n"));
    ASSERT_TRUE(menu_in_window()) << output_of(run);
    press("c");
    ASSERT_TRUE(saved("chr1.bmp"));
    press("Escape");
    press("Escape");
    ASSERT_TRUE(at_prompt(6)) << output_of(run);
    ASSERT_TRUE(run.send("q\n"));
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);

    const std::string out = output_of(run);
    const std::string menu = "Select graphics mode:\n 1) 320x200 (VGA)\n 2) 640x480 (Vesa1)\n"
                             " 3) 640x480 (Vesa2L)\n 4) 800x600 (Vesa1)\n 5) 800x600 (Vesa2L)\n";
    ASSERT_NE(out.find("\nV810-" + menu), std::string::npos) << out;
    EXPECT_NE(out.find("\nV810-" + menu, out.find(menu) + 1), std::string::npos) << out;

    // The pictures, read back: 512 x 512 for the VRAM viewers, the standard grey shades.
    struct Expect {
        const char* name;
        int width, height;
        std::vector<Point> points;
    } pictures[] = {
        {"chr1.bmp", 512, 512, {{8, 0, 4}, {15, 7, 4}, {0, 0, 1}, {16, 0, 1}, {0, 256, 0}}},
        {"obj1.bmp", 512, 512, {{107, 57, 4}, {114, 64, 4}, {106, 57, 0}, {200, 200, 0}}},
        {"bg_map0.bmp", 512, 512, {{8, 8, 4}, {15, 15, 4}, {16, 16, 1}, {300, 300, 1}}},
        {"world31.bmp", 512, 512, {{15, 15, 4}, {22, 22, 4}, {14, 14, 1}, {23, 23, 0}}},
        {"rom1.bmp", 512, 256, {}},
        {"dsp0.bmp", 384, 448, {{8, 8, 4}, {8, 232, 4}, {0, 0, 1}, {100, 50, 1}}},
    };
    for (const Expect& e : pictures) {
        SCOPED_TRACE(e.name);
        Picture pic = read_picture(dir, e.name, e.points);
        ASSERT_TRUE(pic.ok);
        EXPECT_EQ(pic.mode, "P");
        EXPECT_EQ(pic.width, e.width);
        EXPECT_EQ(pic.height, e.height);
        for (size_t i = 0; i < e.points.size(); i++)
            EXPECT_EQ(pic.pixels[i], e.points[i].colour)
                << "pixel (" << e.points[i].x << ", " << e.points[i].y << ")";
        EXPECT_EQ(std::vector<int>(pic.palette.begin() + 3, pic.palette.begin() + 15),
                  (std::vector<int>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
    }
    EXPECT_EQ(rom.width, 800);
    EXPECT_EQ(rom.height, 600);
    // The printouts went to the log.
    std::vector<uint8_t> log_bytes = read_file(dir.file("v810_err.txt"));
    const std::string log(log_bytes.begin(), log_bytes.end());
    EXPECT_NE(log.find("\nWorld Buff 31\n Lon: 1 Ron: 1 BGM: 0"), std::string::npos) << log;
    EXPECT_NE(log.find("\nGPLT[0] e4"), std::string::npos);
}

TEST_F(VideoModeProgram, CloseButtonAndInterruptReturnToThePrompt) {
    ASSERT_TRUE(run.send("v\n2\n"));
    ASSERT_TRUE(menu_in_window()) << output_of(run);
    press("c");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(send_close_request(std::stoul(run.window)), 1);
    ASSERT_TRUE(at_prompt(3)) << output_of(run);

    ASSERT_TRUE(run.send("v\n2\n"));
    ASSERT_TRUE(menu_in_window()) << output_of(run);
    press("w");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(run.pid, SIGINT);
    ASSERT_TRUE(at_prompt(5)) << output_of(run);
    // A second interrupt, at the prompt, ends the monitor through the normal shutdown.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(run.pid, SIGINT);
    EXPECT_EQ(wait_exit(run), 0) << "[" << output_of(run) << "]";
}

TEST_F(VideoModeProgram, EndOfInputAtTheModeMenuReturnsToThePrompt) {
    // The digit never comes: the mode is refused, the monitor prompts again and then meets the
    // end of the input itself.
    ASSERT_TRUE(run.send("v\nxyz"));
    close(run.input);
    run.input = -1;
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    const std::string out = output_of(run);
    EXPECT_EQ(prompts_in(out), 2u) << out;
    EXPECT_EQ(out.find("Screen faild"), std::string::npos) << out;
}

// Under "-debug -console" the display-mode menu's game run is console mode's: its window names
// its speed, the Pause key pauses it, it runs paced at 50 frames a second on the console's clock
// (the frame count "r" gives afterwards), and Escape returns to the menu and the monitor.
TEST(VideoModeConsoleProgram, GameRunIsConsoleModeWithItsPacingAndKeys) {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
    TempDir dir;
    v810::Assembled cart = v810::assemble(video_cart_source, 0x1000);
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("cart.vb"), cart.image);
    ProgramRun run;
    start(run, dir, "cart.vb", {"-debug", "-console"}, nullptr, true);
    ASSERT_GT(run.pid, 0);
    char command[64];
    snprintf(command, sizeof command, "b %x\nr\nv\n4\n", cart.label("done"));
    ASSERT_TRUE(run.send(command));
    ASSERT_TRUE(find_window(run)) << output_of(run);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    press("d");
    press("0");
    ASSERT_TRUE(find_window(run, "^halcot - [0-9]+%$")) << output_of(run);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    press("Pause");
    ASSERT_TRUE(find_window(run, "^halcot - paused$")) << output_of(run);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    press("Escape");
    ASSERT_TRUE(find_window(run)) << output_of(run); // the viewer menu again
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press("Escape");
    ASSERT_TRUE(wait_until([&] { return prompts_in(output_of(run)) >= 4; })) << output_of(run);
    ASSERT_TRUE(run.send("r\nq\n"));
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);

    // The frames the game run went on by, from the frame "r" gave before it.
    const std::string out = output_of(run);
    std::vector<long> frames;
    for (size_t at = out.find(" frame "); at != std::string::npos; at = out.find(" frame ", at + 1))
        frames.push_back(std::stol(out.substr(at + 7)));
    ASSERT_EQ(frames.size(), 2u) << out;
    const long ran = frames[1] - frames[0];
    EXPECT_GE(ran, 10) << out;
    EXPECT_LE(ran, static_cast<long>(50 * seconds * 1.5) + 25) << "in " << seconds << " s";
}
