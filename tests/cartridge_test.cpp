// Loading cartridge images and the save RAM file, through the real binary in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "frame/cartridge.h"
#include "tests/support/test_machine.h"
#include "tools/v810_asm.h"
#include "machine/machine.h"

namespace {

using namespace testing_support;

// A 4 KB cartridge whose reset vector jumps to the given code at 0x07000000.
std::vector<uint8_t> cartridge(const std::string& code) {
    // The image is 0x1000 bytes and is mirrored through the address space, so the code at
    // 0x07000000 lands at offset 0 and the jump at 0xFFFFFFF0 at offset 0xFF0, 16 bytes before the
    // end.
    const v810::Assembled a = v810::assemble(
        ".org 0x07000000\nstart:\n" + code + "\n.org 0xFFFFFFF0\n jr start\n", 0x1000);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed assembly is
    // recorded here and the test carries on.
    EXPECT_TRUE(a.ok()) << a.error;
    return a.image;
}

// A cartridge whose reset code waits in a loop.
std::vector<uint8_t> idle_cartridge() {
    return cartridge("idle: br idle");
}

// Cartridge RAM that is zero but for one byte.
std::vector<uint8_t> save_with(size_t offset, uint8_t value) {
    // 8192 bytes is the size of every save the program writes, whatever the size of the one it
    // read.
    std::vector<uint8_t> bytes(8192, 0);
    bytes[offset] = value;
    return bytes;
}

// Runs halcot on the cartridge under the monitor, which quits at once.
int run_halcot(const TempDir& dir, const std::string& cartridge, std::string* out = nullptr,
               const std::string& options = "") {
    // HALCOT_BINARY has to be a string literal, since it is joined to its neighbours at compile
    // time. Standard error is merged into the output so that tests can check messages from either
    // stream.
    std::string command = "cd " + dir.path + " && echo q | " HALCOT_BINARY " '" + cartridge +
                          "' -debug " + options + " 2>&1";
    return run_command(command, out);
}

std::vector<uint8_t> bytes_of(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The step of 13 is odd, so the values repeat only after 256 bytes and a copy shifted by a few
    // bytes does not compare equal. Seed 3 gives 3, 16, 29 and so on.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

TEST(RamFileName, BuiltFromTheFileNamesLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"game.vb", "game.ram"},
        {"game", "game.ram"},
        {"game.tar.vb", "game.tar.ram"},
        {"my.game.v1.vb", "my.game.v1.ram"},
        {"my.other.vb", "my.other.ram"},
        {"./game.vb", "./game.ram"},
        {"../roms/game.vb", "../roms/game.ram"},
        {"..\\game.vb", "..\\game.ram"},
        {"roms\\game.vb", "roms\\game.ram"},
        {"my.roms/game", "my.roms/game.ram"},
        {"game.zip", "game.ram"},
        {".vb", ".vb.ram"},
        {"x.ram", "x.ram.ram"},
        {"roms/x.RAM", "roms/x.ram"},
        {"dir/", "dir/.ram"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(make_ram_file_name(path), expected) << path;
}

TEST(LoadCartridge, NoSaveIsWrittenWhenNothingTouchedIt) {
    TempDir dir;
    write_file(dir.file("game.vb"), idle_cartridge());
    std::string out;
    EXPECT_EQ(run_halcot(dir, "game.vb", &out), 0) << out;
    EXPECT_FALSE(file_exists(dir.file("game.ram")));
    // The log file shows that the program ran in this folder, so the absent save is not merely
    // somewhere else.
    EXPECT_TRUE(file_exists(dir.file("v810_err.txt")));
}

TEST(LoadCartridge, ProgramThatTouchesCartridgeRamGetsASave) {
    // Cartridge RAM repeats every 8 KB: 0x06012010 & 0x1FFF is 0x10, the offset at which the byte
    // must appear in the save.
    const std::vector<uint8_t> image = cartridge(R"(
        li 0x06012010, r5        ; a mirror of cartridge RAM byte 0x10
        movea 0x5A, r0, r6
        st.b r6, 0[r5]
idle:   br idle)");
    TempDir dir;
    write_file(dir.file("game.vb"), image);
    std::string out;
    // The t command has to run the program before q ends the session. The store is the fifth
    // instruction, after the reset jump, the two of li and movea, so a count of 10 reaches it.
    std::string command =
        "cd " + dir.path + " && printf 't 10\nq\n' | " HALCOT_BINARY " game.vb -debug";
    EXPECT_EQ(run_command(command, &out), 0) << out;
    EXPECT_EQ(read_file(dir.file("game.ram")), save_with(0x10, 0x5A));
}

// A cartridge that adds one to the first byte of cartridge RAM, then waits.
std::vector<uint8_t> counting_cartridge() {
    return cartridge(R"(
        li 0x06000000, r5
        ld.b 0[r5], r6
        add 1, r6
        st.b r6, 0[r5]
idle:   br idle)");
}

// Runs the cartridge under the monitor for long enough for its start, then quits.
int run_started(const TempDir& dir, const std::string& cartridge, std::string* out = nullptr) {
    return run_command("cd " + dir.path + " && printf 't 10\\nq\\n' | " HALCOT_BINARY " '" +
                           cartridge + "' -debug 2>&1",
                       out);
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// Saves are read whole or in part; one is written only when the game changed cartridge RAM, and a
// file of another size than a save's is never cut: the save goes beside it.
TEST(LoadCartridge, ShortAndLongSavesAreReadAndWrittenBackWhole) {
    struct Case {
        size_t size;
        bool counting; // the game changes cartridge RAM
    } cases[] = {{100, true}, {8192, true}, {20000, true}, {100, false}, {8192, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.counting ? ", counting" : ", idle"));
        TempDir dir;
        write_file(dir.file("game.vb"), c.counting ? counting_cartridge() : idle_cartridge());
        const std::vector<uint8_t> save = bytes_of(c.size, 3);
        write_file(dir.file("game.ram"), save);
        const ino_t before = inode_of(dir.file("game.ram"));
        std::string out;
        EXPECT_EQ(run_started(dir, "game.vb", &out), 0) << out;
        std::vector<uint8_t> expected(8192, 0);
        std::copy(save.begin(), save.begin() + std::min<size_t>(c.size, 8192), expected.begin());
        expected[0] = static_cast<uint8_t>(expected[0] + (c.counting ? 1 : 0));
        const bool rewritten = c.counting && c.size == 8192;
        const bool beside = c.counting && c.size != 8192;
        EXPECT_EQ(read_file(dir.file("game.ram")), rewritten ? expected : save);
        EXPECT_EQ(inode_of(dir.file("game.ram")) != before, rewritten);
        EXPECT_EQ(file_exists(dir.file("game-1.ram")), beside);
        if (beside) {
            EXPECT_EQ(read_file(dir.file("game-1.ram")), expected);
            EXPECT_TRUE(out.ends_with("\ngame.ram is not a save of 8192 bytes: left as it is, the "
                                      "save is in game-1.ram"))
                << out;
        }
        EXPECT_FALSE(file_exists(dir.file("game.ram.tmp")));
    }
}

// Cartridges whose names once shared a save, or named like a save, each get their own, and a
// save under the name of the first dot is still read.
TEST(LoadCartridge, EachCartridgeHasItsOwnSave) {
    struct Case {
        const char* name;
        std::vector<std::string> cartridges; // run in this order, each counting
        std::vector<std::pair<std::string, uint8_t>> saves_before; // 8 KB saves, their first byte
        std::vector<std::pair<std::string, int>> got; // save name, its first byte afterwards
        std::vector<std::string> untouched;           // still as before the runs
    } cases[] = {
        {"names with several dots",
         {"my.game.v1.vb", "my.other.vb"},
         {},
         {{"my.game.v1.ram", 1}, {"my.other.ram", 1}},
         {}},
        {"a cartridge named like a save", {"x.ram"}, {}, {{"x.ram.ram", 1}}, {"x.ram"}},
        {"a save under the first dot's name",
         {"game.tar.vb"},
         {{"game.ram", 7}},
         {{"game.tar.ram", 8}},
         {"game.ram"}},
        {"the new name before the old",
         {"game.tar.vb"},
         {{"game.ram", 7}, {"game.tar.ram", 20}},
         {{"game.tar.ram", 21}},
         {"game.ram"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::map<std::string, std::vector<uint8_t>> before;
        for (const auto& [save, first] : c.saves_before)
            write_file(dir.file(save), bytes_of(8192, first));
        for (const std::string& cart : c.cartridges)
            write_file(dir.file(cart), counting_cartridge());
        for (const std::string& name : c.untouched)
            before[name] = read_file(dir.file(name));
        for (const std::string& cart : c.cartridges) {
            std::string out;
            EXPECT_EQ(run_started(dir, cart, &out), 0) << out;
        }
        for (const auto& [name, first] : c.got) {
            const std::vector<uint8_t> save = read_file(dir.file(name));
            ASSERT_EQ(save.size(), 8192u) << name;
            EXPECT_EQ(save[0], first) << name;
        }
        for (const std::string& name : c.untouched)
            EXPECT_EQ(read_file(dir.file(name)), before[name]) << name;
    }
}

// A link at the save's name to the cartridge itself, of a save's size: the cartridge is neither
// read as the save nor written.
TEST(LoadCartridge, LinkToTheCartridgeNeverMakesItsSave) {
    for (const char* kind : {"symbolic link", "hard link"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const v810::Assembled a = v810::assemble(R"(
        .org 0x07000000
start:  li 0x06000000, r5
        ld.b 0[r5], r6
        add 1, r6
        st.b r6, 0[r5]
idle:   br idle
        .org 0xFFFFFFF0
        jr start
)",
                                                 8192);
        ASSERT_TRUE(a.ok()) << a.error;
        write_file(dir.file("game.vb"), a.image);
        const int made = std::string(kind) == "hard link"
                             ? link(dir.file("game.vb").c_str(), dir.file("game.ram").c_str())
                             : symlink("game.vb", dir.file("game.ram").c_str());
        ASSERT_EQ(made, 0);
        std::string out;
        EXPECT_EQ(run_started(dir, "game.vb", &out), 0) << out;
        EXPECT_EQ(read_file(dir.file("game.vb")), a.image);
        EXPECT_EQ(read_file(dir.file("game-1.ram")), save_with(0, 1));
        EXPECT_TRUE(out.ends_with("\ngame.ram is the cartridge itself: left as it is, the save is "
                                  "in game-1.ram"))
            << out;
    }
}

// A link at the save's name to a file that is no save: the file keeps every byte.
TEST(LoadCartridge, LinkToAFileThatIsNoSaveLeavesItWhole) {
    TempDir dir;
    write_file(dir.file("game.vb"), counting_cartridge());
    const std::vector<uint8_t> precious = bytes_of(20000, 1);
    write_file(dir.file("precious.txt"), precious);
    ASSERT_EQ(symlink("precious.txt", dir.file("game.ram").c_str()), 0);
    std::string out;
    EXPECT_EQ(run_started(dir, "game.vb", &out), 0) << out;
    EXPECT_EQ(read_file(dir.file("precious.txt")), precious);
    std::vector<uint8_t> expected(precious.begin(), precious.begin() + 8192);
    expected[0]++;
    EXPECT_EQ(read_file(dir.file("game-1.ram")), expected);
    EXPECT_TRUE(out.ends_with("save is in game-1.ram")) << out;
}

TEST(LoadCartridge, SaveLandsBesideTheCartridgeInItsFolder) {
    TempDir dir;
    mkdir(dir.file("roms").c_str(), 0755);
    mkdir(dir.file("run").c_str(), 0755);
    write_file(dir.file("roms/game.vb"), idle_cartridge());
    write_file(dir.file("roms/game.ram"), bytes_of(8192, 9));
    TempDir unused;
    std::string out;
    // The program runs in a sibling folder, so the save's place must come from the cartridge's
    // path and not from the current directory.
    std::string command =
        "cd " + dir.file("run") + " && echo q | " HALCOT_BINARY " ../roms/game.vb -debug";
    EXPECT_EQ(run_command(command, &out), 0) << out;
    EXPECT_EQ(read_file(dir.file("roms/game.ram")), bytes_of(8192, 9));
    // This is the name that would result if ../roms/game.vb were cut at the first dot of the whole
    // path.
    EXPECT_FALSE(file_exists(dir.file("run/.ram")));
}

TEST(LoadCartridge, ProgramThatStopsOnAnInvalidPcStillGetsItsSave) {
    // Progress saved just before a crash must survive it, as the battery keeps it on the console.
    const std::vector<uint8_t> image = cartridge(R"(
        li 0x06000020, r5
        movea 0x77, r0, r6
        st.b r6, 0[r5]
        li 0x05000000, r7
        jmp [r7])");
    TempDir dir;
    write_file(dir.file("game.vb"), image);
    std::string out;
    // Without -debug the game starts at once, with no monitor to drive it, and the jump into work
    // RAM at 0x05000000 ends the run with status 1.
    std::string command = "cd " + dir.path + " && " HALCOT_BINARY " game.vb </dev/null 2>&1";
    EXPECT_EQ(run_command(command, &out), 1) << out;
    ASSERT_TRUE(file_exists(dir.file("game.ram"))) << out;
    EXPECT_EQ(read_file(dir.file("game.ram")), save_with(0x20, 0x77));
}

// Whatever the log's threshold, the terminal learns why the run ended and where the last
// instructions are listed: in the game's start-up run, under the monitor, with the log on
// standard output.
TEST(LoadCartridge, InvalidPcStopIsToldOnTheTerminal) {
    const std::vector<uint8_t> image = cartridge(R"(
        li 0x05000124, r7
        jmp [r7])");
    const std::string line = "error: the program jumped outside the cartridge, to 05000124; its "
                             "last 100 instructions are listed in ";
    struct Case {
        const char* input;
        const char* options;
        std::string place;
    } cases[] = {
        {"/dev/null", "", "v810_err.txt"},
        {"cmds.txt", "-debug", "v810_err.txt"},
        {"/dev/null", "-stdout", "the log on standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TempDir dir;
        write_file(dir.file("game.vb"), image);
        // The monitor's commands are "t 10" and "q". The jump is the fourth instruction from
        // reset, so the count reaches it.
        write_file(dir.file("cmds.txt"), {'t', ' ', '1', '0', '\n', 'q', '\n'});
        // Standard error goes to its own file and standard output is discarded, so the exact
        // comparison below proves that the message is on standard error and is the only thing
        // there.
        const std::string command = "cd " + dir.path + " && " HALCOT_BINARY " game.vb " +
                                    c.options + " <" + c.input + " 2>err.txt >/dev/null";
        EXPECT_EQ(run_command(command), 1);
        const std::vector<uint8_t> err = read_file(dir.file("err.txt"));
        EXPECT_EQ(std::string(err.begin(), err.end()), line + c.place + "\n");
        // The listing is where the line says.
        const std::vector<uint8_t> log = read_file(dir.file("v810_err.txt"));
        // The log file must hold something in the first two cases and read as empty with -stdout,
        // where the listing goes to standard output.
        EXPECT_EQ(log.empty(), c.place != "v810_err.txt");
    }
}

TEST(LoadCartridge, ReadOnlySaveIsNotReplaced) {
    TempDir dir;
    chmod(dir.path.c_str(), 0777);
    write_file(dir.file("game.vb"), counting_cartridge());
    write_file(dir.file("game.ram"), bytes_of(8192, 5));
    chmod(dir.file("game.ram").c_str(), 0444);
    // The game changes cartridge RAM, so the run wants to save.
    std::string command = "cd " + dir.path + " && printf 't 10\nq\n' | ";
    // A privileged user may write anything: run as an ordinary one.
    if (geteuid() == 0) command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    command += HALCOT_BINARY " game.vb -debug 2>&1";
    std::string out;
    EXPECT_EQ(run_command(command, &out), 1) << out;
    EXPECT_NE(out.find("\nError opening sram.bin"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir.file("game.ram")), bytes_of(8192, 5));
    struct stat info {};
    ASSERT_EQ(stat(dir.file("game.ram").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u); // still the user's own file, not a replacement
}

TEST(LoadCartridge, FailedSaveKeepsTheOldOneAndEndsWithStatusOne) {
    TempDir dir;
    // The save's name takes all 255 characters a name may have, so no temporary file can be
    // made beside it, whoever runs the program.
    const std::string game(251, 'g');
    write_file(dir.file(game + ".vb"), counting_cartridge());
    write_file(dir.file(game + ".ram"), bytes_of(8192, 5));
    std::string out;
    EXPECT_EQ(run_started(dir, game + ".vb", &out), 1);
    EXPECT_NE(out.find("\nError opening sram.bin"), std::string::npos) << out;
    EXPECT_EQ(read_file(dir.file(game + ".ram")), bytes_of(8192, 5));
}

TEST(LoadCartridge, UnloadableImagesEndWithOneLineAndStatusOne) {
    TempDir dir;
    write_file(dir.file("empty.vb"), {});
    write_file(dir.file("huge.vb"), std::vector<uint8_t>(0x1000001, 0));
    std::vector<uint8_t> broken = bytes_of(300, 1);
    broken[0] = 'P', broken[1] = 'K', broken[2] = 3, broken[3] = 4;
    write_file(dir.file("broken.zip"), broken);
    mkdir(dir.file("folder.vb").c_str(), 0755);
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"missing.vb", "error opening missing.vb \n"},
        {"folder.vb", "error opening folder.vb \n"},
        {"empty.vb", "error: empty.vb holds an empty image\n"},
        {"huge.vb", "error: the image in huge.vb is larger than 16 MiB\n"},
        {"broken.zip", "Zip error opening broken.zip (damaged)\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run_halcot(dir, c.path, &out), 1) << c.path;
        // The banner's two lines, then the message alone.
        size_t banner_end = out.find('\n', out.find('\n') + 1) + 1;
        EXPECT_EQ(out.substr(banner_end), c.message) << c.path;
        EXPECT_FALSE(file_exists(dir.file("missing.ram")));
    }
}

TEST(LoadCartridge, ImageOfExactly16MiBLoads) {
    TempDir dir;
    std::vector<uint8_t> image(0x1000000, 0);
    std::vector<uint8_t> idle = idle_cartridge();
    // Only the last 16 bytes, which hold the reset jump, are taken from the small cartridge. The
    // rest may stay zero because the monitor quits before the program runs.
    std::copy(idle.end() - 16, idle.end(), image.end() - 16);
    write_file(dir.file("full.vb"), image);
    EXPECT_EQ(run_halcot(dir, "full.vb"), 0);
}

TEST(LoadCartridge, LogBannerAndStdoutOption) {
    TempDir dir;
    write_file(dir.file("game.vb"), idle_cartridge());
    std::string out;
    EXPECT_EQ(run_halcot(dir, "game.vb", &out), 0);
    std::vector<uint8_t> log = read_file(dir.file("v810_err.txt"));
    std::string log_text(log.begin(), log.end());
    // The comparison is exact: a run that quits at once logs the banner and nothing more.
    EXPECT_EQ(log_text, "\nhalcot\nan emulator of the Nintendo Virtual Boy");

    // A fresh folder is needed, since the first one already holds a v810_err.txt.
    TempDir dir2;
    write_file(dir2.file("game.vb"), idle_cartridge());
    EXPECT_EQ(run_halcot(dir2, "game.vb", &out, "-stdout"), 0);
    EXPECT_FALSE(file_exists(dir2.file("v810_err.txt")));
    // The search starts at index 10 to pass over the terminal's own banner, whose second line
    // begins just after "halcot" and its newline. Finding the phrase again would mean that the log
    // had printed the banner a second time.
    EXPECT_EQ(out.find("an emulator of the Nintendo Virtual Boy", 10), std::string::npos) << out;
}

} // namespace
