// The headless program: the machine's library alone, with no window library and no display.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/test_machine.h"
#include "tools/v810_asm.h"

namespace {

using namespace testing_support;

const std::string headless = HALCOT_BUILD_DIR "/halcot_headless";
const std::string demo = HALCOT_BUILD_DIR "/demo.vb";

// Runs the program with DISPLAY unset, standard error joined to the output.
int run_headless(const std::string& args, std::string* out) {
    return run_command("env -u DISPLAY " + headless + " " + args + " 2>&1", out);
}

TEST(HeadlessRun, LinksNoWindowLibrary) {
    std::string needed;
    ASSERT_EQ(run_command("readelf -d " + headless + " | grep NEEDED", &needed), 0);
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    for (const char* library : {"alleg", "libX11", "libXext", "libXpm", "libXxf86vm"})
        EXPECT_EQ(needed.find(library), std::string::npos) << library << " in\n" << needed;
}

// The demo draws its sky, wall and balls from the first frames on; the same run gives the same
// picture, and a run that has shown nothing yet gives the hash of an empty picture.
TEST(HeadlessRun, PrintsTheSamePictureForTheSameRun) {
    std::string first, again, early;
    ASSERT_EQ(run_headless(demo + " 120", &first), 0) << first;
    const std::regex line("frames 120 picture [0-9a-f]{8}\n");
    EXPECT_TRUE(std::regex_match(first, line)) << first;
    ASSERT_EQ(run_headless(demo + " 120", &again), 0);
    EXPECT_EQ(first, again);
    ASSERT_EQ(run_headless(demo + " 1", &early), 0);
    EXPECT_EQ(early, "frames 1 picture 00000000\n");
    EXPECT_NE(first.substr(first.find("picture")), "picture 00000000\n") << "nothing drawn";
}

TEST(HeadlessRun, BadInputGetsOneLineAndStatusOne) {
    TempDir dir;
    const v810::Assembled stray =
        v810::assemble(".org 0x0700FFF0\n li 0x05000000, r5\n jmp [r5]\n", 0x10000);
    ASSERT_TRUE(stray.ok()) << stray.error;
    write_file(dir.file("stray.vb"), stray.image);
    write_file(dir.file("empty.vb"), {});
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {dir.file("missing.vb"), "cannot read the cartridge"},
        {dir.file("empty.vb"), "holds no cartridge image"},
        {demo + " 0", "the frame count must be 1 to"},
        {demo + " 12x", "the frame count must be 1 to"},
        {dir.file("stray.vb") + " 10", "jumped outside the cartridge, to 05000000, in frame 0"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run_headless(c.args, &out), 1) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
        EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    }
}

} // namespace
