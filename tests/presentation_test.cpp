// The stereo presentations on memory bitmaps: how the two eye images are arranged, what reaches
// the screen at each screen size, and the screenshot key.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "frame/options.h"
#include "video/frame_loop.h"
#include "tests/support/memory_video.h"
#include "tests/support/test_machine.h"
#include "video/display.h"
#include "video/presentation.h"
#include "video/renderer.h"
#include "video/window_scaling.h"
#include "machine/machine.h"

#include <allegro.h>

using namespace testing_support;

namespace {

constexpr int W = 384;
constexpr int H = 224;
constexpr int MARGIN_COLOUR = 77; // outside the eye images: must never be presented

// Two different patterns of colours 1-4, one per eye.
int left_colour(int x, int y) {
    return 1 + (x * 7 + y * 3) % 4;
}
int right_colour(int x, int y) {
    return 1 + (x * 5 + y * 11 + 2) % 4;
}

void paint_eyes(const std::function<int(int, int)>& left,
                const std::function<int(int, int)>& right) {
    clear_to_color(left_eye_bitmap, MARGIN_COLOUR);
    clear_to_color(right_eye_bitmap, MARGIN_COLOUR);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            putpixel(left_eye_bitmap, x + eye_margin, y + eye_margin, left(x, y));
            putpixel(right_eye_bitmap, x + eye_margin, y + eye_margin, right(x, y));
        }
    }
}

class Presentation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing_support::create_memory_video()); }
    static void TearDownTestSuite() { testing_support::destroy_memory_video(); }

    void SetUp() override {
        reset_machine(std::vector<uint8_t>(0x1000, 0));
        paint_eyes(left_colour, right_colour);
        // Yesterday's picture: each mode must overwrite all that it presents.
        clear_to_color(composite_bitmap, 99);
    }

    void TearDown() override {
        if (screen != nullptr) destroy_bitmap(screen);
        screen = nullptr;
        release_window_scaling();
    }

    // What compose_presentation gives for a mode, as a matrix of colours.
    static std::vector<std::vector<int>> composed(int mode) {
        emu_options.display_mode = mode;
        BITMAP* region = compose_presentation();
        std::vector<std::vector<int>> pixels;
        if (region == nullptr) return pixels;
        for (int y = 0; y < region->h; y++) {
            pixels.emplace_back();
            for (int x = 0; x < region->w; x++)
                pixels.back().push_back(getpixel(region, x, y));
        }
        destroy_bitmap(region);
        return pixels;
    }
};

// A presentation of what the screen shows already leaves it alone; a change of what it shows,
// of the palette or of the layout, another copy to the screen in between, or a fresh screen
// copies it again. Either way the screen then shows the presentation.
TEST_F(Presentation, OnlyWhatTheScreenDoesNotShowIsCopiedToIt) {
    struct Case {
        const char* change;
        int mode;
        void (*make)();
        uint64_t copies;
    };
    const Case cases[] = {
        {"nothing", 0, [] {}, 0},
        {"a pixel of the left eye", 0,
         [] { putpixel(left_eye_bitmap, eye_margin + W - 1, eye_margin + H - 1, 77); }, 1},
        {"a pixel of the right eye, not shown", 0,
         [] { putpixel(right_eye_bitmap, eye_margin, eye_margin, 77); }, 0},
        {"a pixel of the right eye, side by side", 4,
         [] { putpixel(right_eye_bitmap, eye_margin + 100, eye_margin + 100, 77); }, 1},
        {"a pixel of the eye's margin", 0, [] { putpixel(left_eye_bitmap, 1, 1, 33); }, 0},
        {"the palette", 0, [] { build_palette(10, 20, 30); }, 1},
        {"the layout", 0, [] { emu_options.display_mode = 3; }, 1},
        {"the scale", 0, [] { emu_options.scale = 2; }, 1},
        {"another picture copied to the screen", 0,
         [] { copy_to_screen(composite_bitmap, 0, 0, 0, 0, 8, 8); }, 2},
        {"a fresh screen", 0, [] { presentation_restart(); }, 1},
    };
    screen = create_bitmap(2 * COMPOSITE_WIDTH, 2 * COMPOSITE_HEIGHT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        paint_eyes(left_colour, right_colour);
        build_palette(21, 42, 63);
        emu_options.display_mode = c.mode;
        emu_options.scale = 1;
        present_eyes();
        const uint64_t before = screen_copies;
        c.make();
        present_eyes();
        EXPECT_EQ(screen_copies - before, c.copies);
        if (emu_options.scale != 1) continue;
        const std::vector<std::vector<int>> pixels = composed(emu_options.display_mode);
        int wrong = 0;
        for (size_t y = 0; y < pixels.size(); y++)
            for (size_t x = 0; x < pixels[y].size(); x++)
                wrong += getpixel(screen, static_cast<int>(x), static_cast<int>(y)) != pixels[y][x];
        EXPECT_EQ(wrong, 0);
    }
}

