// The window program's runs for scripts, without a display: -headless, -frames, -input,
// -savestate and -loadstate, through the real binary on real files.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "machine/machine.h"
#include "machine/machine_state.h"
#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"
#include "tools/v810_asm.h"

namespace {

using namespace testing_support;

// run_halcot and the forked child change into the game's folder before they start this binary, so
// the path has to hold from any folder: a relative one would no longer be found there.
const std::string halcot = HALCOT_BINARY;
const std::string demo = HALCOT_BUILD_DIR "/demo.vb";

// Hardware reads of the keypad one after the other; the last word read is kept at 0x05000000.
const char keypad_source[] = R"(
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
again:  movea 0x84, r0, r9          ; a hardware read, no interrupt
        st.b r9, 0x28[r20]
poll:   ld.b 0x28[r20], r10
        andi 2, r10, r10
        bne poll
        ld.b 0x10[r20], r10
        andi 0xFF, r10, r10
        ld.b 0x14[r20], r11
        andi 0xFF, r11, r11
        shl 8, r11
        or r11, r10
        st.h r10, 0[r21]
        br again
)";

// The timer interrupts every 100 ticks; its handler counts into work RAM and the save RAM.
const char timer_source[] = R"(
        .org 0xFFFFFE10
        jr timer
        .org 0x07000000
start:  li 0x02000000, r20
        li 0x05000000, r21
        li 0x06000000, r22
        movea 99, r0, r9
        st.b r9, 0x18[r20]
        st.b r0, 0x1C[r20]
        movea 0x09, r0, r25
        st.b r25, 0x20[r20]
        ori 4, r25, r25
        ldsr r0, psw
idle:   ld.b 0x18[r20], r9
        andi 0xFF, r9, r9
        ld.w 4[r21], r10
        add r9, r10
        st.w r10, 4[r21]
        br idle
timer:  ld.w 0[r21], r1
        add 1, r1
        st.w r1, 0[r21]
        st.b r1, 0[r22]
        st.b r25, 0x20[r20]
        reti
)";

// A sawtooth on channel 1 whose envelope falls and starts again.
const char sound_source[] = R"(
        .org 0x07000000
start:  li 0x01000000, r20
        mov 0, r10
wave:   mov r10, r11
        shl 1, r11
        st.b r11, 0[r20]
        add 4, r20
        add 1, r10
        movea 32, r0, r12
        cmp r12, r10
        bne wave
        li 0x01000400, r23
        movea 0xFF, r0, r9
        st.b r9, 4[r23]
        movea 0x80, r0, r9
        st.b r9, 8[r23]
        mov 3, r9
        st.b r9, 0xC[r23]
        movea 0xF0, r0, r9
        st.b r9, 0x10[r23]
        mov 3, r9
        st.b r9, 0x14[r23]
        st.b r0, 0x18[r23]
        movea 0x80, r0, r9
        st.b r9, 0[r23]
idle:   br idle
)";

// EXPECT and not ASSERT, because gtest's ASSERT macros return from the function without a value
// and so need a void one. A failed assembly is therefore recorded with the assembler's message,
// and the caller still gets an image and goes on.
std::vector<uint8_t> assembled(const char* source) {
    const v810::Assembled a = v810::assemble(source, 0x10000);
    EXPECT_TRUE(a.ok()) << a.error;
    return a.image;
}

// The cartridge in a fresh folder, as game.vb.
struct Game {
    // Has to stay above path: members are initialised in the order they are declared, and path is
    // built from dir. The constructor's body runs after both and can write the cartridge.
    TempDir dir;
    std::string path = dir.file("game.vb");
    explicit Game(const std::vector<uint8_t>& image) { write_file(path, image); }
};

