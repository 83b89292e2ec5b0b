// Console mode's player window under Xvfb servers of its own: its size and where the picture lies
// in it for each layout, with and without -scale and -display; the full screen (by the graphics
// library without a window manager, by the window manager with one) and F11; the player's
// colours; every picture read back from the X server against the screenshot key's picture.
#include <algorithm>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"
#include "tests/support/x11_helpers.h"
#include "tools/v810_asm.h"

using namespace testing_support;

namespace {

// A still scene: BKCOL 1 gives the whole picture a shade that is not black, so the picture's
// edges show; an 8 x 4 cell block of pixel value 3 at its top-left corner, and an object of
// pixel value 2 at (200, 100) with parallax 4 (x 196 in the left eye, 204 in the right).
const char scene_source[] = R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  li 0x00006010, r10          ; characters 1 (all 3) and 2 (all 2)
        li 0xFFFF, r11
        li 0xAAAA, r12
        mov 8, r13
chr:    st.h r11, 0[r10]
        st.h r12, 16[r10]
        add 2, r10
        add -1, r13
        bne chr
        li 0x00020000, r10          ; BG map segment 0, cells (0-7, 0-3)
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
        li pokes, r10
poke:   ld.w 0[r10], r11
        cmp 0, r11
        be done
        ld.w 4[r10], r12
        st.h r12, 0[r11]
        add 8, r10
        br poke
done:   br done
        .align 4
pokes:  .word 0x0005F824, 32, 0x0005F826, 32, 0x0005F828, 32   ; BRTA-BRTC
        .word 0x0005F860, 0xE4, 0x0005F868, 0xE4, 0x0005F870, 1 ; GPLT0, JPLT0, BKCOL
        .word 0x0003DBE0, 0xC000, 0x0003DBEE, 383, 0x0003DBF0, 223 ; world 31: BG
        .word 0x0003DBC0, 0xF000, 0x0003DBA0, 0x0040            ; world 30 objects, 29 End
        .word 0x0003E000, 200, 0x0003E002, 0xC004, 0x0003E004, 100, 0x0003E006, 2
        .word 0x0005F842, 2, 0                                  ; XPCTRL: drawing on
)";

// The screen (the root window, or one window) read back against the screenshot key's picture:
// each piece "sx,sy,w,h,x,y" of the picture shown at (x, y) with every pixel an n x n block,
// black everywhere else; "interlace" for the interlaced picture, whose rows alternate between the
// eyes at every scale. Prints the captured size and the number of pixels that differ.
const char comparer[] = R"(import sys
import numpy as np
from PIL import Image
shot = np.array(Image.open(sys.argv[1]).convert('RGB')).astype(int)
bmp = Image.open(sys.argv[2])
pal = np.array(bmp.getpalette()[:768]).reshape(-1, 3)
index = np.array(bmp)
n = int(sys.argv[3])
interlaced = sys.argv[4] == 'interlace'
expected = np.zeros_like(shot)
for piece in sys.argv[5:]:
    sx, sy, w, h, x, y = map(int, piece.split(','))
    big = pal[index[sy:sy + h, sx:sx + w]].repeat(n, 0).repeat(n, 1)
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w * n, shot.shape[1]), min(y + h * n, shot.shape[0])
    expected[y0:y1, x0:x1] = big[y0 - y:y1 - y, x0 - x:x1 - x]
wrong = np.any(shot != expected, axis=2)
if interlaced:
    # Picture row r shows row r // n of the eye r % 2 names; the screenshot has that row only
    # where r // n has the same parity. The other rows are left out, inside the picture.
    x, y, h = int(sys.argv[5].split(',')[4]), int(sys.argv[5].split(',')[5]), 224
    for r in range(h * n):
        if (r // n) % 2 != r % 2 and 0 <= y + r < shot.shape[0]:
            wrong[y + r, max(x, 0):x + 384 * n] = False
print(shot.shape[1], shot.shape[0], int(wrong.sum()))
)";

struct Piece {
    int sx, sy, w, h, x, y;
};

class PlayerWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        v810::Assembled cart = v810::assemble(scene_source);
        ASSERT_TRUE(cart.ok()) << cart.error;
        write_file(dir.file("scene.vb"), cart.image);
        write_file(dir.file("compare.py"),
                   std::vector<uint8_t>(comparer, comparer + sizeof comparer - 1));
    }

    // Starts the program with a private 1280 x 1024 screen; skips when no server can be had.
    bool start_server(PrivateServer& server, bool window_manager) {
        std::string why;
        if (!server.start(1280, 1024, window_manager, &why)) {
            skipped = why;
            return false;
        }
        return true;
    }

    // The screenshot key's picture of the run, once the scene is drawn (the block's colour at
    // the top-left corner: 4, or 23 mixed in red_blue; the display shows black before the first
    // drawing): the number N of
    // its "dspN.bmp", or -1.
    int screenshot(const TempDir& run_dir) {
        for (int n = 0; n < 10; n++) {
            press("p");
            const std::string name = "dsp" + std::to_string(n) + ".bmp";
            if (!wait_for_file(run_dir.file(name))) return -1;
            const Picture pic = read_picture(run_dir, name, {{0, 0, 0}});
            if (pic.ok && (pic.pixels[0] == 4 || pic.pixels[0] == 23)) return n;
        }
        return -1;
    }

    // Captures the window (or the root window: "root") and compares it; returns the pixels that
    // differ, and the captured size in *w, *h.
    int differing_pixels(const TempDir& run_dir, const std::string& window, int number, int n,
                         const std::vector<Piece>& pieces, int* w, int* h,
                         bool interlaced = false) {
        const std::string shot = run_dir.file("capture.png");
        std::string out;
        if (run_command("import -window " + window + " " + shot + " 2>&1", &out) != 0) {
            ADD_FAILURE() << out;
            return -1;
        }
        std::string command = python() + " " + dir.file("compare.py") + " " + shot + " " +
                              run_dir.file("dsp" + std::to_string(number) + ".bmp") + " " +
                              std::to_string(n) + (interlaced ? " interlace" : " blocks");
        for (const Piece& p : pieces) {
            command += " " + std::to_string(p.sx) + "," + std::to_string(p.sy) + "," +
                       std::to_string(p.w) + "," + std::to_string(p.h) + "," + std::to_string(p.x) +
                       "," + std::to_string(p.y);
        }
        if (run_command(command + " 2>&1", &out) != 0) {
            ADD_FAILURE() << out;
            return -1;
        }
        std::istringstream in(out);
        int wrong = -1;
        in >> *w >> *h >> wrong;
        return wrong;
    }

    TempDir dir;
    std::string skipped;
};

struct GeometryCase {
    std::vector<std::string> options;
    int window_w, window_h;   // the window
    int picture_w, picture_h; // the screenshot: the layout's own size
    int scale;
    int x, y; // where the picture's top-left corner lies in the window
};

