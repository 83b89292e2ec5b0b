// The player's files in unlucky and hostile folders, through the real binary: the save file, the
// log and the cartridge itself. Cases that need another user run the program as an ordinary one
// (nobody) through setpriv when the tests run as root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "tools/v810_asm.h"
#include "machine/machine.h"

namespace {

using namespace testing_support;

constexpr uid_t PLAYER_ID = 65534; // nobody, in its own group nogroup

// Who runs the program.
enum class Runner { ROOT, PLAYER };

bool running_as_root() {
    return geteuid() == 0;
}

// The command prefix that runs the program as the given user; the player is whoever runs the
// tests when that is not root.
std::string as(Runner runner) {
    if (runner == Runner::PLAYER && running_as_root())
        return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return "";
}

// A cartridge that fills all of cartridge RAM with one byte value, then waits.
std::vector<uint8_t> filling_cartridge(uint8_t value) {
    const v810::Assembled a = v810::assemble(R"(
        .org 0x07000000
start:  movhi 0x0600, r0, r5        ; cartridge RAM
        movea 0x2000, r0, r6        ; 8192 bytes
        movea )" + std::to_string(value) + R"(, r0, r7
fill:   st.b r7, 0[r5]
        add 1, r5
        add -1, r6
        bne fill
idle:   br idle
        .org 0xFFFFFFF0
        jr start
)",
                                             0x1000);
    EXPECT_TRUE(a.ok()) << a.error;
    return a.image;
}

// Long enough for the fill loop (four instructions a byte), then quit.
const char fill_and_quit[] = "printf 't 10000\\nq\\n' | ";

std::vector<uint8_t> filled(uint8_t value) {
    return std::vector<uint8_t>(8192, value);
}

std::vector<uint8_t> old_save() {
    std::vector<uint8_t> bytes(8192);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 11 + 1);
    return bytes;
}

// A folder every user may write, holding a filling cartridge named game.vb.
struct GameFolder {
    TempDir dir;
    GameFolder() {
        chmod(dir.path.c_str(), 0777);
        write_file(dir.file("game.vb"), filling_cartridge(0x5A));
        chmod(dir.file("game.vb").c_str(), 0644);
    }
    // Runs the filling cartridge under the monitor; returns the status, output in *out.
    int run(Runner runner, std::string* out, const std::string& cartridge = "game.vb") const {
        return run_command("cd '" + dir.path + "' && " + fill_and_quit + "timeout -s KILL 20 " +
                               as(runner) + HALCOT_BINARY " " + cartridge + " -debug 2>&1",
                           out);
    }
    std::string path(const std::string& name) const { return dir.file(name); }
};

// The names in a folder, but . and ..
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

