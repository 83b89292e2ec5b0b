// The command line: option words and values in any letter case, and the usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/options.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::run_command;

// The words move into a static vector, so the pointers placed in argv stay valid after this
// function returns, while the tests read emu_options. The next call replaces that vector, so
// results that point into the words must be checked before parsing again.
void parse(std::vector<std::string> words) {
    std::vector<char*> argv;
    static std::vector<std::string> keep;
    keep = std::move(words);
    for (std::string& w : keep)
        argv.push_back(w.data());
    // As with the argv of main, a null pointer follows the last word. The count passed on is
    // keep.size(), which leaves that null out.
    argv.push_back(nullptr);
    parse_options(static_cast<int>(keep.size()), argv.data());
}

// Parses "halcot game.vb" and the words after it; returns the words, for the case's label.
std::string parse_after_game(const std::vector<std::string>& after) {
    // The program name takes index 0 and the cartridge index 1, so the words under test start at
    // index 2.
    std::vector<std::string> words = {"halcot", "game.vb"};
    words.insert(words.end(), after.begin(), after.end());
    parse(words);
    std::string label;
    for (const auto& w : after)
        label += w + " ";
    return label;
}

// One command line and the settings it must produce. The expected settings start from defaults(),
// so a case states only what its words change.
struct OptionCase {
    std::vector<std::string> words; // after "halcot game.vb"
    EmuOptions expected;            // fields compared below; rom_path ignored
};

// The settings of a command line with no option: these fields, every other one 0.
EmuOptions defaults() {
    struct Default {
        int32_t EmuOptions::*field;
        int32_t value;
    };
    // Pointers to members let one loop fill fields by table. A default that is not 0 needs a row
    // here, or the cases expect 0 for it.
    const Default fields[] = {{&EmuOptions::brightness, 64},
                              {&EmuOptions::screen_width, 640},
                              {&EmuOptions::screen_height, 480},
                              {&EmuOptions::gfx_driver, 1},
                              {&EmuOptions::scale, 1}};
    EmuOptions expected{};
    for (const Default& d : fields)
        expected.*d.field = d.value;
    return expected;
}

// Applies one change to a fresh copy of the defaults. The lambdas passed in capture nothing, which
// is what lets them convert to a plain function pointer.
EmuOptions with(void (*change)(EmuOptions&)) {
    EmuOptions o = defaults();
    change(o);
    return o;
}

// The cases share the global emu_options and run in order, so each also checks that parsing starts
// afresh: "641" must give driver 1 although "640v2" just before it gave driver 2. An out-of-range
// value leaves its setting alone, which is why the two "x" cases differ: 0 is a valid frame skip
// and replaces the 3, but it is no valid scale, so the 2 stays.
TEST(Options, WordsAndValuesInAnyCase) {
    const OptionCase cases[] = {
        {{}, defaults()},
        {{"-DISPLAY", "800V2"}, with([](EmuOptions& o) {
             // In these cases a "v2" size gives driver 2, 320 gives driver 0, and the other plain
             // sizes keep the default 1. "640v2" therefore changes the driver alone, its size
             // being the default already.
             o.gfx_driver = 2, o.screen_width = 800, o.screen_height = 600;
         })},
        {{"-display", "320"}, with([](EmuOptions& o) {
             o.gfx_driver = 0, o.screen_width = 320, o.screen_height = 200;
         })},
        {{"-display", "1024"},
         with([](EmuOptions& o) { o.screen_width = 1024, o.screen_height = 768; })},
        {{"-display", "640v2"}, with([](EmuOptions& o) { o.gfx_driver = 2; })},
        {{"-display", "641"}, defaults()},
        {{"-dspmode", "Red_Blue"}, with([](EmuOptions& o) { o.display_mode = 1; })},
        {{"-dspmode", "cscope"}, with([](EmuOptions& o) { o.display_mode = 5; })},
        {{"-dspmode", "side", "-dspmode", "interlace"},
         with([](EmuOptions& o) { o.display_mode = 2; })},
        {{"-pallet", "rb"}, defaults()},
        {{"-pallet", "RG"}, with([](EmuOptions& o) { o.palette = 1; })},
        {{"-pallet", "red"}, with([](EmuOptions& o) { o.palette = 1; })},
        {{"-pallet", "rbg"}, with([](EmuOptions& o) { o.palette = 2; })},
        {{"-frmskp", "7"}, with([](EmuOptions& o) { o.frame_skip = 7; })},
        {{"-frmskp", "12"}, defaults()},
        {{"-frmskp", "3", "-frmskp", "x"}, defaults()}, // text without digits reads as 0
        {{"-scale", "3"}, with([](EmuOptions& o) { o.scale = 3; })},
        {{"-SCALE", "4", "-display", "320"}, with([](EmuOptions& o) {
             o.scale = 4, o.gfx_driver = 0, o.screen_width = 320, o.screen_height = 200;
         })},
        {{"-scale", "5"}, defaults()},
        {{"-scale", "0"}, defaults()},
        {{"-scale", "2", "-scale", "x"}, with([](EmuOptions& o) { o.scale = 2; })}, // x reads 0
        {{"-brite", "127"}, with([](EmuOptions& o) { o.brightness = 127; })},
        {{"-brite", "200"}, defaults()},
        {{"-brite", "-5"}, defaults()},
        {{"-Flip", "-FIXPAL", "-disasm", "-debug", "-stdout"}, with([](EmuOptions& o) {
             o.flip = o.fix_palette = o.disasm = o.debug = o.log_to_stdout = 1;
         })},
        {{"bogus", "-flip"}, with([](EmuOptions& o) { o.flip = 1; })},
        {{"-dspmode", "-flip"}, defaults()}, // "-flip" is taken as the (unknown) value
        {{"-flip", "-brite"}, with([](EmuOptions& o) { o.flip = 1; })}, // value missing: skipped
        {{"-CONSOLE"}, with([](EmuOptions& o) { o.console = 1; })},
        {{"-console", "-flip"}, with([](EmuOptions& o) { o.console = o.flip = 1; })},
    };
    for (const OptionCase& c : cases) {
        const std::string label = parse_after_game(c.words);
        const EmuOptions& e = c.expected;
        // A reference to the global that the parse above has just rewritten. Only the fields
        // listed below are compared, so a field newly used in a case also needs its own line here.
        const EmuOptions& g = emu_options;
        EXPECT_EQ(g.frame_skip, e.frame_skip) << label;
        EXPECT_EQ(g.display_mode, e.display_mode) << label;
        EXPECT_EQ(g.flip, e.flip) << label;
        EXPECT_EQ(g.palette, e.palette) << label;
        EXPECT_EQ(g.debug, e.debug) << label;
        EXPECT_EQ(g.log_to_stdout, e.log_to_stdout) << label;
        EXPECT_EQ(g.brightness, e.brightness) << label;
        EXPECT_EQ(g.screen_width, e.screen_width) << label;
        EXPECT_EQ(g.screen_height, e.screen_height) << label;
        EXPECT_EQ(g.fix_palette, e.fix_palette) << label;
        EXPECT_EQ(g.disasm, e.disasm) << label;
        EXPECT_EQ(g.gfx_driver, e.gfx_driver) << label;
        EXPECT_EQ(g.console, e.console) << label;
        EXPECT_EQ(g.scale, e.scale) << label;
        EXPECT_STREQ(g.rom_path, "game.vb") << label;
    }
}