struct Arrangement {
    int mode;
    int width, height;
    std::function<int(int, int)> expected;
};

int mixture(int x, int y) {
    return 8 + (left_colour(x, y) - 1) + 4 * (right_colour(x, y) - 1);
}
int interlaced(int x, int y) {
    return y % 2 ? right_colour(x, y / 2) : left_colour(x, y / 2);
}
int over_under(int x, int y) {
    return y < H ? left_colour(x, y) : right_colour(x, y - H);
}
int side_by_side(int x, int y) {
    return x < W ? left_colour(x, y) : right_colour(x - W, y);
}

TEST_F(Presentation, EachModeArrangesTheEyes) {
    const Arrangement arrangements[] = {
        {0, W, H, left_colour},    {1, W, H, mixture},          {2, W, 2 * H, interlaced},
        {3, W, 2 * H, over_under}, {4, 2 * W, H, side_by_side}, {5, W, 2 * H, over_under},
        {9, W, H, left_colour}, // anything else shows the left eye alone
    };
    for (const Arrangement& a : arrangements) {
        SetUp();
        std::vector<std::vector<int>> pixels = composed(a.mode);
        ASSERT_EQ(static_cast<int>(pixels.size()), a.height) << "mode " << a.mode;
        ASSERT_EQ(static_cast<int>(pixels[0].size()), a.width) << "mode " << a.mode;
        int wrong = 0;
        for (int y = 0; y < a.height; y++) {
            for (int x = 0; x < a.width; x++) {
                if (pixels[y][x] != a.expected(x, y) && wrong++ < 3) {
                    ADD_FAILURE() << "mode " << a.mode << " (" << x << ", " << y << ") is "
                                  << pixels[y][x] << ", want " << a.expected(x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0) << "mode " << a.mode;
    }
}

TEST_F(Presentation, CyberScopeIsOverUnder) {
    EXPECT_EQ(composed(5), composed(3));
}

TEST_F(Presentation, RedBlueMixturesOfUniformEyes) {
    struct Case {
        int left, right, entry;
    };
    const Case cases[] = {
        {1, 1, 8},              // both eyes at brightness index 0: black
        {4, 1, 11},             // left index 3 alone: pure red
        {1, 4, 20},             // right index 3 alone
        {4, 4, 23}, {0, 3, 16}, // a transparent pixel counts as index 0
    };
    for (const Case& c : cases) {
        paint_eyes([&](int, int) { return c.left; }, [&](int, int) { return c.right; });
        std::vector<std::vector<int>> pixels = composed(1);
        ASSERT_EQ(pixels.size(), static_cast<size_t>(H));
        for (const std::vector<int>& row : pixels)
            ASSERT_EQ(row, std::vector<int>(W, c.entry)) << c.left << "/" << c.right;
    }
}

// Frame buffer pixels are laid over the eyes by the renderer whatever the worlds hold: they give
// the eyes known pictures through the whole render_frame.
void write_frame_buffer(uint32_t base, const std::function<int(int, int)>& value) {
    for (int x = 0; x < W; x++) {
        for (int y = 0; y < 256; y += 8) {
            uint16_t h = 0;
            for (int k = 0; k < 8; k++)
                h |= static_cast<uint16_t>((y + k < H ? value(x, y + k) : 0) << (2 * k));
            mem_write_hword(base + x * 64 + (y / 8) * 2, h);
        }
    }
}

// Pixel values 1-3 (0 would let the background through).
int left_fb(int x, int y) {
    return 1 + (x + y) % 3;
}
int right_fb(int x, int y) {
    return 1 + (x + 2 * y + 1) % 3;
}

class PresentationFrame : public Presentation {
  protected:
    void SetUp() override {
        Presentation::SetUp();
        mem_write_hword(0x0003DBE0, 0x0040); // world 31 ends the list: only the frame buffers
    }

    // Draws one whole frame from frame buffer pair 0 onto a screen of the given size (a window
    // `scale` times larger), filled beforehand with a colour nothing else uses.
    void frame_on_screen(int mode, int screen_w, int screen_h, int scale = 1) {
        emu_options.display_mode = mode;
        emu_options.screen_width = screen_w;
        emu_options.screen_height = screen_h;
        emu_options.scale = scale;
        if (screen != nullptr) destroy_bitmap(screen);
        screen = create_bitmap(scale * screen_w, scale * screen_h);
        clear_to_color(screen, 200);
        write_frame_buffer(0x00000, left_fb);
        write_frame_buffer(0x10000, right_fb);
        render_frame(0);
    }

    // Compares the whole screen with what it should show.
    static void expect_screen(const std::function<int(int, int)>& expected) {
        int wrong = 0;
        for (int y = 0; y < screen->h; y++) {
            for (int x = 0; x < screen->w; x++) {
                int got = getpixel(screen, x, y);
                if (got != expected(x, y) && wrong++ < 3) {
                    ADD_FAILURE() << "screen (" << x << ", " << y << ") is " << got << ", want "
                                  << expected(x, y);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(PresentationFrame, ScreenSizesCutThePicture) {
    // Mode 4 on 640 x 480: the left image whole, the right image's columns 0-255.
    frame_on_screen(4, 640, 480);
    EXPECT_EQ(view_width, W);
    EXPECT_EQ(view_height, H);
    expect_screen([](int x, int y) {
        if (y >= H) return 200;
        return x < W ? left_fb(x, y) : right_fb(x - W, y);
    });

    // Mode 2 on 320 x 200: left rows 0-99 interlaced with right rows 0-99.
    frame_on_screen(2, 320, 200);
    EXPECT_EQ(view_width, 320);
    EXPECT_EQ(view_height, 200);
    expect_screen([](int x, int y) { return y % 2 ? right_fb(x, y / 2) : left_fb(x, y / 2); });

    // Mode 0 on 800 x 600: the picture at the top-left corner, the rest untouched.
    frame_on_screen(0, 800, 600);
    expect_screen([](int x, int y) { return x < W && y < H ? left_fb(x, y) : 200; });

    // Mode 3 on 320 x 200: left rows 0-199 only.
    frame_on_screen(3, 320, 200);
    expect_screen([](int x, int y) { return left_fb(x, y); });
    EXPECT_EQ(live_palettes, 0);
}

TEST_F(PresentationFrame, ScaledWindowShowsTheCutPictureInBlocks) {
    for (int n : {2, 3, 4}) {
        SCOPED_TRACE(n);
        frame_on_screen(4, 640, 480, n);
        expect_screen([n](int x, int y) {
            x /= n, y /= n;
            if (y >= H) return 200;
            return x < W ? left_fb(x, y) : right_fb(x - W, y);
        });
        frame_on_screen(2, 320, 200, n);
        expect_screen([n](int x, int y) {
            x /= n, y /= n;
            return y % 2 ? right_fb(x, y / 2) : left_fb(x, y / 2);
        });
    }
}

TEST_F(PresentationFrame, FlipPutsTheRightEyeOnTop) {
    // One object with parallax 4: the left eye sees it at x 196, the right eye at x 204.
    mem_write_hword(0x0003DBE0, 0xF000); // world 31: object world, both eyes
    mem_write_hword(0x0003DBC0, 0x0040); // world 30 ends the list
    for (int row = 0; row < 8; row++)
        mem_write_hword(0x00006020 + 2 * row, 0xAAAA); // character 2: pixel value 2
    mem_write_hword(0x0003E000, 200);
    mem_write_hword(0x0003E002, 0xC004);
    mem_write_hword(0x0003E004, 100);
    mem_write_hword(0x0003E006, 2);
    machine.vip_regs.JPLT[0] = 0xE4;
    invalidate_video_caches();

    for (int flip : {0, 1}) {
        emu_options.display_mode = 3;
        emu_options.flip = flip;
        render_frame(0);
        BITMAP* region = compose_presentation();
        ASSERT_NE(region, nullptr);
        int top_x = flip ? 204 : 196;
        int bottom_x = flip ? 196 : 204;
        EXPECT_EQ(getpixel(region, top_x, 100), 3) << "flip " << flip;
        EXPECT_EQ(getpixel(region, bottom_x, 100), 1) << "flip " << flip;
        EXPECT_EQ(getpixel(region, bottom_x, H + 100), 3) << "flip " << flip;
        EXPECT_EQ(getpixel(region, top_x, H + 100), 1) << "flip " << flip;
        destroy_bitmap(region);
    }
}

// The folder the screenshots go to, for the length of a test.
struct InFolder {
    TempDir dir;
    std::string previous;
    InFolder() {
        char here[4096];
        previous = getcwd(here, sizeof here) ? here : ".";
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(previous.c_str()), 0); }
};

// Holds KEY_P while `draw` runs, released from another thread as a person would.
void with_p_held(int held_ms, const std::function<void()>& draw) {
    key[KEY_P] = -1;
    std::thread releaser([held_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(held_ms));
        key[KEY_P] = 0;
    });
    draw();
    releaser.join();
}

void frame_with_p_held(int held_ms) {
    with_p_held(held_ms, [] { render_frame(0); });
}

TEST_F(PresentationFrame, ScreenshotSavesTheWholePresentedRegion) {
    InFolder folder;
    struct Case {
        int mode, screen_w, screen_h, width, height;
    };
    const Case cases[] = {
        {0, 320, 200, W, H},     {1, 640, 480, W, H},     {2, 640, 480, W, 2 * H},
        {3, 640, 480, W, 2 * H}, {4, 640, 480, 2 * W, H}, {5, 1024, 768, W, 2 * H},
        {4, 320, 200, 2 * W, H},
    };
    int first = screenshot_counter;
    for (const Case& c : cases) {
        emu_options.display_mode = c.mode;
        emu_options.screen_width = c.screen_w;
        emu_options.screen_height = c.screen_h;
        write_frame_buffer(0x00000, left_fb);
        write_frame_buffer(0x10000, right_fb);
        int n = screenshot_counter;
        frame_with_p_held(30);
        EXPECT_EQ(screenshot_counter, n + 1);
        std::string name = "dsp" + std::to_string(n) + ".bmp";
        PALETTE pal;
        BITMAP* saved = load_bmp(name.c_str(), pal);
        ASSERT_NE(saved, nullptr) << name;
        EXPECT_EQ(saved->w, c.width) << "mode " << c.mode;
        EXPECT_EQ(saved->h, c.height) << "mode " << c.mode;
        int want = c.mode == 1 ? 8 + (left_fb(5, 6) - 1) + 4 * (right_fb(5, 6) - 1) : left_fb(5, 6);
        EXPECT_EQ(getpixel(saved, 5, 6), want) << "mode " << c.mode;
        // The palette in force is the one saved.
        for (int i : {2, 4, 10, 255}) {
            EXPECT_EQ(pal[i].r, display_palette[i].r) << "mode " << c.mode << " entry " << i;
            EXPECT_EQ(pal[i].b, display_palette[i].b) << "mode " << c.mode << " entry " << i;
        }
        destroy_bitmap(saved);
    }
    EXPECT_EQ(screenshot_counter, first + static_cast<int>(std::size(cases)));
}

TEST_F(PresentationFrame, OnePressOnePicture) {
    InFolder folder;
    int n = screenshot_counter;
    // Held over what would have been several frames: one file.
    frame_with_p_held(150);
    EXPECT_EQ(screenshot_counter, n + 1);
    render_frame(0);
    render_frame(0);
    EXPECT_EQ(screenshot_counter, n + 1);
    EXPECT_FALSE(file_exists("dsp" + std::to_string(n + 1) + ".bmp"));
    // The next press, the next number.
    frame_with_p_held(10);
    EXPECT_EQ(screenshot_counter, n + 2);
    EXPECT_GT(read_file("dsp" + std::to_string(n + 1) + ".bmp").size(), 1000u);
}

// Pictures already in the folder (an earlier run's, or another's at the same time) are never
// replaced: numbering goes on after the highest one, and a name taken meanwhile is skipped.
TEST_F(PresentationFrame, ScreenshotsGoOnAfterTheHighestPictureInTheFolder) {
    InFolder folder;
    const std::vector<uint8_t> old_picture = {1, 2, 3};
    for (const char* name : {"dsp0.bmp", "dsp7.bmp", "dsp12.bmp", "dsp99x.bmp", "dsp.bmp"})
        write_file(name, old_picture);
    // A link planted at a name counts as a picture, and is never a way to another file.
    ASSERT_EQ(symlink("victim.bin", "dsp13.bmp"), 0);
    screenshot_counter = 0;
    frame_with_p_held(10);
    EXPECT_EQ(screenshot_counter, 15);
    PALETTE pal;
    BITMAP* saved = load_bmp("dsp14.bmp", pal);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->w, W);
    destroy_bitmap(saved);
    EXPECT_FALSE(file_exists("victim.bin"));

    // Another run's picture appears at the next number between two presses.
    write_file("dsp15.bmp", old_picture);
    frame_with_p_held(10);
    EXPECT_EQ(screenshot_counter, 17);
    saved = load_bmp("dsp16.bmp", pal);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->w, W);
    destroy_bitmap(saved);
    for (const char* name : {"dsp0.bmp", "dsp7.bmp", "dsp12.bmp", "dsp15.bmp"})
        EXPECT_EQ(read_file(name), old_picture) << name;
    // Only whole pictures under their own names: no temporary file is left behind.
    DIR* d = opendir(".");
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dsp.bmp", "dsp0.bmp", "dsp12.bmp", "dsp13.bmp",
                                               "dsp14.bmp", "dsp15.bmp", "dsp16.bmp", "dsp7.bmp",
                                               "dsp99x.bmp"}));
}

// A game that changes its picture all the time: BG map cells, character rows and the brightness
// (so the saved palette too) are rewritten on every turn of its loop.
const char changing_picture[] = R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  li 0x0003DBE0, r10          ; world 31: both eyes, normal, segment 0, full screen
        li 0xC000, r1
        st.h r1, 0[r10]
        mov 3, r1
        st.h r1, 4[r10]             ; GP 3
        movea 383, r0, r1
        st.h r1, 14[r10]
        movea 223, r0, r1
        st.h r1, 16[r10]
        movea 0x40, r0, r1
        st.h r1, -32[r10]           ; world 30 ends the list
        li 0x0005F800, r11
        movea 0xE4, r0, r1
        st.h r1, 0x60[r11]          ; GPLT0
        li 0x00020000, r12          ; BG map segment 0
        li 0x00006000, r13          ; characters 0-511
        mov 0, r5
loop:   add 1, r5
        andi 0x1FFE, r5, r6
        add r12, r6
        st.h r5, 0[r6]              ; a cell: character, palette and flips from the count
        mov r5, r7
        shl 3, r7
        andi 0x1FFE, r7, r7
        add r13, r7
        st.h r5, 0[r7]              ; a row of a character
        mov r5, r8
        shr 6, r8
        andi 31, r8, r8
        st.h r8, 0x24[r11]          ; BRTA
        br loop
)";

