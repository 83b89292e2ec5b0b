// The real program in a real window: each stereo presentation saved by the screenshot key and
// read back with an independent BMP reader, and every way a run can end.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/memory_map.h"
#include "frame/options.h"
#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"
#include "tools/v810_asm.h"
#include "tests/support/x11_helpers.h"
#include "video/display.h"
#include "video/renderer.h"
#include "machine/machine.h"

#include <allegro.h>

using namespace testing_support;

namespace {

// The test scene, in console coordinates:
// - world 31, a BG world: a 64 x 32 block of character 1 (pixel value 3, colour 4) at
//   (32, 16); the rest of the map is character 0, transparent, over the background colour 1;
// - world 30, an object world: object 0, character 2 (pixel value 2, colour 3), at (200, 100)
//   with parallax 4, so the left eye sees it at x 196 and the right eye at x 204;
// - world 29 ends the list.
// GPLT0 and JPLT0 map pixel value p to brightness index p; BRTA = BRTB = BRTC = 32 give the
// shades 21, 42, 63. Cartridge RAM gets a marker and a counter the main loop keeps counting.
struct Poke {
    uint32_t address;
    uint32_t value;
};

const Poke scene_pokes[] = {
    {0x0005F824, 32},     {0x0005F826, 32},     {0x0005F828, 32},  // BRTA, BRTB, BRTC
    {0x0005F860, 0xE4},   {0x0005F868, 0xE4},   {0x0005F870, 0},   // GPLT0, JPLT0, BKCOL
    {0x0003DBE0, 0xC000}, {0x0003DBEE, 383},    {0x0003DBF0, 223}, // world 31: W, H
    {0x0003DBC0, 0xF000},                                          // world 30: objects
    {0x0003DBA0, 0x0040},                                          // world 29: End
    {0x0003E000, 200},    {0x0003E002, 0xC004}, {0x0003E004, 100},
    {0x0003E006, 2},      {0x0005F842, 0x0002}, // XPCTRL: drawing on
};

std::string test_cartridge_source() {
    std::ostringstream s;
    s << R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  li 0x06000000, r20          ; cartridge RAM
        li 0x5A, r11
        st.b r11, 0[r20]
        ; characters 1 and 2: every row all pixel value 3, then all 2
        li 0x00006010, r10
        li 0xFFFF, r11
        li 0xAAAA, r12
        mov 8, r13
chr:    st.h r11, 0[r10]
        st.h r12, 16[r10]
        add 2, r10
        add -1, r13
        bne chr
        ; the 8 x 4 cell block of character 1 at cell (4, 2) of BG map segment 0
        li 0x00020108, r10
        li 1, r11
        mov 4, r12
row:    mov 8, r13
        mov r10, r14
cell:   st.h r11, 0[r14]
        add 2, r14
        add -1, r13
        bne cell
        addi 128, r10, r10
        add -1, r12
        bne row
)";
    for (const Poke& p : scene_pokes) {
        s << "        li " << p.address << ", r10\n";
        s << "        li " << p.value << ", r11\n";
        s << "        st.h r11, 0[r10]\n";
    }
    s << R"(
        mov 0, r15
loop:   add 1, r15
        st.w r15, 4[r20]
        br loop
)";
    return s.str();
}

class DisplayWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
        v810::Assembled cart = v810::assemble(test_cartridge_source());
        ASSERT_TRUE(cart.ok()) << cart.error;
        write_file(dir.file("scene.vb"), cart.image);
    }

    // The save holds the marker and the main loop's count of its rounds.
    void expect_save_written() {
        std::vector<uint8_t> save = read_file(dir.file("scene.ram"));
        ASSERT_EQ(save.size(), 8192u);
        EXPECT_EQ(save[0], 0x5A);
        uint32_t rounds = save[4] | save[5] << 8 | save[6] << 16 | uint32_t(save[7]) << 24;
        EXPECT_GT(rounds, 0u);
    }

    TempDir dir;
};

