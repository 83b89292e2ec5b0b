// The player's configuration file, read as a table of good and bad files; its option words and
// its errors through the real program; --help against the README's option table; and a start
// whose display cannot open, which leaves none of the run's files behind.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "frame/cartridge_header.h"
#include "frame/options.h"
#include "frame/player_config.h"
#include "tests/support/test_machine.h"

#include <allegro.h>

namespace {

using namespace testing_support;

const std::string halcot = HALCOT_BINARY;
const std::string demo = HALCOT_BUILD_DIR "/demo.vb";

std::vector<uint8_t> bytes_of(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

struct ConfigCase {
    const char* text;
    std::vector<std::string> warnings;
    std::function<void(KeyBindings&, std::vector<std::string>&)> change; // from the defaults
};

TEST(PlayerConfig, GoodAndBadLines) {
    const ConfigCase cases[] = {
        {"", {}, nullptr},
        {"# only a comment\n\n   \t\n", {}, nullptr},
        {"key.a = Q\nKEY.Start = enter   # a comment\r\nkey.rleft = f11\n",
         {},
         [](KeyBindings& b, auto&) {
             b.button_keys[2] = KEY_Q;
             b.button_keys[12] = KEY_ENTER;
             b.button_keys[14] = KEY_F11;
         }},
        {"key.screenshot = K\nkey.pause = SPACE\nkey.fullscreen = none\nkey.rewind=BACKSPACE\n",
         {},
         [](KeyBindings& b, auto&) {
             b.halcot_keys[HALCOT_SCREENSHOT] = KEY_K;
             b.halcot_keys[HALCOT_PAUSE] = KEY_SPACE;
             b.halcot_keys[HALCOT_FULLSCREEN] = NO_KEY;
         }},
        {"pad.a = button 2\npad.left = axis 3 -\npad.start = none\npad.up = auto\n",
         {},
         [](KeyBindings& b, auto&) {
             b.pad[2] = PadBinding{PadSource::BUTTON, 2, 0};
             b.pad[9] = PadBinding{PadSource::AXIS, 3, -1};
             b.pad[12] = PadBinding{PadSource::NONE, 0, 0};
         }},
        {"option = -dspmode SIDE\noption = scale 3\noption = -flip\noption = colour 00ff80\n"
         "option = -anaglyph ff0000,00ffff\noption = fullscreen\n",
         {},
         [](KeyBindings&, std::vector<std::string>& w) {
             w = {"-dspmode", "SIDE",      "-scale",        "3",          "-flip", "-colour",
                  "00ff80",   "-anaglyph", "ff0000,00ffff", "-fullscreen"};
         }},
        // Each bad line is left out whole, and the good lines around it still count.
        {"key.a = Q\nkey.a = NOPE\nkey.jump = M\nkey.b\nkey.b = ESC\nkey.r = A B\nkey.l =\n",
         {"F:2: unknown key \"NOPE\"", "F:3: unknown entry \"key.jump\"",
          "F:4: expected NAME = VALUE", "F:5: ESC ends the run and cannot be bound",
          "F:6: expected one key name", "F:7: no value for key.l"},
         [](KeyBindings& b, auto&) { b.button_keys[2] = KEY_Q; }},
        {"pad.a = button 32\npad.b = axis 15 +\npad.l = axis 1\npad.r = stick 0\npad.fly = none\n"
         "joy.a = button 1\n",
         {"F:1: a pad's buttons are 0-31", "F:2: a pad's axes are 0-14",
          "F:3: expected \"button N\", \"axis N +\", \"axis N -\", \"auto\" or \"none\"",
          "F:4: expected \"button N\", \"axis N +\", \"axis N -\", \"auto\" or \"none\"",
          "F:5: unknown entry \"pad.fly\"", "F:6: unknown entry \"joy.a\""},
         nullptr},
        {"option = -wav take.wav\noption = -scale 5\noption = -dspmode\noption = -flip yes\n"
         "option = -console\noption = -colour red\noption = -anaglyph ff0000\n",
         {"F:1: \"-wav\" is not an option a configuration can give",
          "F:2: -scale takes 1-4, not \"5\"", "F:3: -dspmode takes one value",
          "F:4: -flip takes no value",
          "F:5: \"-console\" is not an option a configuration can give",
          "F:6: -colour takes a colour RRGGBB, not \"red\"",
          "F:7: -anaglyph takes two colours LEFT,RIGHT (RRGGBB each), not \"ff0000\""},
         nullptr},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.text);
        const PlayerConfig got = parse_player_config("F", c.text);
        KeyBindings want = default_key_bindings();
        std::vector<std::string> words;
        if (c.change) c.change(want, words);
        EXPECT_EQ(got.warnings, c.warnings);
        EXPECT_EQ(got.option_words, words);
        for (int bit = 0; bit < KEYPAD_BITS; bit++) {
            EXPECT_EQ(got.bindings.button_keys[bit], want.button_keys[bit]) << "bit " << bit;
            EXPECT_EQ(got.bindings.pad[bit].source, want.pad[bit].source) << "bit " << bit;
            EXPECT_EQ(got.bindings.pad[bit].index, want.pad[bit].index) << "bit " << bit;
            EXPECT_EQ(got.bindings.pad[bit].direction, want.pad[bit].direction) << "bit " << bit;
        }
        for (int k = 0; k < HALCOT_KEY_COUNT; k++)
            EXPECT_EQ(got.bindings.halcot_keys[k], want.halcot_keys[k]) << "key " << k;
    }
}

// Runs halcot in dir with the environment given; standard error joined to the output.
int run_in(const TempDir& dir, const std::string& env, const std::string& args, std::string* out) {
    return run_command(
        "cd '" + dir.path + "' && env " + env + " '" + halcot + "' " + args + " 2>&1", out);
}

int shot_width(const TempDir& dir, const std::string& name) {
    const std::vector<uint8_t> bmp = read_file(dir.file(name));
    if (bmp.size() < 26) return -1;
    return bmp[18] | bmp[19] << 8;
}

// The option words are defaults: the command line's own words override them. A run without a
// window reads only the file -config names, so scripts stay the same for every player.
TEST(PlayerConfig, OptionWordsAreDefaultsTheCommandLineOverrides) {
    TempDir dir;
    write_file(dir.file("game.vb"), read_file(demo));
    write_file(dir.file("side.cfg"), bytes_of("option = -dspmode side\nkey.a = NOPE\n"));
    mkdir((dir.path + "/xdg").c_str(), 0755);
    mkdir((dir.path + "/xdg/halcot").c_str(), 0755);
    write_file(dir.file("xdg/halcot/halcot.cfg"), bytes_of("option = -dspmode side\n"));
    const std::string env = "-u DISPLAY XDG_CONFIG_HOME='" + dir.path + "/xdg'";
    struct Case {
        const char* args;
        int width;
        const char* warning; // null: none
    } cases[] = {
        {"-config side.cfg", 768, "side.cfg:2: unknown key \"NOPE\"\n"},
        {"-config side.cfg -dspmode normal", 384, "side.cfg:2: unknown key \"NOPE\"\n"},
        {"", 384, nullptr}, // the player's own file is not read without a window
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run_in(dir, env,
                         std::string("game.vb -console -headless -frames 3 -shot s.bmp ") + c.args,
                         &out),
                  0)
            << c.args << out;
        EXPECT_EQ(shot_width(dir, "s.bmp"), c.width) << c.args;
        if (c.warning)
            EXPECT_NE(out.find(c.warning), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("cfg:"), std::string::npos) << out;
    }
}

