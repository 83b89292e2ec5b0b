// The palette: shades from the brightness registers, the colour schemes and the red/blue
// mixtures, and what reaches the graphics library.
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "frame/options.h"
#include "tests/support/memory_video.h"
#include "video/display.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

// Holds one palette entry's three components, so that a test compares them in a single check and a
// failure prints all three.
struct Colour {
    int r, g, b;
    bool operator==(const Colour&) const = default;
};

// GoogleTest finds this by argument lookup and uses it for failure messages; without it a mismatch
// would print as raw bytes.
std::ostream& operator<<(std::ostream& os, const Colour& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Colour entry(int i) {
    return {display_palette[i].r, display_palette[i].g, display_palette[i].b};
}

class Palette : public ::testing::Test {
  protected:
    // Runs once, before the first test: build_palette hands its result to Allegro, so the graphics
    // side has to be up by then.
    static void SetUpTestSuite() { ASSERT_TRUE(testing_support::start_graphics_without_display()); }

    // Tests that loop over cases also call this directly, so that no option, register or palette
    // entry carries over from the case before. Options must therefore be set after the call.
    void SetUp() override {
        emu_options = default_options();
        vip_regs_reset();
        // A marker in every entry shows which ones build_palette leaves alone.
        for (RGB& c : display_palette)
            c = RGB{7, 7, 7, 0};
    }

    // The three shades of the plain (grey) palette, read back from entries 2-4.
    static std::vector<int> grey_shades() {
        // Only the red component is returned, so this catches a palette that is not grey, where
        // red alone would look right.
        EXPECT_EQ(entry(2).r, entry(2).g);
        return {entry(2).r, entry(3).r, entry(4).r};
    }
};

TEST_F(Palette, PlainModesByScheme) {
    struct Case {
        int palette;
        bool grey;
    };
    // Palette 1 puts the shade in red only; 0 and 2 both give grey.
    const Case schemes[] = {{0, true}, {1, false}, {2, true}};
    // Mode 1 is left out because it fills the mixtures instead, which the next test covers.
    for (int mode : {0, 2, 3, 4, 5}) {
        for (const Case& c : schemes) {
            SetUp();
            emu_options.display_mode = mode;
            emu_options.palette = c.palette;
            build_palette(10, 30, 50);
            // Entries 0 and 1 are both black; the three arguments land in entries 2 to 4.
            const int shades[5] = {0, 0, 10, 30, 50};
            for (int i = 0; i < 5; i++) {
                int s = shades[i];
                Colour want = c.grey ? Colour{s, s, s} : Colour{s, 0, 0};
                EXPECT_EQ(entry(i), want)
                    << "mode " << mode << " palette " << c.palette << " entry " << i;
            }
            // The mixtures and everything else keep what they held.
            for (int i : {5, 8, 23, 255})
                EXPECT_EQ(entry(i), (Colour{7, 7, 7})) << "entry " << i;
        }
    }
}

TEST_F(Palette, RedBlueMixturesByScheme) {
    emu_options.display_mode = 1;
    const int shades[4] = {0, 12, 34, 56};
    for (int scheme = 0; scheme < 3; scheme++) {
        // This puts the display mode back to its default, so mode 1 is set again below.
        SetUp();
        emu_options.display_mode = 1;
        emu_options.palette = scheme;
        build_palette(12, 34, 56);
        for (int l = 0; l < 4; l++) {
            for (int r = 0; r < 4; r++) {
                int right = shades[r];
                // The left eye's shade is always red. The right eye's goes to blue in scheme 0, to
                // green in scheme 1 and to both in scheme 2. With scheme 0, l = 1 and r = 2, entry
                // 8 + 1 + 8 = 17 is (12, 0, 34).
                Colour want{shades[l], scheme == 0 ? 0 : right, scheme == 1 ? 0 : right};
                EXPECT_EQ(entry(8 + l + 4 * r), want)
                    << "scheme " << scheme << " l " << l << " r " << r;
            }
        }
        // The plain entries are not the picture's in this mode.
        for (int i : {0, 1, 4, 7, 24, 255})
            EXPECT_EQ(entry(i), (Colour{7, 7, 7})) << "entry " << i;
    }
    // Left index 3 alone is pure red at the brightest shade.
    emu_options.palette = 0;
    build_palette(12, 34, 56);
    EXPECT_EQ(entry(11), (Colour{56, 0, 0}));
    EXPECT_EQ(entry(8), (Colour{0, 0, 0}));
}

// Each shade is limited to 63 by itself: 64 becomes 63, while 63, 5 and 0 pass unchanged.
TEST_F(Palette, ShadesAboveTheRangeAreBroughtDown) {
    build_palette(64, 100, 1000);
    EXPECT_EQ(grey_shades(), (std::vector<int>{63, 63, 63}));
    build_palette(63, 5, 0);
    EXPECT_EQ(grey_shades(), (std::vector<int>{63, 5, 0}));
}

TEST_F(Palette, FixedPaletteIgnoresTheShades) {
    emu_options.fix_palette = 1;
    build_palette(0, 0, 0);
    EXPECT_EQ(grey_shades(), (std::vector<int>{21, 42, 63}));
    emu_options.display_mode = 1;
    build_palette(5, 5, 5);
    // Left index 3 and right index 2 make entry 19: red 63 from the third fixed shade, blue 42
    // from the second.
    EXPECT_EQ(entry(8 + 3 + 4 * 2), (Colour{63, 0, 42}));
}

TEST_F(Palette, IsHandedToTheLibrary) {
    emu_options.palette = 1;
    build_palette(11, 22, 33);
    PALETTE current;
    get_palette(current);
    // All 256 entries are compared, so the markers that build_palette left alone must reach the
    // library too.
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ((Colour{current[i].r, current[i].g, current[i].b}), entry(i)) << "entry " << i;
    }
}