struct ModeCase {
    const char* word;
    std::vector<std::string> extra;
    int width, height;
    std::vector<Point> points;
    // Palette entries (index, r, g, b) in the saved picture.
    std::vector<std::vector<int>> entries;
};

// Shades 21, 42, 63 saved as 8-bit intensities.
constexpr int S1 = 85, S2 = 170, S3 = 255;

const std::vector<ModeCase>& mode_cases() {
    static const std::vector<ModeCase> cases = {
        {"normal",
         {},
         384,
         224,
         {{0, 0, 1},
          {40, 20, 4},
          {95, 47, 4},
          {96, 48, 1},
          {200, 100, 3},
          {207, 107, 3},
          {198, 100, 1},
          {208, 100, 1}},
         {{1, 0, 0, 0}, {2, S1, S1, S1}, {3, S2, S2, S2}, {4, S3, S3, S3}}},
        // Left eye red, right eye blue: 8 + l + 4r.
        {"red_blue",
         {},
         384,
         224,
         {{0, 0, 8}, {40, 20, 23}, {198, 100, 10}, {206, 100, 16}},
         {{8, 0, 0, 0}, {10, S2, 0, 0}, {16, 0, 0, S2}, {23, S3, 0, S3}}},
        {"interlace",
         {},
         384,
         448,
         {{198, 200, 3}, {198, 201, 1}, {206, 200, 1}, {206, 201, 3}, {40, 40, 4}, {40, 41, 4}},
         {{3, S2, S2, S2}}},
        {"over_under",
         {},
         384,
         448,
         {{198, 100, 3}, {206, 100, 1}, {198, 324, 1}, {206, 324, 3}, {40, 244, 4}},
         {{4, S3, S3, S3}}},
        {"side",
         {},
         768,
         224,
         {{198, 100, 3}, {206, 100, 1}, {384 + 198, 100, 1}, {384 + 206, 100, 3}},
         {{3, S2, S2, S2}}},
        {"cscope",
         {},
         384,
         448,
         {{198, 100, 3}, {206, 100, 1}, {198, 324, 1}, {206, 324, 3}},
         {{2, S1, S1, S1}}},
        // The eyes swapped: the right eye's picture on top.
        {"over_under",
         {"-flip"},
         384,
         448,
         {{198, 100, 1}, {206, 100, 3}, {198, 324, 3}, {206, 324, 1}},
         {}},
        // A screen smaller than the picture still saves the whole picture.
        {"side", {"-display", "320"}, 768, 224, {{384 + 206, 100, 3}, {40, 20, 4}}, {}},
        {"red_blue",
         {"-pallet", "rbg"},
         384,
         224,
         {{206, 100, 16}},
         {{16, 0, S2, S2}, {10, S2, 0, 0}}},
    };
    return cases;
}

TEST_F(DisplayWindow, EachPresentationIsSavedByTheScreenshotKey) {
    for (const ModeCase& c : mode_cases()) {
        SCOPED_TRACE(std::string("-dspmode ") + c.word + (c.extra.empty() ? "" : " " + c.extra[0]));
        TempDir run_dir;
        write_file(run_dir.file("scene.vb"), read_file(dir.file("scene.vb")));
        std::vector<std::string> options = {"-dspmode", c.word};
        options.insert(options.end(), c.extra.begin(), c.extra.end());
        ProgramRun run;
        start(run, run_dir, "scene.vb", options);
        ASSERT_TRUE(find_window(run)) << output_of(run);
        press("p");
        ASSERT_TRUE(wait_for_file(run_dir.file("dsp0.bmp"))) << output_of(run);
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
        // One press, one picture.
        EXPECT_FALSE(file_exists(run_dir.file("dsp1.bmp")));

        Picture pic = read_picture(run_dir, "dsp0.bmp", c.points);
        ASSERT_TRUE(pic.ok);
        EXPECT_EQ(pic.mode, "P");
        EXPECT_EQ(pic.width, c.width);
        EXPECT_EQ(pic.height, c.height);
        for (size_t i = 0; i < c.points.size(); i++) {
            EXPECT_EQ(pic.pixels[i], c.points[i].colour)
                << "pixel (" << c.points[i].x << ", " << c.points[i].y << ")";
        }
        for (const std::vector<int>& e : c.entries) {
            int i = e[0];
            EXPECT_EQ((std::vector<int>{pic.palette[3 * i], pic.palette[3 * i + 1],
                                        pic.palette[3 * i + 2]}),
                      (std::vector<int>{e[1], e[2], e[3]}))
                << "palette entry " << i;
        }
        std::vector<uint8_t> save = read_file(run_dir.file("scene.ram"));
        ASSERT_EQ(save.size(), 8192u);
        EXPECT_EQ(save[0], 0x5A);
    }
}