uint64_t bitmap_hash(BITMAP* b, uint64_t h = 1469598103934665603ull) {
    for (int y = 0; y < b->h; y++)
        for (int x = 0; x < b->w; x++)
            h = (h ^ b->line[y][x]) * 1099511628211ull;
    return h;
}

// What a run of frame loop passes showed: the eye images after each pass, the screen after each
// pass and after the end, and the screenshots taken.
struct PassRecord {
    std::vector<uint64_t> eyes;
    std::vector<uint64_t> screens;
    std::vector<std::vector<uint8_t>> screenshots;
    uint64_t drawn = 0, presented = 0;
};

constexpr int PASSES = 40;
constexpr int PAUSE_PASS = 25; // XPCTRL bit 1 clear: no frame drawn
const int SCREENSHOT_PASSES[] = {10, 31};

PassRecord run_passes(int64_t interval_us) {
    PassRecord record;
    InFolder folder;
    load_program(changing_picture);
    emu_options.display_mode = 3;
    emu_options.frame_skip = 0;
    present_interval_us = interval_us;
    screen = create_bitmap(640, 480);
    clear_to_color(screen, 0);
    const uint64_t drawn = frames_drawn, presented = frames_presented;

    frame_loop_begin();
    for (int pass = 0; pass < PASSES; pass++) {
        machine.vip_regs.XPCTRL = pass == PAUSE_PASS ? 0 : 2;
        // Drawing pauses for longer than a refresh.
        if (pass == PAUSE_PASS)
            std::this_thread::sleep_for(std::chrono::microseconds(interval_us + 10000));
        if (std::find(std::begin(SCREENSHOT_PASSES), std::end(SCREENSHOT_PASSES), pass) !=
            std::end(SCREENSHOT_PASSES))
            with_p_held(20, frame_loop_pass);
        else
            frame_loop_pass();
        record.eyes.push_back(bitmap_hash(right_eye_bitmap, bitmap_hash(left_eye_bitmap)));
        record.screens.push_back(bitmap_hash(screen));
    }
    present_pending_frame(); // as the loop does at its end
    record.screens.push_back(bitmap_hash(screen));
    record.drawn = frames_drawn - drawn;
    record.presented = frames_presented - presented;

    std::vector<std::string> names;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).ends_with(".bmp")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        record.screenshots.push_back(read_file(name));
    destroy_bitmap(screen);
    screen = nullptr;
    return record;
}