TEST(PlayerConfig, ANamedFileThatCannotBeReadEndsTheRun) {
    TempDir dir;
    write_file(dir.file("game.vb"), read_file(demo));
    mkdir(dir.file("folder.cfg").c_str(), 0755);
    struct Case {
        const char* args;
        int status;
        const char* line;
    } cases[] = {
        {"-console -config missing.cfg", 1,
         "missing.cfg: cannot read the configuration: No such file or directory\n"},
        {"-console -config folder.cfg", 1,
         "folder.cfg: cannot read the configuration: not a plain file\n"},
        // The default mode keeps its keys and options: the file is not even looked for.
        {"-config missing.cfg", 0, "\n-config applies only in console mode (-console)"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(
            run_in(dir, "-u DISPLAY", std::string("game.vb -headless -frames 2 ") + c.args, &out),
            c.status)
            << c.args;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

// The option words of the README's table, in its order.
std::vector<std::string> readme_options() {
    std::ifstream in(HALCOT_SOURCE_DIR "/README.md");
    std::vector<std::string> words;
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line == "| option | values | effect |")
            in_table = true;
        else if (in_table && line.rfind("| `-", 0) == 0)
            words.push_back(line.substr(3, line.find('`', 3) - 3));
        else if (in_table && line.rfind("|", 0) != 0)
            break;
    }
    return words;
}

TEST(Help, ListsEveryOptionOfTheReadmeAndTheKeys) {
    TempDir dir;
    std::string help, usage;
    EXPECT_EQ(run_command("cd " + dir.path + " && " + halcot + " --help", &help), 0);
    EXPECT_EQ(run_command("cd " + dir.path + " && " + halcot + " -help", &usage), 0);
    // The usage text comes first, as -help prints it (options_test holds -help to its text).
    EXPECT_EQ(help.rfind(usage, 0), 0u) << help;
    EXPECT_GT(help.size(), usage.size());
    const std::vector<std::string> options = readme_options();
    ASSERT_GT(options.size(), 20u);
    for (const std::string& o : options)
        EXPECT_TRUE(help.find("\n  " + o + " ") != std::string::npos ||
                    help.find("\n  " + o + "\n") != std::string::npos)
            << o << " is not in --help";
    for (const char* k : {"\n  M          console a", "\n  P          save the picture",
                          "[key.fullscreen]", "\n  ESC        end the run\n"})
        EXPECT_NE(help.find(k), std::string::npos) << k;
    // Anywhere on the line, and without a cartridge to load.
    std::string later;
    EXPECT_EQ(
        run_command("cd " + dir.path + " && " + halcot + " nothing.vb -console --help", &later), 0);
    EXPECT_EQ(later, help);
}

// The pads come with the library's X11 system: without a display there is none to ask.
TEST(ListPads, ListsThePadsOrSaysThereIsNone) {
    TempDir dir;
    std::string out;
    EXPECT_EQ(run_in(dir, "-u DISPLAY", "-listpads", &out), 1);
    EXPECT_NE(out.find("-listpads needs the X display: the library's pads come with it\n"),
              std::string::npos)
        << out;
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the library's pads need X";
    // Also after a cartridge that is not there: nothing is loaded.
    for (const char* args : {"-listpads", "missing.vb -listpads"}) {
        EXPECT_EQ(run_in(dir, "", args, &out), 0) << args;
        const size_t banner = out.find("Nintendo Virtual Boy\n");
        ASSERT_NE(banner, std::string::npos) << out;
        const std::string list = out.substr(banner + 21);
        // No pad here, or a line per pad that one who runs the tests has plugged in.
        EXPECT_TRUE(list == "No pad found\n" || list.rfind("pad 0: ", 0) == 0) << list;
    }
    EXPECT_FALSE(file_exists(dir.file("v810_err.txt")));
}

// A start whose display cannot open leaves no recording, no picture and no state, and a file
// the user had under such a name stays as it was; both modes.
TEST(FailedStart, LeavesNoFilesBehind) {
    struct Case {
        const char* mode;
        bool old_files;
    } cases[] = {{"-console", false}, {"-console", true}, {"", false}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.old_files ? " with old files" : ""));
        TempDir dir;
        write_file(dir.file("game.vb"), read_file(demo));
        const std::vector<uint8_t> old = bytes_of("the user's");
        for (const char* name : {"take.wav", "end.png", "end.st"}) {
            if (c.old_files) write_file(dir.file(name), old);
        }
        std::string out;
        EXPECT_EQ(run_in(dir, "-u DISPLAY",
                         std::string("game.vb ") + c.mode +
                             " -wav take.wav -shot end.png -savestate end.st",
                         &out),
                  1);
        EXPECT_NE(out.find("Screen faild to initialize, exiting\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("could not be completed"), std::string::npos) << out;
        std::string listing;
        run_command("ls -A '" + dir.path + "'", &listing);
        EXPECT_EQ(listing, c.old_files ? "end.png\nend.st\ngame.vb\ntake.wav\nv810_err.txt\n"
                                       : "game.vb\nv810_err.txt\n");
        for (const char* name : {"take.wav", "end.png", "end.st"}) {
            if (c.old_files) {
                EXPECT_EQ(read_file(dir.file(name)), old) << name;
            }
        }
    }
}

TEST(CartridgeHeader, TitleMakerGameCodeAndVersion) {
    struct Case {
        std::string header; // the 32 bytes
        const char* title;
        const char* maker;
        const char* code;
        int version;
    } cases[] = {
        {std::string("Capitan Sevilla 3D\0\0\0\0\0\0\0CRVCSM\0", 32), "Capitan Sevilla 3D", "CR",
         "VCSM", 0},
        {std::string("change this title   \0\0\0\0\0MFGMID\x01", 32), "change this title", "MF",
         "GMID", 1},
        // Unprintable bytes are spaces, a two-byte Shift-JIS character goes whole.
        {std::string("\x01"
                     "AB\x82\xA0"
                     "C\x7F  \xFFZ\x82\x60\t\0\0\0\0\0\0\0\0\0\0\0\x01\x02\x03"
                     "\x04\x05\x06\x07",
                     32),
         "AB C Z", "", "", 7},
        {std::string(32, '\0'), "", "", "", 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(0x1000, 0xFF);
        std::copy(c.header.begin(), c.header.end(), image.begin() + (0x1000 - 0x220));
        const CartridgeHeader h = read_cartridge_header(image.data(), 0x1000);
        EXPECT_TRUE(h.present);
        EXPECT_EQ(h.title, c.title);
        EXPECT_EQ(h.maker, c.maker);
        EXPECT_EQ(h.game_code, c.code);
        EXPECT_EQ(h.version, c.version);
    }
    EXPECT_FALSE(read_cartridge_header(std::vector<uint8_t>(0x100).data(), 0x100).present);
}

} // namespace
