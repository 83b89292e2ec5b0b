// The player's configuration in a real window: a remapped key moves the demo's balls, a remapped
// screenshot key saves; the game's name from the cartridge header in the window's title; and the
// pads' watch for a pad plugged in while the game runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/memory_map.h"
#include "machine/machine.h"
#include "machine/machine_state.h"
#include "platform/game_pad.h"
#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"

#include <allegro.h>

namespace {

using namespace testing_support;

const std::string demo = HALCOT_BUILD_DIR "/demo.vb";

class PlayerConfigWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
        write_file(dir.file("game.vb"), read_file(demo));
        // The player's own file, where the program looks for it.
        mkdir(dir.file("xdg").c_str(), 0755);
        mkdir(dir.file("xdg/halcot").c_str(), 0755);
        setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    void configure(const std::string& text) {
        write_file(dir.file("xdg/halcot/halcot.cfg"),
                   std::vector<uint8_t>(text.begin(), text.end()));
    }
    TempDir dir;
};

// Ball 0's horizontal place (its object's JX) in a state file.
uint16_t ball_x(const std::vector<uint8_t>& image, const std::string& state_file) {
    const std::vector<uint8_t> state = read_file(state_file);
    reset_machine(image);
    machine.mode = MachineMode::Console;
    const char* reason = "no file";
    EXPECT_TRUE(machine_load_state(state.data(), state.size(), &reason)) << reason;
    return mem_read_hword(0x0003E000);
}

TEST_F(PlayerConfigWindow, ARemappedKeyMovesTheDemosBalls) {
    const std::vector<uint8_t> image = read_file(demo);
    std::string out;
    ASSERT_EQ(run_command("cd '" + dir.path +
                              "' && env -u DISPLAY " HALCOT_BINARY
                              " game.vb -console -headless -frames 100 -savestate still.st",
                          &out),
              0)
        << out;
    const uint16_t still = ball_x(image, dir.file("still.st"));
    struct Case {
        const char* config;
        const char* key; // held for a second
        bool moves;
    } cases[] = {
        {"", "f", true},
        {"key.right = T\n", "t", true},
        {"key.right = T\n", "f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " holding " + c.key);
        configure(c.config);
        ProgramRun run;
        start(run, dir, "game.vb", {"-console", "-nosound", "-savestate", "end.st"});
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run_command(std::string("xdotool keydown ") + c.key + "; sleep 1; xdotool keyup " + c.key);
        press("Escape");
        ASSERT_EQ(wait_exit(run), 0) << output_of(run);
        EXPECT_EQ(ball_x(image, dir.file("end.st")) != still, c.moves) << still;
    }
}

// The screenshot key and the pause key moved: the old keys do nothing, the new ones act, and a
// pause key other than Pause toggles on each press.
TEST_F(PlayerConfigWindow, RemappedScreenshotAndPauseKeys) {
    const std::string config = "key.screenshot = K\nkey.pause = SPACE\n";
    write_file(dir.file("keys.cfg"), std::vector<uint8_t>(config.begin(), config.end()));
    ProgramRun run;
    start(run, dir, "game.vb", {"-console", "-nosound", "-config", "keys.cfg"});
    ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    press("p"); // no longer the screenshot key
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(file_exists(dir.file("dsp0.bmp")));
    press("k");
    EXPECT_TRUE(wait_for_file(dir.file("dsp0.bmp")));
    const Picture shot = read_picture(dir, "dsp0.bmp", {});
    EXPECT_TRUE(shot.ok);
    EXPECT_EQ(shot.width, 384);
    EXPECT_EQ(shot.height, 224);

    press("space");
    EXPECT_TRUE(wait_until([&] { return window_name(run) == "halcot - paused"; }))
        << window_name(run);
    press("space");
    EXPECT_TRUE(wait_until([&] {
        const std::string name = window_name(run);
        return !name.empty() && name.back() == '%';
    })) << window_name(run);
    press("Pause"); // no longer the pause key
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(window_name(run), "halcot - paused");
    press("Escape");
    EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    EXPECT_FALSE(file_exists(dir.file("dsp1.bmp")));
}

TEST_F(PlayerConfigWindow, TheTitleNamesTheGameFromItsHeader) {
    struct Case {
        std::string title_bytes; // the header's 20 bytes
        const char* shown;       // between "halcot - " and the speed
    } cases[] = {
        {"  MY TEST GAME      ", "MY TEST GAME - "},
        {std::string("\x01"
                     "AB\x82\xA0"
                     "C\x7F  \xFFZ\x82\x60\t\0\0\0\0\0\0",
                     20),
         "AB C Z - "},
        {std::string("\x01\x02\x7F\x82\x60\xFF\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20), ""},
    };
    std::vector<uint8_t> image = read_file(demo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::copy(c.title_bytes.begin(), c.title_bytes.end(), image.end() - 0x220);
        write_file(dir.file("named.vb"), image);
        ProgramRun run;
        start(run, dir, "named.vb", {"-console", "-nosound", "-stdout"});
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        const std::string expected = std::string("halcot - ") + c.shown;
        std::string name;
        // The speed follows once a second: "halcot - MY TEST GAME - 100%".
        EXPECT_TRUE(wait_until([&] {
            name = window_name(run);
            return name.size() > expected.size() && name.rfind(expected, 0) == 0 &&
                   name.back() == '%' &&
                   name.find_first_not_of("0123456789", expected.size()) == name.size() - 1;
        })) << name;
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
        std::string title = c.shown;
        if (!title.empty()) title.resize(title.size() - 3);
        EXPECT_NE(output_of(run).find("\nCartridge \"" + title +
                                      "\", maker \"\", game code \"\", version 1.0"),
                  std::string::npos)
            << output_of(run);
    }
}

// There is no pad to plug in here: the watch is shown a device file that appears and goes. It
// looks once a second, installs the pads again within two seconds of the device's coming, and
// never while nothing changed.
TEST(GamePadWatch, TakesUpAPadDeviceThatAppears) {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the library's pads need X";
    TempDir dir;
    const std::string device = dir.file("js0");
    const char* const devices[] = {device.c_str(), nullptr};
    game_pad_watch(devices);
    machine.mode = MachineMode::Console; // the default mode keeps the pads it started with
    ASSERT_EQ(allegro_init(), 0);
    game_pad_start();
    const int at_start = game_pad_install_count();
    auto read_for = [](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        uint16_t bits = 0;
        while (std::chrono::steady_clock::now() < end) {
            bits |= game_pad_read();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return bits;
    };
    EXPECT_EQ(read_for(2200), 0);
    EXPECT_EQ(game_pad_install_count(), at_start) << "nothing changed";
    write_file(device, {0});
    const auto plugged = std::chrono::steady_clock::now();
    while (game_pad_install_count() == at_start &&
           std::chrono::steady_clock::now() - plugged < std::chrono::seconds(3))
        game_pad_read();
    EXPECT_LE(std::chrono::steady_clock::now() - plugged, std::chrono::seconds(2));
    // The file is no pad: the library finds none, and the watch tries again once a second.
    const int after_plug = game_pad_install_count();
    EXPECT_EQ(read_for(2500), 0);
    EXPECT_GE(game_pad_install_count() - after_plug, 1);
    EXPECT_LE(game_pad_install_count() - after_plug, 3);
    unlink(device.c_str());
    read_for(1100);
    const int gone = game_pad_install_count();
    read_for(2200);
    EXPECT_EQ(game_pad_install_count(), gone);
    game_pad_stop();
    game_pad_watch(nullptr);
    allegro_exit();
    machine.mode = MachineMode::Counted;
}

} // namespace
