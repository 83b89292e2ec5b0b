// The player's state keys in a real window: F5, F6, F7, F1, Backspace and frame advance. What
// the machine stood at is read back from the slot files the keys write.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "machine/machine_state.h"
#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"

namespace {

using namespace testing_support;

const std::string demo = HALCOT_BUILD_DIR "/demo.vb";

bool title_becomes(const ProgramRun& run, const std::string& title) {
    return wait_until([&] { return window_name(run) == title; });
}

// The demo in console mode with the left pad held right: its balls roll on every frame.
struct DemoRun {
    TempDir dir;
    ProgramRun run;
    std::vector<uint8_t> image = read_file(demo);

    DemoRun() {
        write_file(dir.file("game.vb"), image);
        write_file(dir.file("right.txt"), {'0', ' ', 'r', 'i', 'g', 'h', 't', '\n'});
        start(run, dir, "game.vb", {"-console", "-nosound", "-input", "right.txt"});
    }
    // The frame number the state file of the slot holds.
    uint64_t frame_of_slot(int slot) {
        const std::vector<uint8_t> state = read_file(dir.file("game.st" + std::to_string(slot)));
        reset_machine(image);
        machine.mode = MachineMode::Console;
        const char* reason = "no file";
        EXPECT_TRUE(machine_load_state(state.data(), state.size(), &reason)) << reason;
        return machine.frame_number;
    }
    void toggle_pause(bool paused) {
        press("Pause");
        if (paused) {
            EXPECT_TRUE(title_becomes(run, "halcot - paused")) << window_name(run);
        }
    }
    void save(int slot) {
        press("F5");
        EXPECT_TRUE(title_becomes(run, "halcot - state " + std::to_string(slot) + " saved"))
            << window_name(run);
    }
    void next_slot(int slot) {
        press("F6");
        EXPECT_TRUE(title_becomes(run, "halcot - slot " + std::to_string(slot)));
    }
    std::vector<uint8_t> shot(int n) {
        press("p");
        const std::string name = dir.file("dsp" + std::to_string(n) + ".bmp");
        EXPECT_TRUE(wait_for_file(name)) << name;
        return read_file(name);
    }
    void end() {
        press("Escape");
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
    }
};

void let_run(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST(StateKeys, ALoadedStateShowsThePictureSaved) {
    DemoRun demo_run;
    ASSERT_TRUE(find_window(demo_run.run, "^halcot - "));
    let_run(500);
    demo_run.toggle_pause(true);
    demo_run.save(0);
    const std::vector<uint8_t> saved = demo_run.shot(0);
    demo_run.toggle_pause(false);
    let_run(700);
    demo_run.toggle_pause(true);
    const std::vector<uint8_t> later = demo_run.shot(1);
    press("F7");
    EXPECT_TRUE(title_becomes(demo_run.run, "halcot - state 0 loaded"));
    const std::vector<uint8_t> loaded = demo_run.shot(2);
    EXPECT_NE(later, saved) << "the balls did not move";
    EXPECT_EQ(loaded, saved);
    // An empty slot says so and changes nothing.
    demo_run.next_slot(1);
    press("F7");
    EXPECT_TRUE(title_becomes(demo_run.run, "halcot - no state 1"));
    EXPECT_EQ(demo_run.shot(3), saved);
    demo_run.end();
}

TEST(StateKeys, FrameAdvanceRunsOneFrameAndResetStartsAgain) {
    DemoRun demo_run;
    ASSERT_TRUE(find_window(demo_run.run, "^halcot - "));
    let_run(500);
    demo_run.toggle_pause(true);
    demo_run.save(0);
    press("backslash");
    demo_run.next_slot(1);
    demo_run.save(1);
    press("backslash");
    let_run(100); // the loop looks at the keys once a frame: it must see the key up between
    press("backslash");
    demo_run.next_slot(2);
    demo_run.save(2);
    press("F1");
    demo_run.next_slot(3);
    demo_run.save(3);
    const uint64_t before = demo_run.frame_of_slot(0);
    EXPECT_GT(before, 5u);
    EXPECT_EQ(demo_run.frame_of_slot(1), before + 1);
    EXPECT_EQ(demo_run.frame_of_slot(2), before + 3);
    EXPECT_EQ(demo_run.frame_of_slot(3), 0u) << "F1 is a power-on";
    demo_run.end();
}

TEST(StateKeys, RewindGoesBackAndTheGameGoesOn) {
    DemoRun demo_run;
    ASSERT_TRUE(find_window(demo_run.run, "^halcot - "));
    let_run(2500);
    demo_run.toggle_pause(true);
    demo_run.save(0);
    const std::vector<uint8_t> before = demo_run.shot(0);
    demo_run.toggle_pause(false);
    run_command("xdotool keydown BackSpace; sleep 1; xdotool keyup BackSpace");
    demo_run.toggle_pause(true);
    demo_run.next_slot(1);
    demo_run.save(1);
    EXPECT_NE(demo_run.shot(1), before) << "the picture did not go back";
    demo_run.toggle_pause(false);
    let_run(600);
    demo_run.toggle_pause(true);
    demo_run.next_slot(2);
    demo_run.save(2);
    const uint64_t at_start = demo_run.frame_of_slot(0);
    const uint64_t rewound = demo_run.frame_of_slot(1);
    EXPECT_LT(rewound + 50, at_start);
    EXPECT_GT(demo_run.frame_of_slot(2), rewound + 10) << "the game did not go on";
    demo_run.end();
}

// Whether two pictures are the same pixel for pixel, and how many colours the first has.
const char comparer[] = R"(import sys
from PIL import Image
a, b = (Image.open(n).convert('RGB') for n in sys.argv[1:])
print(a.size == b.size and a.tobytes() == b.tobytes(), len(set(a.getdata())))
)";

// -frames ends a window run started from a state, and its -shot is the picture the headless run
// of the same frames gives, pixel for pixel, with the same state and the same recording.
TEST(WindowRun, EndsAfterItsFramesWithTheHeadlessRunsPicture) {
    TempDir dir;
    write_file(dir.file("game.vb"), read_file(demo));
    write_file(dir.file("compare.py"),
               std::vector<uint8_t>(comparer, comparer + sizeof comparer - 1));
    for (const char* mode : {"", " -console"}) {
        SCOPED_TRACE(mode);
        const bool console = mode[0] != '\0';
        const std::string run =
            std::string("game.vb -nosound -dspmode normal -input right.txt") + mode;
        write_file(dir.file("right.txt"), {'0', ' ', 'r', 'i', 'g', 'h', 't', '\n'});
        const std::string in_dir = "cd '" + dir.path + "' && ";
        const std::string headless = in_dir + "env -u DISPLAY " + HALCOT_BINARY + " " + run;
        std::string out;
        // Both go on from a state of frame 40.
        ASSERT_EQ(run_command(headless + " -headless -frames 40 -savestate start.st", &out), 0)
            << out;
        const std::string from_state = " -loadstate start.st -frames 120";
        ASSERT_EQ(run_command(in_dir + HALCOT_BINARY + " " + run + from_state +
                                  " -shot w.bmp -savestate w.st" + (console ? " -wav w.wav" : ""),
                              &out),
                  0)
            << out;
        ASSERT_EQ(run_command(headless + from_state + " -headless -shot h.png -savestate h.st" +
                                  (console ? " -wav h.wav" : ""),
                              &out),
                  0)
            << out;
        EXPECT_NE(out.find("\nframes 160 picture "), std::string::npos) << out;
        EXPECT_EQ(read_file(dir.file("w.st")), read_file(dir.file("h.st")));
        if (console) {
            EXPECT_GT(read_file(dir.file("w.wav")).size(), 44u);
            EXPECT_EQ(read_file(dir.file("w.wav")), read_file(dir.file("h.wav")));
        }
        std::string said;
        ASSERT_EQ(run_command(in_dir + python() + " compare.py w.bmp h.png", &said), 0) << said;
        EXPECT_EQ(said.substr(0, 5), "True ") << said;
        EXPECT_NE(said, "True 1\n") << "one colour: nothing drawn";
    }
}

} // namespace