// A repeated -wav keeps the last name. The final case follows one that set "b.wav", so its null
// also shows that no name is carried over from an earlier parse.
TEST(Options, SoundOptions) {
    struct Case {
        std::vector<std::string> words;
        int no_sound;
        const char* wav; // null: no recording
    };
    const Case cases[] = {
        {{}, 0, nullptr},
        {{"-NoSound"}, 1, nullptr},
        {{"-WAV", "Take One.WAV"}, 0, "Take One.WAV"}, // a file name: its case is kept
        {{"-wav", "a.wav", "-nosound", "-wav", "b.wav"}, 1, "b.wav"},
        {{"-flip", "-wav"}, 0, nullptr}, // value missing: skipped
    };
    for (const Case& c : cases) {
        parse_after_game(c.words);
        EXPECT_EQ(emu_options.no_sound, c.no_sound);
        // A missing recording is a null pointer, not an empty string, so it is compared as a
        // pointer; a given name is compared by its characters.
        if (c.wav == nullptr)
            EXPECT_EQ(emu_options.wav_path, nullptr);
        else
            EXPECT_STREQ(emu_options.wav_path, c.wav);
    }
}

// Index 1 is taken as the cartridge even when it looks like an option. That leaves "640" as a lone
// word, and the width stays at its default, also 640.
TEST(Options, FirstArgumentIsAlwaysTheCartridge) {
    parse({"halcot", "-display", "640"});
    EXPECT_STREQ(emu_options.rom_path, "-display");
    EXPECT_EQ(emu_options.screen_width, 640);
}

// Compared with everything from " Usage:" to the end of the output, so a change to the program's
// text must be repeated here exactly. Some accepted words, such as -scale and -wav, are not listed
// in it.
const char usage_text[] = " Usage: halcot <rom_name.vb> [-options]\n"
                          " Options: \n"
                          "  -display (320, 640, 640v2, 800, 800v2, 1024, 1024v2) \n"
                          "  -dspmode (normal, red_blue, interlace, over_under, side, cscope)\n"
                          "  -frmskp (0-9)\n"
                          "  -pallet (normal, red, rb, rg, rbg)\n"
                          "  -brite (0-127)\n"
                          "  -flip\n"
                          "  -fixpal\n"
                          "  -disasm\n"
                          "  -debug\n"
                          "  -stdout\n";