TEST_F(Presentation, SkippedPresentationsChangeNoFrameAndNoScreenshot) {
    const PassRecord every = run_passes(0);
    // A refresh far longer than a pass: most frames are drawn and never presented.
    const PassRecord paced = run_passes(50000);
    present_interval_us = 1000000 / 60;

    EXPECT_EQ(every.drawn, static_cast<uint64_t>(PASSES - 1));
    EXPECT_EQ(paced.drawn, every.drawn);
    EXPECT_EQ(every.presented, every.drawn);
    EXPECT_LT(paced.presented, paced.drawn);
    // The picture changes from frame to frame, so equal records mean the same frames.
    EXPECT_NE(every.eyes[1], every.eyes[2]);
    EXPECT_EQ(paced.eyes, every.eyes);
    ASSERT_EQ(every.screenshots.size(), std::size(SCREENSHOT_PASSES));
    EXPECT_EQ(paced.screenshots, every.screenshots);

    // The screen shows what it shows when every frame is presented right after each
    // screenshot, once drawing has paused for a refresh, and at the end; in between it may show
    // an older frame.
    for (int pass : {SCREENSHOT_PASSES[0], SCREENSHOT_PASSES[1], PAUSE_PASS, PASSES})
        EXPECT_EQ(paced.screens[pass], every.screens[pass]) << "after pass " << pass;
    int stale = 0;
    for (int pass = 0; pass < PASSES; pass++)
        stale += paced.screens[pass] != every.screens[pass];
    EXPECT_GT(stale, 0);
}

} // namespace
