// The safe writer on real files in a temporary folder: what the screenshots rely on when another
// run takes a name between the choice of the name and the end of the writing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>

#include "frame/safe_file.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using namespace testing_support;

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
    return names;
}

TEST(AtomicWrite, NewNameTakenMeanwhileIsLeftAloneAndAnotherCanBeTried) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {'n', 'e', 'w'};
    AtomicFile file;
    ASSERT_EQ(atomic_write_open(file, dir.file("pic1.bmp").c_str(), ATOMIC_NEW_NAME), 1);
    ASSERT_EQ(atomic_write_bytes(file, bytes.data(), bytes.size()), 1);
    write_file(dir.file("pic1.bmp"), {'o', 'l', 'd'}); // another run, first
    EXPECT_EQ(atomic_write_commit(file), ATOMIC_NAME_TAKEN);
    EXPECT_EQ(read_file(dir.file("pic1.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    file.final_path = dir.file("pic2.bmp");
    EXPECT_EQ(atomic_write_commit(file), 1);
    EXPECT_EQ(read_file(dir.file("pic2.bmp")), bytes);
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"pic1.bmp", "pic2.bmp"}));
}

// A later run knows a temporary file by its mark and tells by the process id whether its writer
// still runs.
TEST(AtomicWrite, TemporaryFileIsMarkedWithTheWritersProcessId) {
    TempDir dir;
    AtomicFile file;
    ASSERT_EQ(atomic_write_open(file, dir.file("take.wav").c_str(), 0), 1);
    const std::string prefix = dir.file("take.wav.halcot-" + std::to_string(getpid()) + "-");
    EXPECT_EQ(file.temp_path.substr(0, prefix.size()), prefix);
    EXPECT_EQ(file.temp_path.size(), prefix.size() + 6);
    // Its writer runs: a start-up's clean-up leaves it.
    remove_stale_temporary_files_beside(dir.file("take.wav").c_str());
    EXPECT_TRUE(file_exists(file.temp_path));
    atomic_write_abandon(file);
}

TEST(AtomicWrite, AbandonedFileLeavesTheOldOneAndNothingElse) {
    TempDir dir;
    write_file(dir.file("rom1.bmp"), {'o', 'l', 'd'});
    AtomicFile file;
    ASSERT_EQ(atomic_write_open(file, dir.file("rom1.bmp").c_str(), 0), 1);
    ASSERT_EQ(atomic_write_bytes(file, "half", 4), 1);
    EXPECT_EQ(names_in(dir.path).size(), 2u); // the old file and the temporary one
    atomic_write_abandon(file);
    EXPECT_EQ(read_file(dir.file("rom1.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(names_in(dir.path), (std::set<std::string>{"rom1.bmp"}));
    // A plain replacement replaces a link at the name, not the file it points to.
    write_file(dir.file("victim.bin"), {'v'});
    ASSERT_EQ(symlink("victim.bin", dir.file("chr1.bmp").c_str()), 0);
    EXPECT_EQ(atomic_write_file(dir.file("chr1.bmp").c_str(), "pic", 3, 0), 1);
    EXPECT_EQ(read_file(dir.file("victim.bin")), (std::vector<uint8_t>{'v'}));
    EXPECT_EQ(read_file(dir.file("chr1.bmp")), (std::vector<uint8_t>{'p', 'i', 'c'}));
}

} // namespace