TEST_F(PlayerWindow, WindowFitsTheLayoutAndCentresThePicture) {
    PrivateServer server;
    if (!start_server(server, false)) GTEST_SKIP() << skipped;
    const GeometryCase cases[] = {
        // Without -display the screen is the layout's; the scale the largest up to 4 that fits.
        {{}, 1152, 672, 384, 224, 3, 0, 0},
        {{"-dspmode", "red_blue"}, 1152, 672, 384, 224, 3, 0, 0},
        {{"-dspmode", "interlace"}, 1152, 672, 384, 224, 3, 0, 0},
        {{"-dspmode", "over_under"}, 768, 896, 384, 448, 2, 0, 0},
        {{"-dspmode", "side"}, 768, 224, 768, 224, 1, 0, 0},
        {{"-dspmode", "cscope"}, 768, 896, 384, 448, 2, 0, 0},
        {{"-scale", "1"}, 384, 224, 384, 224, 1, 0, 0},
        {{"-dspmode", "over_under", "-scale", "1"}, 384, 448, 384, 448, 1, 0, 0},
        // With -display the picture is centred in that screen, cut evenly when larger.
        {{"-display", "640"}, 1280, 960, 384, 224, 2, 256, 256},
        {{"-display", "640", "-scale", "1", "-dspmode", "side"}, 640, 480, 768, 224, 1, -64, 128},
        {{"-display", "800", "-dspmode", "over_under"}, 800, 600, 384, 448, 1, 208, 76},
        {{"-display", "1024", "-dspmode", "interlace"}, 1024, 768, 384, 224, 1, 320, 272},
        {{"-display", "320", "-dspmode", "red_blue"}, 1280, 800, 384, 224, 4, -128, -48},
    };
    for (const GeometryCase& c : cases) {
        std::string label;
        for (const std::string& o : c.options)
            label += o + " ";
        SCOPED_TRACE(label);
        TempDir run_dir;
        write_file(run_dir.file("scene.vb"), read_file(dir.file("scene.vb")));
        std::vector<std::string> options = {"-console", "-nosound"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ProgramRun run;
        start(run, run_dir, "scene.vb", options);
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        const WindowGeometry g = window_geometry(std::stoul(run.window));
        EXPECT_EQ(g.width, c.window_w);
        EXPECT_EQ(g.height, c.window_h);
        const int shot = screenshot(run_dir);
        ASSERT_GE(shot, 0) << output_of(run);
        int w = 0, h = 0;
        const bool interlaced =
            std::find(c.options.begin(), c.options.end(), "interlace") != c.options.end();
        EXPECT_EQ(differing_pixels(run_dir, run.window, shot, c.scale,
                                   {{0, 0, c.picture_w, c.picture_h, c.x, c.y}}, &w, &h,
                                   interlaced),
                  0);
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
        const Picture pic = read_picture(run_dir, "dsp" + std::to_string(shot) + ".bmp", {});
        EXPECT_EQ(pic.width, c.picture_w);
        EXPECT_EQ(pic.height, c.picture_h);
    }
}

struct FullscreenCase {
    const char* layout;
    int scale;
    std::vector<Piece> pieces; // in the 1280 x 1024 screen
};

// Normal at 3; side at 1, each eye centred in its 640 x 1024 half; over_under at 2, each eye
// centred in its 1280 x 512 half.
const std::vector<FullscreenCase>& fullscreen_cases() {
    static const std::vector<FullscreenCase> cases = {
        {"normal", 3, {{0, 0, 384, 224, 64, 176}}},
        {"side", 1, {{0, 0, 384, 224, 128, 400}, {384, 0, 384, 224, 768, 400}}},
        {"over_under", 2, {{0, 0, 384, 224, 256, 32}, {0, 224, 384, 224, 256, 544}}},
    };
    return cases;
}

// Starts the scene of scene_dir in console mode's full screen with the layout, from a folder of
// its own.
void start_fullscreen(ProgramRun& run, const TempDir& run_dir, const TempDir& scene_dir,
                      const char* layout) {
    write_file(run_dir.file("scene.vb"), read_file(scene_dir.file("scene.vb")));
    start(run, run_dir, "scene.vb", {"-console", "-nosound", "-fullscreen", "-dspmode", layout});
}

TEST_F(PlayerWindow, FullScreenCentresThePictureWithoutAWindowManager) {
    PrivateServer server;
    if (!start_server(server, false)) GTEST_SKIP() << skipped;
    for (const FullscreenCase& c : fullscreen_cases()) {
        SCOPED_TRACE(c.layout);
        TempDir run_dir;
        ProgramRun run;
        start_fullscreen(run, run_dir, dir, c.layout);
        // The library's full screen is a window of its own that takes the keyboard.
        ASSERT_TRUE(wait_until([] { return screen_covered(); })) << output_of(run);
        const int shot = screenshot(run_dir);
        ASSERT_GE(shot, 0) << output_of(run);
        int w = 0, h = 0;
        EXPECT_EQ(differing_pixels(run_dir, "root", shot, c.scale, c.pieces, &w, &h), 0);
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 1024);
        // F11 gives the window back, at the layout's size; F11 again the full screen.
        press("F11");
        ASSERT_TRUE(wait_until([] { return !screen_covered(); }));
        ASSERT_TRUE(find_window(run, "^halcot - "));
        const WindowGeometry g = window_geometry(std::stoul(run.window));
        EXPECT_TRUE(c.layout != std::string("normal") || (g.width == 1152 && g.height == 672))
            << g.width << " x " << g.height;
        press("F11");
        EXPECT_TRUE(wait_until([] { return screen_covered(); }));
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    }
}