// Runs halcot in the game's folder with DISPLAY unset; stdout into *out, stderr into *err.
int run_halcot(const Game& game, const std::string& args, std::string* out,
               std::string* err = nullptr) {
    // Lies in the game's own folder, so a test that lists the folder finds stderr.txt there, and
    // the next run of the same game overwrites it.
    const std::string err_file = game.dir.file("stderr.txt");
    // The shell splits args into words, so a caller that passes a path has to quote it itself, as
    // the other_state case does. The && keeps the program from starting in the wrong folder when
    // cd fails.
    const int status = run_command("cd '" + game.dir.path + "' && env -u DISPLAY '" + halcot +
                                       "' game.vb " + args + " 2>'" + err_file + "'",
                                   out);
    if (err != nullptr) {
        const std::vector<uint8_t> bytes = read_file(err_file);
        err->assign(bytes.begin(), bytes.end());
    }
    return status;
}

// The line a headless run ends with.
std::string crc_line(const std::string& out) {
    // The match takes in the newline before the line and the one after it, which is why callers
    // look for "\nframes ". With no match the whole output comes back behind "no line in: ", which
    // cannot begin with that prefix, so the check fails and shows what the run printed.
    std::smatch m;
    const std::regex line("\nframes [0-9]+ picture [0-9a-f]{8}\n$");
    return std::regex_search(out, m, line) ? m.str() : "no line in: " + out;
}

// The text brings its own leading space, or is empty, so it can be appended straight after another
// argument.
const char* mode_args(bool console) {
    return console ? " -console" : "";
}

// The machine as a state file holds it, loaded over the cartridge.
bool load_state_of(const std::vector<uint8_t>& image, bool console, const std::string& file) {
    // Works on this test process's own machine, not the one of the program that wrote the file.
    // The cartridge and the mode have to be those of that run, as a state of another cartridge or
    // mode is refused; both are therefore set before the load.
    reset_machine(image);
    machine.mode = console ? MachineMode::Console : MachineMode::Counted;
    const std::vector<uint8_t> state = read_file(file);
    const char* reason = nullptr;
    const bool ok = machine_load_state(state.data(), state.size(), &reason);
    // gtest evaluates the streamed message only when the check fails, so reason may still be null
    // after a good load.
    EXPECT_TRUE(ok) << reason;
    return ok;
}

struct Program {
    const char* name;
    const char* source; // null: the demo cartridge
};
// AStateGoesOnWhereItStood picks the demo and the keypad program by index, 0 and 2, so a new entry
// belongs at the end.
const Program programs[] = {
    {"demo", nullptr}, {"timer", timer_source}, {"keypad", keypad_source}, {"sound", sound_source}};

std::vector<uint8_t> image_of(const Program& p) {
    return p.source ? assembled(p.source) : read_file(demo);
}

// Four programs in two modes, two runs of each. The two runs get separate folders, so that the
// second cannot start from a save RAM file the first one left.
TEST(ScriptedRun, TwoHeadlessRunsLeaveTheSameFilesAndLine) {
    for (const Program& p : programs) {
        for (bool console : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (console ? " console" : " default"));
            const std::vector<uint8_t> image = image_of(p);
            // For console mode this gives "-headless -frames 150 -savestate end.st -console -wav
            // sound.wav"; the default mode stops after end.st.
            std::string args = std::string("-headless -frames 150 -savestate end.st") +
                               mode_args(console) + (console ? " -wav sound.wav" : "");
            Game first(image), second(image);
            std::string out1, out2;
            ASSERT_EQ(run_halcot(first, args, &out1), 0) << out1;
            ASSERT_EQ(run_halcot(second, args, &out2), 0) << out2;
            // rfind with position 0 can match only at the very start, so a result of 0 means
            // "begins with". The check is needed beside the next one: two runs that both lacked
            // the line but printed the same text would still compare equal.
            EXPECT_EQ(crc_line(out1).rfind("\nframes 150 picture ", 0), 0u) << out1;
            EXPECT_EQ(crc_line(out1), crc_line(out2));
            std::vector<std::string> files = {"end.st"};
            if (console) files.push_back("sound.wav");
            // Not every program has to leave a save RAM file, so it is compared when the first run
            // wrote one. The timer program's handler stores to 0x06000000, and the check at the
            // end of the loop makes sure that its file is not passed over in silence.
            if (file_exists(first.dir.file("game.ram"))) files.push_back("game.ram");
            for (const std::string& f : files) {
                const std::vector<uint8_t> a = read_file(first.dir.file(f));
                // Two empty files would be equal as well, so equality alone would prove nothing.
                EXPECT_FALSE(a.empty()) << f;
                EXPECT_EQ(a, read_file(second.dir.file(f))) << f;
            }
            // Compares the address of the source text, which is enough to recognise the table's
            // timer entry.
            if (p.source == timer_source) {
                EXPECT_TRUE(file_exists(first.dir.file("game.ram"))) << "the save RAM";
            }
        }
    }
}