// The window's own pixels read back from the X server against the 1x screenshot: each pixel of
// the shown part of the picture must be an n x n block of the screenshot's colour. Prints the
// window's size, the picture's size and the number of pixels that differ.
const char window_comparer[] = R"(import sys
from PIL import Image
win = Image.open(sys.argv[1]).convert('RGB')
bmp = Image.open(sys.argv[2])
n, mode_w, mode_h = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
pal = bmp.getpalette()
src = bmp.load()
out = win.load()
w, h = min(bmp.size[0], mode_w), min(bmp.size[1], mode_h)
wrong = 0
for y in range(h * n):
    for x in range(w * n):
        i = src[x // n, y // n]
        if out[x, y] != tuple(pal[3 * i:3 * i + 3]):
            wrong += 1
print(win.size[0], win.size[1], bmp.size[0], bmp.size[1], wrong)
)";

struct ScaleCase {
    std::vector<std::string> options;
    int scale, mode_w, mode_h; // the mode's own size
    int picture_w, picture_h;  // the screenshot: always the presentation's 1x size
};

// What the window shows against the screenshot: the window's size, the screenshot's, and the
// pixels that differ from it scaled.
struct WindowComparison {
    int window_w = 0, window_h = 0, picture_w = 0, picture_h = 0, wrong = -1;
};

// Runs the scene with the case's options, saves a screenshot, covers and uncovers the window
// when asked, and compares what the window shows with the screenshot scaled.
WindowComparison compare_window(const TempDir& dir, const ScaleCase& c, bool cover) {
    WindowComparison result;
    std::string script = dir.file("compare.py");
    write_file(script,
               std::vector<uint8_t>(window_comparer, window_comparer + sizeof window_comparer - 1));
    TempDir run_dir;
    write_file(run_dir.file("scene.vb"), read_file(dir.file("scene.vb")));
    ProgramRun run;
    start(run, run_dir, "scene.vb", c.options);
    if (!find_window(run)) {
        ADD_FAILURE() << "no window: " << output_of(run);
        return result;
    }
    press("p");
    EXPECT_TRUE(wait_for_file(run_dir.file("dsp0.bmp"))) << output_of(run);
    if (cover) {
        EXPECT_EQ(cover_and_uncover(std::stoul(run.window, nullptr, 0)), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The scene does not change: every frame after the screenshot shows the same picture.
    std::string shot = run_dir.file("window.png");
    EXPECT_EQ(run_command("import -window " + run.window + " " + shot + " 2>&1"), 0);
    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);

    std::string out;
    EXPECT_EQ(run_command(python() + " " + script + " " + shot + " " + run_dir.file("dsp0.bmp") +
                              " " + std::to_string(c.scale) + " " + std::to_string(c.mode_w) + " " +
                              std::to_string(c.mode_h) + " 2>&1",
                          &out),
              0)
        << out;
    std::istringstream in(out);
    in >> result.window_w >> result.window_h >> result.picture_w >> result.picture_h >>
        result.wrong;
    return result;
}

TEST_F(DisplayWindow, ScaledWindowShowsEveryPixelAsABlockOfTheScreenshot) {
    const ScaleCase cases[] = {
        {{"-display", "640", "-scale", "2", "-dspmode", "over_under"}, 2, 640, 480, 384, 448},
        // The picture is cut at the mode's edges before it is scaled.
        {{"-display", "640", "-scale", "2", "-dspmode", "side"}, 2, 640, 480, 768, 224},
        {{"-display", "320", "-scale", "3", "-dspmode", "red_blue"}, 3, 320, 200, 384, 224},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.options[1] + " -scale " + c.options[3] + " " + c.options[5]);
        const WindowComparison got = compare_window(dir, c, false);
        EXPECT_EQ(got.window_w, c.scale * c.mode_w);
        EXPECT_EQ(got.window_h, c.scale * c.mode_h);
        EXPECT_EQ(got.picture_w, c.picture_w);
        EXPECT_EQ(got.picture_h, c.picture_h);
        EXPECT_EQ(got.wrong, 0);
    }
}