TEST_F(PlayerWindow, FullScreenThroughTheWindowManager) {
    PrivateServer server;
    if (!start_server(server, true)) GTEST_SKIP() << skipped;
    for (const FullscreenCase& c : fullscreen_cases()) {
        SCOPED_TRACE(c.layout);
        TempDir run_dir;
        ProgramRun run;
        start_fullscreen(run, run_dir, dir, c.layout);
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        const unsigned long window = std::stoul(run.window);
        ASSERT_TRUE(wait_until([&] { return has_fullscreen_state(window); }));
        const WindowGeometry g = window_geometry(window);
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        EXPECT_EQ(g.width, 1280);
        EXPECT_EQ(g.height, 1024);
        const int shot = screenshot(run_dir);
        ASSERT_GE(shot, 0) << output_of(run);
        int w = 0, h = 0;
        EXPECT_EQ(differing_pixels(run_dir, "root", shot, c.scale, c.pieces, &w, &h), 0);
        press("F11");
        ASSERT_TRUE(wait_until([&] { return !has_fullscreen_state(window); }));
        const WindowGeometry back = window_geometry(window);
        EXPECT_LT(back.width, 1280);
        EXPECT_TRUE(c.layout != std::string("normal") || (back.width == 1152 && back.height == 672))
            << back.width << " x " << back.height;
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    }
}

struct ColourCase {
    std::vector<std::string> options;
    std::vector<std::vector<int>> entries; // palette entries (index, r, g, b) of the screenshot
};

// The scene's shades are 21, 42 and 63 (85, 170 and 255 in the BMP, whose 8-bit v is
// (v6 << 2) | (v6 >> 4)). A component c of a colour gives a shade s the 6-bit (s * c + 127) / 255:
// 0x80 makes 63 into 32 (130), 42 into 21 (85) and 21 into 11 (44).
TEST_F(PlayerWindow, PlayersColoursInThePictureAndOnTheScreen) {
    PrivateServer server;
    if (!start_server(server, false)) GTEST_SKIP() << skipped;
    const ColourCase cases[] = {
        // The console's red by default, grey when -pallet names it, any colour by -colour.
        {{}, {{1, 0, 0, 0}, {2, 85, 0, 0}, {3, 170, 0, 0}, {4, 255, 0, 0}}},
        {{"-pallet", "rbg"}, {{2, 85, 85, 85}, {4, 255, 255, 255}}},
        {{"-colour", "80FF00"}, {{2, 44, 85, 0}, {4, 130, 255, 0}}},
        {{"-dspmode", "side", "-colour", "00ff00"}, {{3, 0, 170, 0}, {4, 0, 255, 0}}},
        // red_blue: 8 + l + 4r mixes the left glass's colour at shade l and the right one's at r.
        {{"-dspmode", "red_blue"}, {{23, 255, 0, 255}, {10, 170, 0, 0}, {16, 0, 0, 170}}},
        {{"-dspmode", "red_blue", "-anaglyph", "ff8000,0080ff"},
         {{8, 0, 0, 0}, {23, 255, 255, 255}, {10, 170, 85, 0}, {16, 0, 85, 170}}},
    };
    for (const ColourCase& c : cases) {
        std::string label;
        for (const std::string& o : c.options)
            label += o + " ";
        SCOPED_TRACE(label);
        TempDir run_dir;
        write_file(run_dir.file("scene.vb"), read_file(dir.file("scene.vb")));
        std::vector<std::string> options = {"-console", "-nosound", "-scale", "1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ProgramRun run;
        start(run, run_dir, "scene.vb", options);
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        const int shot = screenshot(run_dir);
        ASSERT_GE(shot, 0) << output_of(run);
        // The window shows the picture in the screenshot's colours.
        const Picture pic = read_picture(run_dir, "dsp" + std::to_string(shot) + ".bmp", {});
        int w = 0, h = 0;
        EXPECT_EQ(differing_pixels(run_dir, run.window, shot, 1,
                                   {{0, 0, pic.width, pic.height, 0, 0}}, &w, &h),
                  0);
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
        for (const std::vector<int>& e : c.entries) {
            const int i = e[0];
            EXPECT_EQ((std::vector<int>{pic.palette[3 * i], pic.palette[3 * i + 1],
                                        pic.palette[3 * i + 2]}),
                      (std::vector<int>{e[1], e[2], e[3]}))
                << "palette entry " << i;
        }
    }
}

} // namespace