// 600 frames at once, or 300, a state, and 300 more from it: the same picture and state, with
// presses on both sides of frame 300.
TEST(ScriptedRun, AStateGoesOnWhereItStood) {
    // The keypad program stores the buttons it reads in work RAM, so a press lost or shifted by
    // the load can show in the saved state.
    for (const Program& p : {programs[0], programs[2]}) {
        for (bool console : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (console ? " console" : " default"));
            Game game(image_of(p));
            // Spelled out, the script is "290 a", "310 b right", "400 -". Button a is pressed at
            // 290 and still held at 300, where the state is taken, so the resumed run has to take
            // up a press that began before its first frame.
            write_file(game.dir.file("input.txt"),
                       {'2', '9', '0', ' ', 'a', '\n', '3', '1', '0', ' ', 'b', ' ',
                        'r', 'i', 'g', 'h', 't', '\n', '4', '0', '0', ' ', '-', '\n'});
            const std::string m = std::string(mode_args(console)) + " -input input.txt";
            std::string whole, half, rest;
            ASSERT_EQ(run_halcot(game, "-headless -frames 600 -savestate whole.st" + m, &whole), 0);
            ASSERT_EQ(run_halcot(game, "-headless -frames 300 -savestate half.st" + m, &half), 0);
            EXPECT_EQ(crc_line(half).rfind("\nframes 300 ", 0), 0u) << half;
            // Uses the same script unchanged: its frame numbers count from the start of the game,
            // not from the load, so "310 b right" has to take effect ten frames into this run.
            ASSERT_EQ(run_halcot(game,
                                 "-headless -frames 300 -loadstate half.st -savestate "
                                 "rest.st" +
                                     m,
                                 &rest),
                      0);
            EXPECT_EQ(crc_line(whole).rfind("\nframes 600 ", 0), 0u) << whole;
            // This run made 300 frames, yet its line has to say 600 like the whole run's: the
            // frame number is part of the state and goes on from there.
            EXPECT_EQ(crc_line(rest), crc_line(whole));
            EXPECT_EQ(read_file(game.dir.file("rest.st")), read_file(game.dir.file("whole.st")));
        }
    }
}