TEST_F(DisplayWindow, AWindowUncoveredShowsThePictureThatNoFrameCopiedAgain) {
    // The scene does not change, so frame after frame leaves the screen as it is; the window,
    // covered and uncovered meanwhile, still shows the picture, in each kind of window.
    const ScaleCase cases[] = {
        {{"-dspmode", "normal"}, 1, 384, 224, 384, 224},
        {{"-display", "640", "-scale", "2", "-dspmode", "side"}, 2, 640, 480, 768, 224},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.options.back());
        EXPECT_EQ(compare_window(dir, c, true).wrong, 0);
    }
}

TEST_F(DisplayWindow, WindowLargerThanTheXScreenIsRefused) {
    // 4096 x 3072: larger than any test server's screen.
    ProgramRun run;
    start(run, dir, "scene.vb", {"-display", "1024", "-scale", "4"});
    EXPECT_EQ(wait_exit(run), 1);
    EXPECT_NE(output_of(run).find("Screen faild to initialize, exiting\n"), std::string::npos)
        << output_of(run);
    expect_save_written();
}

TEST_F(DisplayWindow, EveryPressSavesTheNextPicture) {
    // An earlier run's picture stays: this run's numbers go on after it.
    const std::vector<uint8_t> earlier = {'B', 'M', 1, 2, 3};
    write_file(dir.file("dsp4.bmp"), earlier);
    ProgramRun run;
    start(run, dir, "scene.vb", {});
    ASSERT_TRUE(find_window(run)) << output_of(run);
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp5.bmp")));
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp6.bmp")));
    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    EXPECT_FALSE(file_exists(dir.file("dsp7.bmp")));
    EXPECT_FALSE(file_exists(dir.file("dsp0.bmp")));
    EXPECT_EQ(read_file(dir.file("dsp4.bmp")), earlier);
    EXPECT_EQ(read_picture(dir, "dsp6.bmp", {}).width, 384);
    expect_save_written();
}

// No game pad is plugged in here: the pads' absence is no error and says nothing.
TEST_F(DisplayWindow, EscapeEndsTheRunWithTheSaveWritten) {
    ProgramRun run;
    start(run, dir, "scene.vb", {"-frmskp", "3"});
    ASSERT_TRUE(find_window(run)) << output_of(run);
    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    EXPECT_EQ(output_of(run).find("oystick"), std::string::npos) << output_of(run);
    expect_save_written();
}

TEST_F(DisplayWindow, CloseButtonEndsTheRunWithTheSaveWritten) {
    ProgramRun run;
    start(run, dir, "scene.vb", {});
    ASSERT_TRUE(find_window(run)) << output_of(run);
    ASSERT_EQ(send_close_request(std::stoul(run.window)), 1);
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    expect_save_written();
}