TEST_F(Palette, SchemeWordsThatShareAPalette) {
    auto palette_for = [this](const char* word) {
        SetUp();
        std::string rom = "game.vb", option = "-pallet", value = word;
        char* argv[] = {rom.data(), rom.data(), option.data(), value.data()};
        parse_options(4, argv);
        // Mode 1 makes the schemes tell apart by their mixtures; it is set after parsing so that
        // the options read from the words cannot replace it.
        emu_options.display_mode = 1;
        build_palette(20, 40, 60);
        std::vector<Colour> all;
        for (int i = 0; i < 256; i++)
            all.push_back(entry(i));
        return all;
    };
    EXPECT_EQ(palette_for("rb"), palette_for("normal"));
    EXPECT_EQ(palette_for("rg"), palette_for("red"));
    EXPECT_NE(palette_for("rbg"), palette_for("normal"));
    EXPECT_NE(palette_for("red"), palette_for("normal"));
}

struct BrightnessCase {
    uint16_t brta, brtb, brtc;
    int brite;
    int fixpal;
    std::vector<int> shades;
};

// The expected shades follow from running sums: t1 = BRTA, t2 = t1 + BRTB, t3 = t2 + BRTC. Each is
// multiplied by the setting k, at most 64, and divided by the larger of t3 and 64; k above 64 then
// adds k - 64, and the result stops at 63. For 5, 7, 9 and k = 50 the sums are 5, 12, 21, giving
// 250 / 64 = 3, 600 / 64 = 9 and 1050 / 64 = 16.
TEST_F(Palette, BrightnessRegistersAndSetting) {
    const BrightnessCase cases[] = {
        {32, 32, 32, 64, 0, {21, 42, 63}}, // t3 = 96 divides; 64 is brought down
        {16, 16, 16, 64, 0, {16, 32, 48}}, // t3 below 64: divided by 64
        {16, 16, 16, 96, 0, {48, 63, 63}}, // above 64 the setting adds k - 64
        {0, 0, 0, 64, 0, {0, 0, 0}},
        {0, 0, 0, 10, 0, {0, 0, 0}},
        {0, 0, 0, 100, 0, {36, 36, 36}},
        {16, 16, 16, 32, 0, {8, 16, 24}},
        {32, 32, 32, 0, 0, {0, 0, 0}},    // -brite 0: a black picture
        {10, 20, 200, 64, 0, {2, 8, 63}}, // d = 230: 640 / 230, 1920 / 230, 14720 / 230
        {32, 32, 32, 0, 1, {21, 42, 63}}, // -fixpal wins over everything
        {1, 1, 1, 127, 1, {21, 42, 63}},
        {5, 7, 9, 50, 0, {3, 9, 16}}, // truncated after the multiplication
        {0xFFFF, 0xFFFF, 0xFFFF, 127, 0, {63, 63, 63}},
    };
    for (const BrightnessCase& c : cases) {
        SetUp();
        machine.vip_regs.BRTA = c.brta;
        machine.vip_regs.BRTB = c.brtb;
        machine.vip_regs.BRTC = c.brtc;
        emu_options.brightness = c.brite;
        emu_options.fix_palette = c.fixpal;
        // The registers are written directly here, which does not mark the brightness as changed,
        // so the flag is raised by hand.
        brightness_dirty = 1;
        update_brightness();
        std::vector<int> want = c.shades;
        for (int& s : want)
            s = s > 63 ? 63 : s;
        EXPECT_EQ(grey_shades(), want) << c.brta << "/" << c.brtb << "/" << c.brtc << " k "
                                       << c.brite << " fixpal " << c.fixpal;
        EXPECT_EQ(brightness_dirty, 0);
    }
}

TEST_F(Palette, BrightnessRebuildsOnlyWhenDirty) {
    machine.vip_regs.BRTA = machine.vip_regs.BRTB = machine.vip_regs.BRTC = 16;
    // The flag is still clear, so the new registers have no effect and the marker stays.
    update_brightness();
    EXPECT_EQ(entry(2), (Colour{7, 7, 7}));
    brightness_dirty = 1;
    update_brightness();
    EXPECT_EQ(grey_shades(), (std::vector<int>{16, 32, 48}));
    // A rebuild would now give 0, 16, 32; the old shades remain because the update before cleared
    // the flag.
    machine.vip_regs.BRTA = 0;
    update_brightness();
    EXPECT_EQ(grey_shades(), (std::vector<int>{16, 32, 48}));
}

} // namespace