// The keypad word the program read last, in frame F - 1, read back from the state after F
// frames: each line of the script holds its buttons from its frame on.
TEST(ScriptedRun, TheScriptsButtonsReachTheGameOnTheirFrames) {
    const std::vector<uint8_t> image = assembled(keypad_source);
    // Comments, blank lines and capitals are accepted. Of two lines for the same frame the later
    // one replaces the earlier: from frame 5 the expected word is 0x0004, button a without start.
    // The last line names all 14 buttons, which fill bits 2 to 15, hence 0xFFFC.
    const std::string script =
        "# a comment, then a blank line\n"
        "\n"
        "5 A start  # held from frame 5\n"
        "5 a\n"
        "9 LEFT rdown\n"
        "12 -\n"
        "14 up down left right rup rdown rleft rright a b l r start select\n";
    // The rows stand on both sides of most changes. After 5 frames the last one run is frame 4,
    // before any press, so 0; after 6 it is frame 5, so 0x0004. After 9 frames it is frame 8,
    // still 0x0004, and after 10 it is frame 9, now 0x8200.
    struct Expect {
        int frames; // run so far; the word is frame frames - 1's
        uint16_t buttons;
    } expected[] = {
        {5, 0x0000},  {6, 0x0004},  {9, 0x0004},  {10, 0x8200},
        {12, 0x8200}, {13, 0x0000}, {15, 0xFFFC},
    };
    for (bool console : {false, true}) {
        Game game(image);
        write_file(game.dir.file("in.txt"), std::vector<uint8_t>(script.begin(), script.end()));
        for (const Expect& e : expected) {
            SCOPED_TRACE((console ? "console, frames " : "default, frames ") +
                         std::to_string(e.frames));
            std::string out;
            ASSERT_EQ(run_halcot(game,
                                 "-headless -input in.txt -savestate s.st -frames " +
                                     std::to_string(e.frames) + mode_args(console),
                                 &out),
                      0)
                << out;
            // ASSERT, because after a refused load the checks below would read a machine that does
            // not hold this run's state.
            ASSERT_TRUE(load_state_of(image, console, game.dir.file("s.st")));
            // The program's st.h stores the low byte first. The shift binds tighter than the or,
            // so bytes 0x00 and 0x82 give 0x8200.
            const uint16_t word =
                static_cast<uint16_t>(machine.work_ram[0] | machine.work_ram[1] << 8);
            // The two lowest bits stand for none of the script's buttons, so they are masked off
            // before the comparison.
            EXPECT_EQ(word & 0xFFFC, e.buttons) << std::hex << word;
            EXPECT_EQ(machine.frame_number, static_cast<uint64_t>(e.frames));
        }
    }
}