// A recording that fills a small disk is given up, so the save beside the cartridge still fits.
TEST_F(DisplayWindow, FullDiskLosesTheRecordingButNotTheSave) {
    TempDir run_dir;
    const std::string disk = run_dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const SmallDisk small(disk, 64);
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
    v810::Assembled cart = v810::assemble(test_cartridge_source(), 0x1000);
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(disk + "/scene.vb", cart.image);
    ProgramRun run;
    start(run, run_dir, "disk/scene.vb", {"-console", "-wav", "disk/take.wav"});
    ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
    // A second of sound is 167 KB: the disk is full well before.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    press("Escape");
    EXPECT_EQ(wait_exit(run), 1) << output_of(run);
    EXPECT_TRUE(output_of(run).ends_with("\nThe recording disk/take.wav could not be completed"))
        << output_of(run);
    std::vector<uint8_t> save = read_file(disk + "/scene.ram");
    ASSERT_EQ(save.size(), 8192u) << output_of(run);
    EXPECT_EQ(save[0], 0x5A);
    std::string listing;
    run_command("ls -A " + disk, &listing);
    EXPECT_EQ(listing, "scene.ram\nscene.vb\n");
}

TEST_F(DisplayWindow, StopSignalsEndTheRunWithTheSaveWritten) {
    struct Mode {
        std::vector<std::string> options;
        const char* window_name;
    };
    const Mode modes[] = {{{}, "^halcot$"}, {{"-console"}, "^halcot - "}};
    for (const Mode& mode : modes) {
        for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) {
            SCOPED_TRACE(std::to_string(signal_number) + (mode.options.empty() ? "" : " -console"));
            TempDir run_dir;
            write_file(run_dir.file("scene.vb"), read_file(dir.file("scene.vb")));
            ProgramRun run;
            start(run, run_dir, "scene.vb", mode.options);
            ASSERT_TRUE(find_window(run, mode.window_name)) << output_of(run);
            kill(run.pid, signal_number);
            EXPECT_EQ(wait_exit(run), 0) << output_of(run);
            std::vector<uint8_t> save = read_file(run_dir.file("scene.ram"));
            ASSERT_EQ(save.size(), 8192u);
            EXPECT_EQ(save[0], 0x5A);
        }
    }
}

TEST_F(DisplayWindow, DemoCartridgeRunsUntilEscape) {
    std::string demo = std::string(HALCOT_BUILD_DIR) + "/demo.vb";
    ASSERT_TRUE(file_exists(demo));
    write_file(dir.file("demo.vb"), read_file(demo));
    ProgramRun run;
    start(run, dir, "demo.vb", {"-dspmode", "side"});
    ASSERT_TRUE(find_window(run)) << output_of(run);
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp0.bmp")));
    // The left pad moves the objects and Start changes the palette; the run goes on.
    press("f");
    press("b");
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp1.bmp")));
    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);

    Picture first = read_picture(dir, "dsp0.bmp", {});
    Picture second = read_picture(dir, "dsp1.bmp", {});
    EXPECT_EQ(first.width, 768);
    EXPECT_EQ(first.height, 224);
    EXPECT_NE(first.palette, second.palette) << "Start did not change the palette";
    std::vector<uint8_t> a = read_file(dir.file("dsp0.bmp"));
    std::vector<uint8_t> b = read_file(dir.file("dsp1.bmp"));
    EXPECT_NE(a, b);
}

// The speed in the title, "halcot - NN%", or -1 when the title shows no figure.
int title_percent(const ProgramRun& run) {
    const std::string name = window_name(run);
    const size_t dash = name.find(" - ");
    if (dash == std::string::npos || name.back() != '%') return -1;
    return atoi(name.c_str() + dash + 3);
}