// Asking for help succeeds with status 0, even with a cartridge name after it, while giving no
// argument at all prints the same text with status 2. Each args string starts with a space because
// it is appended directly to the binary's path.
TEST(Options, UsageTextAndExitStatus) {
    testing_support::TempDir dir;
    struct Case {
        const char* args;
        int status;
    } cases[] = {{"", 2}, {" -?", 0}, {" -help", 0}, {" -? game.vb", 0}};
    for (const Case& c : cases) {
        std::string out;
        int status =
            run_command("cd " + dir.path + " && " HALCOT_BINARY + std::string(c.args), &out);
        EXPECT_EQ(status, c.status) << c.args;
        // The banner's two lines come first; the usage text follows byte for byte.
        size_t at = out.find(" Usage:");
        // This must stop the test on failure: substr would throw on npos, and the iterator range
        // below would run past the string.
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), usage_text) << c.args;
        EXPECT_EQ(std::count(out.begin(), out.begin() + at, '\n'), 2) << out;
        // The log is opened after the options: no log file for the usage text.
        EXPECT_FALSE(testing_support::file_exists(dir.file("v810_err.txt")));
    }
}

// Console mode's words: read with -console only, anywhere on the line; without it they are
// unknown words, skipped alone, as before.
TEST(Options, ConsoleModeWindowAndColourWords) {
    // The three chosen fields record that an accepted value was given, not merely that the option
    // appeared: scale 9, display 801 and pallet blue all leave them 0. For the colours, -1 means
    // none was given, which keeps that state distinct from a colour value of 0.
    struct Case {
        std::vector<std::string> words;
        int fullscreen, scale_chosen, display_chosen, palette_chosen;
        int32_t colour, left, right;
        int flip;
    };
    const Case cases[] = {
        {{"-console"}, 0, 0, 0, 0, -1, -1, -1, 0},
        {{"-FullScreen", "-console"}, 1, 0, 0, 0, -1, -1, -1, 0},
        {{"-console", "-scale", "2", "-display", "800", "-pallet", "red"},
         0,
         1,
         1,
         1,
         -1,
         -1,
         -1,
         0},
        {{"-console", "-scale", "9", "-display", "801", "-pallet", "blue"},
         0,
         0,
         0,
         0,
         -1,
         -1,
         -1,
         0},
        {{"-console", "-colour", "FF8000"}, 0, 0, 0, 0, 0xFF8000, -1, -1, 0},
        {{"-anaglyph", "ff0000,00FFFF", "-console"}, 0, 0, 0, 0, -1, 0xFF0000, 0x00FFFF, 0},
        {{"-colour", "zz", "-flip", "-fullscreen"}, 0, 0, 0, 0, -1, -1, -1, 1},
    };
    for (const Case& c : cases) {
        const std::string label = parse_after_game(c.words);
        EXPECT_EQ(emu_options.fullscreen, c.fullscreen) << label;
        EXPECT_EQ(emu_options.scale_chosen, c.scale_chosen) << label;
        EXPECT_EQ(emu_options.display_chosen, c.display_chosen) << label;
        EXPECT_EQ(emu_options.palette_chosen, c.palette_chosen) << label;
        EXPECT_EQ(emu_options.colour, c.colour) << label;
        EXPECT_EQ(emu_options.anaglyph_left, c.left) << label;
        EXPECT_EQ(emu_options.anaglyph_right, c.right) << label;
        EXPECT_EQ(emu_options.flip, c.flip) << label;
    }
}

// A bad colour ends the run before anything starts: one line on standard error, status 1, and
// no file written (the save, the log).
TEST(Options, BadColoursAreRefusedWithOneLine) {
    testing_support::TempDir dir;
    // The cartridge exists, so a missing file cannot be what ends the run with status 1.
    testing_support::write_file(dir.file("game.vb"), std::vector<uint8_t>(1024, 0));
    // The colours cover a non-hexadecimal digit, five and seven digits, and no value; the pairs
    // cover a single colour, a bad second one, two empty ones and a trailing comma.
    const char* const cases[] = {
        "-colour zz0000",   "-colour ff000",
        "-colour ff00000",  "-colour",
        "-anaglyph ff0000", "-anaglyph ff0000,00ffzz",
        "-anaglyph ,",      "-anaglyph ff0000,00ffff,",
    };
    for (const char* c : cases) {
        std::string err;
        // The order of the redirections matters: standard error first joins the captured output,
        // then standard output alone is discarded. Reversed, both would be discarded and err would
        // stay empty.
        const int status = run_command(
            "cd " + dir.path + " && " HALCOT_BINARY " game.vb -console " + c + " 2>&1 >/dev/null",
            &err);
        EXPECT_EQ(status, 1) << c;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c << ": " << err;
        // Cuts the case at its first space, so "-colour zz0000" gives "-colour". For the bare
        // "-colour", find returns npos and substr keeps the whole string.
        const std::string option = std::string(c).substr(0, std::string(c).find(' '));
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the option's name.
        EXPECT_EQ(err.rfind(option + " takes ", 0), 0u) << c << ": " << err;
        EXPECT_FALSE(testing_support::file_exists(dir.file("game.ram"))) << c;
        EXPECT_FALSE(testing_support::file_exists(dir.file("v810_err.txt"))) << c;
    }
}

} // namespace