TEST(ScriptedRun, ABadScriptIsRefusedBeforeAnythingRuns) {
    struct Case {
        std::string text;
        std::string says; // after "in.txt:"
    } cases[] = {
        {"0 a\n1 jump\n", "2: unknown button \"jump\""},
        {"# fine\n10 a\n\n4 b\n", "4: frame 4 comes before frame 10"},
        {"1x a\n", "1: \"1x\" is not a frame number"},
        {"-3 a\n", "1: \"-3\" is not a frame number"},
        {"7\n", "1: no button named (\"-\" holds none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Game game(read_file(demo));
        write_file(game.dir.file("in.txt"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        std::string out, err;
        EXPECT_EQ(run_halcot(game, "-headless -frames 5 -input in.txt -savestate s.st", &out, &err),
                  1);
        // Compares the whole of stderr, so a second message or a warning would fail too.
        EXPECT_EQ(err, "in.txt:" + c.says + "\n");
        EXPECT_EQ(out.find("frames "), std::string::npos) << out;
        EXPECT_FALSE(file_exists(game.dir.file("s.st")));
    }
}

// A count the run cannot read would leave a headless run going for ever.
TEST(ScriptedRun, ABadFrameCountIsRefusedBeforeAnythingRuns) {
    // In turn: below the range, no number at all, a number with something after it, a negative one
    // that looks like an option, and one too large for the limit of 2147483647.
    for (const char* count : {"0", "abc", "12x", "-5", "99999999999"}) {
        SCOPED_TRACE(count);
        Game game(read_file(demo));
        std::string out, err;
        EXPECT_EQ(
            run_halcot(game, std::string("-headless -savestate s.st -frames ") + count, &out, &err),
            1);
        EXPECT_EQ(err, std::string("-frames takes a frame count of 1 to 2147483647, not \"") +
                           count + "\"\n");
        EXPECT_FALSE(file_exists(game.dir.file("s.st")));
    }
}

// One good console state is spoiled in several ways, and each has to be refused with its own
// reason. Apart from the first case, the runs pass -console, so that the mode fits and cannot be
// the reason given.
TEST(ScriptedRun, AStateNotOfThisRunIsRefusedWithAReason) {
    Game game(read_file(demo));
    std::string out;
    ASSERT_EQ(run_halcot(game, "-headless -frames 20 -console -savestate console.st", &out), 0);
    const std::vector<uint8_t> good = read_file(game.dir.file("console.st"));
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> damaged = good;
    // Flips a single bit and keeps the length, so the size cannot give the damage away.
    damaged[damaged.size() / 2] ^= 0x10;
    write_file(game.dir.file("damaged.st"), damaged);
    write_file(game.dir.file("short.st"), std::vector<uint8_t>(good.begin(), good.begin() + 100));
    Game other(assembled(timer_source));
    ASSERT_EQ(run_halcot(other, "-headless -frames 20 -console -savestate other.st", &out), 0);
    // Lies in the other game's folder, so it is passed as a full path. The quotes in the arguments
    // are for the shell; the program's message shows the path without them.
    const std::string other_state = other.dir.file("other.st");
    struct Case {
        std::string args;
        std::string says;
    } cases[] = {
        {"-loadstate console.st", "console.st: a save state of console mode, not the default mode"},
        {"-console -loadstate damaged.st", "damaged.st: the save state is damaged"},
        {"-console -loadstate short.st", "short.st: the save state is cut short"},
        {"-console -loadstate game.vb", "game.vb: not a save state"},
        {"-console -loadstate '" + other_state + "'",
         other_state + ": a save state of another cartridge"},
        {"-console -loadstate missing.st",
         "missing.st: cannot read the save state: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(run_halcot(game, "-headless -frames 5 -savestate s.st " + c.args, &out, &err), 1);
        EXPECT_EQ(err, c.says + "\n");
        EXPECT_EQ(out.find("frames "), std::string::npos) << out;
        EXPECT_FALSE(file_exists(game.dir.file("s.st")));
    }
}

// Without -frames a headless run goes on until a stop signal, then ends as any run does.
TEST(ScriptedRun, AStopSignalEndsAnEndlessHeadlessRun) {
    // Starts the program with fork and exec instead of run_halcot, so that child is the program's
    // own process id and the signal reaches it rather than a shell in between.
    for (int signo : {SIGINT, SIGTERM}) {
        Game game(read_file(demo));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child must not return into the test, or there would be two copies of gtest running;
        // hence _exit on both failures. The codes 99 and 98 tell a failed chdir from a failed
        // exec, and either fails the exit status check below. The chdir comes first, so that
        // out.txt lands in the game's folder.
        if (child == 0) {
            if (chdir(game.dir.path.c_str()) != 0) _exit(99);
            unsetenv("DISPLAY");
            freopen("out.txt", "w", stdout);
            execl(halcot.c_str(), halcot.c_str(), "game.vb", "-headless", "-console", "-savestate",
                  "end.st", static_cast<char*>(nullptr));
            _exit(98);
        }
        // The state file appears only at the end: wait until the run is under way.
        usleep(500000);
        kill(child, signo);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // True when the program ended by itself, false when the signal killed it. The exit status
        // on the next line has a meaning only in the first case.
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::vector<uint8_t> out = read_file(game.dir.file("out.txt"));
        const std::string text(out.begin(), out.end());
        // How many frames fit in before the signal varies, so the count is left open.
        EXPECT_EQ(crc_line(text).rfind("\nframes ", 0), 0u) << text;
        EXPECT_TRUE(file_exists(game.dir.file("end.st")));
    }
}

// PIL reads both pictures: their size, their number of colours, and whether they are the same
// pixel for pixel in RGB.
const char picture_comparer[] = R"(import sys
from PIL import Image
a = Image.open(sys.argv[1])
b = Image.open(sys.argv[2])
print(a.format, b.format, a.size[0], a.size[1], len(set(a.convert('RGB').getdata())),
      a.convert('RGB').tobytes() == b.convert('RGB').tobytes())
)";

TEST(ScriptedRun, TheShotIsTheSamePictureAsPngAndAsBmp) {
    // Console mode's interlaced picture keeps each eye on its own rows of a 384 x 224 screen.
    struct Case {
        const char* dspmode;
        const char* size;
        // Null by default; interlace alone sets it.
        const char* console_size = nullptr; // when not the same
    } cases[] = {
        {"normal", "384 224"},     {"red_blue", "384 224"}, {"interlace", "384 448", "384 224"},
        {"over_under", "384 448"}, {"side", "768 224"},     {"cscope", "384 448"}};
    Game game(read_file(demo));
    // The size less one leaves out the string's closing zero byte, which does not belong in a
    // Python source file.
    write_file(
        game.dir.file("compare.py"),
        std::vector<uint8_t>(picture_comparer, picture_comparer + sizeof picture_comparer - 1));
    for (const Case& c : cases) {
        for (bool console : {false, true}) {
            SCOPED_TRACE(std::string(c.dspmode) + (console ? " console" : " default"));
            // Ends in "-shot " so that the file name can follow directly, as in "-headless -frames
            // 60 -dspmode side -console -shot shot.png".
            const std::string args = std::string("-headless -frames 60 -dspmode ") + c.dspmode +
                                     mode_args(console) + " -shot ";
            std::string out_png, out_bmp, said;
            ASSERT_EQ(run_halcot(game, args + "shot.png", &out_png), 0) << out_png;
            ASSERT_EQ(run_halcot(game, args + "shot.bmp", &out_bmp), 0) << out_bmp;
            // The PNG and the BMP come from two separate runs. Equal lines show that both ended on
            // the same picture, so a difference found by the script lies in the files.
            EXPECT_EQ(crc_line(out_png), crc_line(out_bmp));
            ASSERT_EQ(run_command("cd '" + game.dir.path + "' && " + python() +
                                      " compare.py shot.png shot.bmp",
                                  &said),
                      0);
            // The demo's sky, wall and balls: more than one colour.
            std::istringstream words(said);
            // Takes apart the six words that the script's print puts on one line, for example "PNG
            // BMP 768 224", the number of colours and "True". Words that do not come leave their
            // strings empty and the checks fail.
            std::string png, bmp, w, h, same;
            int colours = 0;
            words >> png >> bmp >> w >> h >> colours >> same;
            EXPECT_EQ(png + " " + bmp, "PNG BMP") << said;
            // Reads as (console && c.console_size) ? ... : ..., so interlace is expected as 384
            // 224 in console mode and 384 448 otherwise, and the other modes have one size for
            // both.
            EXPECT_EQ(w + " " + h, console && c.console_size ? c.console_size : c.size) << said;
            EXPECT_GT(colours, 1) << said;
            EXPECT_EQ(same, "True") << said;
        }
    }
}

// With no display a headless run works, and a window run fails as before, leaving no file it
// was asked for.
TEST(ScriptedRun, WithoutADisplayOnlyTheHeadlessRunRuns) {
    // Both runs share one folder, so the window run has to come first: after the headless one the
    // files would be there and the listing would prove nothing.
    Game game(read_file(demo));
    const std::string files = " -console -frames 10 -wav sound.wav -shot shot.bmp -savestate s.st";
    std::string out;
    EXPECT_EQ(run_halcot(game, files, &out), 1) << out;
    for (const char* name : {"sound.wav", "shot.bmp", "s.st"})
        EXPECT_FALSE(file_exists(game.dir.file(name))) << name;
    // Nor a temporary file: the cartridge, the log and the test's own record of stderr alone.
    std::string entries;
    // -A also lists names that begin with a dot, so a hidden leftover would show.
    run_command("ls -A '" + game.dir.path + "'", &entries);
    EXPECT_EQ(entries, "game.vb\nstderr.txt\nv810_err.txt\n");
    EXPECT_EQ(run_halcot(game, "-headless" + files, &out), 0) << out;
    EXPECT_EQ(crc_line(out).rfind("\nframes 10 picture ", 0), 0u) << out;
    // The same arguments that left nothing behind now give all three files, and the size check
    // rejects one that exists but holds next to nothing.
    for (const char* name : {"sound.wav", "shot.bmp", "s.st"})
        EXPECT_GT(read_file(game.dir.file(name)).size(), 44u) << name;
}

} // namespace