TEST_F(DisplayWindow, ConsoleModeShowsTheFrameBuffersAtTheConsolesSpeedWithItsKeys) {
    ProgramRun run;
    start(run, dir, "scene.vb", {"-console"});
    ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);

    // The VIP drew the scene into its frame buffers, both eyes, and the display shows the left
    // one: the object with its parallax (x 196 for the left eye).
    press("p");
    ASSERT_TRUE(wait_for_file(dir.file("dsp0.bmp"))) << output_of(run);
    Picture pic = read_picture(
        dir, "dsp0.bmp",
        {{0, 0, 0}, {40, 20, 0}, {196, 100, 0}, {203, 107, 0}, {204, 100, 0}, {195, 100, 0}});
    ASSERT_TRUE(pic.ok);
    EXPECT_EQ(pic.width, 384);
    EXPECT_EQ(pic.height, 224);
    const int expected[] = {1, 4, 3, 3, 1, 1};
    for (size_t i = 0; i < pic.pixels.size(); i++)
        EXPECT_EQ(pic.pixels[i], expected[i]) << "point " << i;

    // Paced, the title shows the speed once a second, never much above the console's; how far
    // below it a busy machine falls is not this test's business.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    const int paced = title_percent(run);
    EXPECT_GT(paced, 0) << window_name(run);
    EXPECT_LE(paced, 115) << window_name(run);

    // Held Tab runs unpaced: clearly above the paced range, even in the sanitizer build on a
    // busy machine, where it reaches only about 1.4 times the console's speed.
    run_command("xdotool keydown Tab; sleep 2.5");
    const int fast = title_percent(run);
    run_command("xdotool keyup Tab");
    EXPECT_GT(fast, 120) << window_name(run);

    // The pause key freezes the game, and again lets it go on.
    press("Pause");
    for (int i = 0; i < 60 && window_name(run) != "halcot - paused"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(window_name(run), "halcot - paused");
    press("Pause");
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_GT(title_percent(run), 0) << window_name(run);

    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    expect_save_written();
}

// Runs wherever DISPLAY is: the point is a display that is not there.
TEST(DisplayWithoutServer, ReportsAndEndsThroughTheNormalShutdown) {
    TempDir dir;
    v810::Assembled cart = v810::assemble(test_cartridge_source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("scene.vb"), cart.image);
    int n = 250;
    while (file_exists("/tmp/.X11-unix/X" + std::to_string(n)))
        n++;
    std::string display = ":" + std::to_string(n);
    ProgramRun run;
    start(run, dir, "scene.vb", {}, display.c_str());
    EXPECT_EQ(wait_exit(run), 1);
    EXPECT_NE(output_of(run).find("Screen faild to initialize, exiting\n"), std::string::npos)
        << output_of(run);
    // The start-up stretch already wrote cartridge RAM: the save is not lost.
    std::vector<uint8_t> save = read_file(dir.file("scene.ram"));
    ASSERT_EQ(save.size(), 8192u);
    EXPECT_EQ(save[0], 0x5A);
}

// A listener on the loopback port of an X display that takes connections and never answers.
struct SilentServer {
    int fd = -1;
    int number = -1;
    SilentServer() {
        for (int n = 150; n < 250 && number < 0; n++) {
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(fd, 4) == 0) {
                number = n;
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    ~SilentServer() {
        if (fd >= 0) close(fd);
    }
    // The first connection, taken within ten seconds; -1 when none came.
    int take() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? accept(fd, nullptr, nullptr) : -1;
    }
};

// A server that takes the connection and never answers is given up on after a few seconds, and a
// stop signal meanwhile ends the wait at once; either way the run ends through its shutdown.
TEST(DisplayWithoutServer, SilentServerIsGivenUpOn) {
    TempDir dir;
    v810::Assembled cart = v810::assemble(test_cartridge_source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("scene.vb"), cart.image);
    for (int signal_number : {0, SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        SilentServer server;
        ASSERT_GE(server.number, 0) << "no free loopback port for a display";
        const std::string display = "127.0.0.1:" + std::to_string(server.number);
        ProgramRun run;
        start(run, dir, "scene.vb", {}, display.c_str());
        const int connection = server.take();
        ASSERT_GE(connection, 0) << output_of(run);
        if (signal_number != 0) kill(run.pid, signal_number);
        EXPECT_EQ(wait_exit(run, signal_number != 0 ? 1 : 10), 1) << output_of(run);
        close(connection);
        if (signal_number == 0) {
            EXPECT_TRUE(output_of(run).ends_with("\nThe X server at " + display +
                                                 " did not answer within 3 seconds"))
                << output_of(run);
        }
        std::vector<uint8_t> save = read_file(dir.file("scene.ram"));
        ASSERT_EQ(save.size(), 8192u);
        EXPECT_EQ(save[0], 0x5A);
    }
}

} // namespace