std::string link_text(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

struct stat status_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const char save_failed[] = "\nError opening sram.bin";

// Two runs of the same game at once, each filling cartridge RAM with its own value: however
// their ends interleave, the save holds one run's whole 8 KB, and neither touches the other's
// temporary file or a file of the old fixed temporary name.
TEST(SaveFile, TwoRunsAtOnceLeaveOneRunsWholeSave) {
    GameFolder g;
    // Both names give the save game.ram.
    write_file(g.path("game.a"), filling_cartridge(0xA1));
    write_file(g.path("game.b"), filling_cartridge(0xB2));
    write_file(g.path("cmds.txt"), {'t', ' ', '1', '0', '0', '0', '0', '\n', 'q', '\n'});
    write_file(g.path("game.ram.tmp"), {1, 2, 3});
    const std::string one = " -debug < cmds.txt > /dev/null 2>&1; echo $? >";
    const std::string command = "cd '" + g.dir.path + "' && (" HALCOT_BINARY " game.a" + one +
                                " a.rc) & (cd '" + g.dir.path + "' && " HALCOT_BINARY " game.b" +
                                one + " b.rc) & wait";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(run_command(command), 0);
        for (const char* rc : {"a.rc", "b.rc"})
            ASSERT_EQ(read_file(g.path(rc)), (std::vector<uint8_t>{'0', '\n'})) << rc;
        const std::vector<uint8_t> save = read_file(g.path("game.ram"));
        ASSERT_TRUE(save == filled(0xA1) || save == filled(0xB2))
            << "size " << save.size() << ", first byte " << (save.empty() ? -1 : save[0]);
    }
    EXPECT_EQ(read_file(g.path("game.ram.tmp")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(names_in(g.dir.path),
              (std::set<std::string>{"a.rc", "b.rc", "cmds.txt", "game.a", "game.b", "game.ram",
                                     "game.ram.tmp", "game.vb", "v810_err.txt"}));
}

// Whoever may write the cartridge's folder cannot make a run overwrite another file through a
// link planted at a temporary name.
TEST(SaveFile, LinkPlantedAtTheTemporaryNameIsNotFollowed) {
    GameFolder g;
    write_file(g.path("victim.txt"), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink("victim.txt", g.path("game.ram.tmp").c_str()), 0);
    std::string out;
    EXPECT_EQ(g.run(Runner::ROOT, &out), 0) << out;
    EXPECT_EQ(read_file(g.path("game.ram")), filled(0x5A));
    EXPECT_EQ(read_file(g.path("victim.txt")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(link_text(g.path("game.ram.tmp")), "victim.txt");
    EXPECT_EQ(names_in(g.dir.path), (std::set<std::string>{"game.ram", "game.ram.tmp", "game.vb",
                                                           "v810_err.txt", "victim.txt"}));
}

// A save kept elsewhere through a link stays there: the file the link points to gets the new
// save (its temporary file beside it), and the link is left in place.
TEST(SaveFile, LinkedSaveIsWrittenWhereTheLinkPoints) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // name, target ("@" = folder)
        bool target_exists;
        bool written;
    };
    const Case cases[] = {
        {"relative link", {{"game.ram", "saves/real.ram"}}, true, true},
        {"absolute link", {{"game.ram", "@/saves/real.ram"}}, true, true},
        {"chain of links",
         {{"game.ram", "other.ram"}, {"other.ram", "saves/real.ram"}},
         true,
         true},
        {"dangling link, folder there", {{"game.ram", "saves/real.ram"}}, false, true},
        {"dangling link, no folder", {{"game.ram", "gone/real.ram"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameFolder g;
        ASSERT_EQ(mkdir(g.path("saves").c_str(), 0755), 0);
        if (c.target_exists) write_file(g.path("saves/real.ram"), old_save());
        std::set<std::string> expected_names = {"game.vb", "v810_err.txt"};
        for (const auto& [name, target] : c.links) {
            const std::string text = target[0] == '@' ? g.dir.path + target.substr(1) : target;
            ASSERT_EQ(symlink(text.c_str(), g.path(name).c_str()), 0);
            expected_names.insert(name);
        }
        expected_names.insert("saves");
        std::string out;
        const int status = g.run(Runner::ROOT, &out);
        if (c.written) {
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(read_file(g.path("saves/real.ram")), filled(0x5A));
            EXPECT_EQ(names_in(g.path("saves")), (std::set<std::string>{"real.ram"}));
        } else {
            EXPECT_EQ(status, 1) << out;
            EXPECT_TRUE(has(out, save_failed)) << out;
            EXPECT_FALSE(file_exists(g.path("gone")));
        }
        for (const auto& [name, target] : c.links)
            EXPECT_TRUE(S_ISLNK(status_of(g.path(name)).st_mode)) << name;
        EXPECT_EQ(names_in(g.dir.path), expected_names);
    }
}

// The new save takes the old one's mode, and its owner and group: a save rewritten by root stays
// the player's, so the player's next run can write it again.
TEST(SaveFile, ModeAndOwnerOfTheOldSaveAreKept) {
    struct Case {
        Runner runner;
        mode_t mode;
    };
    const Case cases[] = {
        {Runner::PLAYER, 0600}, {Runner::PLAYER, 0640}, {Runner::ROOT, 0600},
        {Runner::ROOT, 0604},   {Runner::ROOT, 0660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.runner == Runner::ROOT ? " root" : " player"));
        if (c.runner == Runner::ROOT && !running_as_root()) continue;
        GameFolder g;
        write_file(g.path("game.ram"), old_save());
        chmod(g.path("game.ram").c_str(), c.mode);
        const uid_t owner = running_as_root() ? PLAYER_ID : geteuid();
        const gid_t group = running_as_root() ? PLAYER_ID : getegid();
        if (running_as_root()) {
            ASSERT_EQ(chown(g.path("game.ram").c_str(), owner, group), 0);
        }
        std::string out;
        EXPECT_EQ(g.run(c.runner, &out), 0) << out;
        EXPECT_EQ(read_file(g.path("game.ram")), filled(0x5A));
        const struct stat after = status_of(g.path("game.ram"));
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, owner);
        EXPECT_EQ(after.st_gid, group);
        // The player goes on playing after root's run.
        if (c.runner == Runner::ROOT) {
            write_file(g.path("game.vb"), filling_cartridge(0x33));
            EXPECT_EQ(g.run(Runner::PLAYER, &out), 0) << out;
            EXPECT_EQ(read_file(g.path("game.ram")), filled(0x33));
        }
    }
}

// A save with no write bit for anyone is left alone whoever runs the program, root included.
TEST(SaveFile, ReadOnlySaveIsLeftAloneForEveryUser) {
    for (Runner runner : {Runner::ROOT, Runner::PLAYER}) {
        for (mode_t mode : {0444, 0400}) {
            SCOPED_TRACE(std::to_string(mode) + (runner == Runner::ROOT ? " root" : " player"));
            if (runner == Runner::ROOT && !running_as_root()) continue;
            GameFolder g;
            write_file(g.path("game.ram"), old_save());
            if (running_as_root()) {
                ASSERT_EQ(chown(g.path("game.ram").c_str(), PLAYER_ID, PLAYER_ID), 0);
            }
            chmod(g.path("game.ram").c_str(), mode);
            std::string out;
            EXPECT_EQ(g.run(runner, &out), 1) << out;
            EXPECT_TRUE(has(out, save_failed)) << out;
            EXPECT_EQ(read_file(g.path("game.ram")), old_save());
            EXPECT_EQ(status_of(g.path("game.ram")).st_mode & 07777, mode);
            EXPECT_EQ(names_in(g.dir.path),
                      (std::set<std::string>{"game.ram", "game.vb", "v810_err.txt"}));
        }
    }
}

// A save that cannot be written because its folder is closed to the player keeps the old one.
TEST(SaveFile, FolderClosedToThePlayerKeepsTheOldSave) {
    if (!running_as_root()) GTEST_SKIP() << "needs a folder the tests' own user cannot write";
    GameFolder g;
    write_file(g.path("game.ram"), old_save());
    ASSERT_EQ(chown(g.path("game.ram").c_str(), PLAYER_ID, PLAYER_ID), 0);
    chmod(g.dir.path.c_str(), 0755);
    std::string out;
    EXPECT_EQ(g.run(Runner::PLAYER, &out), 1) << out;
    EXPECT_TRUE(has(out, save_failed)) << out;
    EXPECT_EQ(read_file(g.path("game.ram")), old_save());
}

// A FIFO or a folder in the place of the cartridge or the save never blocks the start: the
// cartridge is refused with one line, a save is skipped at the start and reported at the end.
TEST(SaveFile, NamesThatAreNotPlainFiles) {
    {
        GameFolder g;
        ASSERT_EQ(mkfifo(g.path("fifo.vb").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo(g.path("fifo.zip").c_str(), 0644), 0);
        for (const auto& [name, message] :
             {std::pair<std::string, std::string>{"fifo.vb", "error opening fifo.vb \n"},
              {"fifo.zip", "Zip error opening fifo.zip \n"}}) {
            std::string out;
            EXPECT_EQ(g.run(Runner::ROOT, &out, name), 1) << name << out;
            EXPECT_TRUE(out.ends_with(message)) << out;
            EXPECT_FALSE(file_exists(g.path("fifo.ram")));
        }
    }
    for (const char* kind : {"fifo", "folder", "unreadable"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        GameFolder g;
        if (k == "fifo") {
            ASSERT_EQ(mkfifo(g.path("game.ram").c_str(), 0666), 0);
        }
        if (k == "folder") {
            ASSERT_EQ(mkdir(g.path("game.ram").c_str(), 0755), 0);
        }
        if (k == "unreadable") {
            // The player may write it but not read it: the game cannot start from it, and
            // it must not be replaced by a save that never knew it.
            write_file(g.path("game.ram"), old_save());
            chmod(g.path("game.ram").c_str(), 0222);
        }
        std::string out;
        EXPECT_EQ(g.run(k == "unreadable" ? Runner::PLAYER : Runner::ROOT, &out), 1) << out;
        // The run went on: the fill loop was traced, then the end reports the save.
        EXPECT_TRUE(has(out, "\n$PSW ")) << out;
        EXPECT_TRUE(out.ends_with(save_failed)) << out;
        const struct stat after = status_of(g.path("game.ram"));
        if (k == "fifo") {
            EXPECT_TRUE(S_ISFIFO(after.st_mode));
        }
        if (k == "folder") {
            EXPECT_TRUE(S_ISDIR(after.st_mode));
        }
        if (k == "unreadable") {
            EXPECT_EQ(read_file(g.path("game.ram")), old_save());
        }
        EXPECT_EQ(names_in(g.dir.path),
                  (std::set<std::string>{"game.ram", "game.vb", "v810_err.txt"}));
    }
}

// The log is never created through a link planted in its place, nor does a FIFO there wait for
// a reader: both are reported as a log that cannot be created, and the log goes to the terminal.
TEST(LogFile, LinkOrFifoInItsPlaceIsNotWrittenThrough) {
    for (const char* kind : {"link", "dangling link", "fifo", "hard link"}) {
        SCOPED_TRACE(kind);
        const std::string k = kind;
        GameFolder g;
        write_file(g.path("victim.txt"), {'k', 'e', 'e', 'p'});
        if (k == "link") {
            ASSERT_EQ(symlink("victim.txt", g.path("v810_err.txt").c_str()), 0);
        }
        if (k == "hard link") {
            ASSERT_EQ(link(g.path("victim.txt").c_str(), g.path("v810_err.txt").c_str()), 0);
        }
        if (k == "dangling link") {
            ASSERT_EQ(symlink("made.txt", g.path("v810_err.txt").c_str()), 0);
        }
        if (k == "fifo") {
            ASSERT_EQ(mkfifo(g.path("v810_err.txt").c_str(), 0666), 0);
        }
        std::string out;
        EXPECT_EQ(g.run(Runner::ROOT, &out), 0) << out;
        EXPECT_TRUE(has(out, "could not open error log file...\n")) << out;
        EXPECT_TRUE(has(out, "\nhalcot\nan emulator of the Nintendo Virtual Boy")) << out;
        EXPECT_EQ(read_file(g.path("victim.txt")), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
        EXPECT_FALSE(file_exists(g.path("made.txt")));
        EXPECT_EQ(read_file(g.path("game.ram")), filled(0x5A));
    }
}

// The monitor's memory images replace whatever stands at their names, links included, and never
// write into the file a link leads to.
TEST(MonitorDump, WritesWholeFilesWithoutFollowingLinks) {
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {
        {"ram_vip.bin", "symbolic link"},
        {"ram_sound.bin", "hard link"},
        {"ram_sys.bin", "dangling link"},
        {"ram_sram.bin", "old file"},
    };
    GameFolder g;
    const std::vector<uint8_t> kept(300000, 'k');
    write_file(g.path("victim.bin"), kept);
    for (const Case& c : cases) {
        const std::string kind = c.kind;
        const std::string path = g.path(c.name);
        int made = 0;
        if (kind == "symbolic link") made = symlink("victim.bin", path.c_str());
        if (kind == "hard link") made = link(g.path("victim.bin").c_str(), path.c_str());
        if (kind == "dangling link") made = symlink("made.bin", path.c_str());
        if (kind == "old file") write_file(path, kept);
        ASSERT_EQ(made, 0) << c.name;
    }
    std::string out;
    EXPECT_EQ(run_command("cd '" + g.dir.path + "' && printf 't 10000\\nm\\nq\\n' | " +
                              HALCOT_BINARY + " game.vb -debug 2>&1",
                          &out),
              0)
        << out;
    EXPECT_FALSE(has(out, "Error opening")) << out;
    EXPECT_EQ(read_file(g.path("victim.bin")), kept);
    EXPECT_FALSE(file_exists(g.path("made.bin")));
    const size_t sizes[] = {0x40000, 0x600, 0x10000, 0x2000};
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(S_ISREG(status_of(g.path(cases[i].name)).st_mode));
        EXPECT_EQ(read_file(g.path(cases[i].name)).size(), sizes[i]);
    }
    EXPECT_EQ(read_file(g.path("ram_sram.bin")), filled(0x5A));
}

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Temporary files that killed runs left in the cartridge's folder and in the current one are
// removed at the next start; anything else, a running writer's file included, stays.
TEST(TemporaryFiles, LeftByAKilledRunAreRemovedAtTheNextStart) {
    const std::string dead = std::to_string(ended_process());
    const std::string live = std::to_string(getpid());
    struct Case {
        std::string name; // in roms/ or run/
        bool folder;      // made as a folder
        bool removed;
    } cases[] = {
        {"roms/game.ram.halcot-" + dead + "-a1B2c3", false, true},
        {"run/dsp0.bmp.halcot-" + dead + "-Zz9yY8", false, true},
        {"roms/game.ram.halcot-" + live + "-a1B2c3", false, false},
        {"roms/game.ram.halcot-" + dead + "-a1B2c3.bak", false, false},
        {"roms/game.ram.halcot-" + dead + "-a1B2c", false, false},
        {"roms/game.ram.halcot-x" + dead + "-a1B2c3", false, false},
        {"roms/kept.halcot-" + dead + "-a1B2c3", true, false},
        {"roms/game.ram.a1B2c3", false, false},
    };
    TempDir dir;
    mkdir(dir.file("roms").c_str(), 0755);
    mkdir(dir.file("run").c_str(), 0755);
    write_file(dir.file("roms/game.vb"), filling_cartridge(0x5A));
    for (const Case& c : cases) {
        if (c.folder)
            mkdir(dir.file(c.name).c_str(), 0755);
        else
            write_file(dir.file(c.name), {1, 2, 3});
    }
    std::string out;
    EXPECT_EQ(run_command("cd '" + dir.file("run") + "' && " + fill_and_quit + HALCOT_BINARY +
                              " ../roms/game.vb -debug 2>&1",
                          &out),
              0)
        << out;
    for (const Case& c : cases) {
        struct stat info {};
        EXPECT_EQ(lstat(dir.file(c.name).c_str(), &info) != 0, c.removed) << c.name;
    }
    EXPECT_EQ(read_file(dir.file("roms/game.ram")), filled(0x5A));
}

// A reader that goes away, as `| head` does, ends the output but not the run: the monitor goes
// on with its commands and the save is written.
TEST(ClosedPipe, EndsTheOutputButNotTheRun) {
    GameFolder g;
    std::string out;
    const std::string command = "cd '" + g.dir.path + "' && { " + fill_and_quit + HALCOT_BINARY +
                                " game.vb -debug; echo $? > rc; } | true";
    EXPECT_EQ(run_command(command, &out), 0) << out;
    EXPECT_EQ(read_file(g.path("rc")), (std::vector<uint8_t>{'0', '\n'}));
    EXPECT_EQ(read_file(g.path("game.ram")), filled(0x5A));
}

} // namespace
