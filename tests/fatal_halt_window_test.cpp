// Programs that stop the processor with a fatal exception, in console mode: the window, its keys
// and the stop signals still end the run at once, with the save written.
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/test_machine.h"
#include "tests/support/window_program.h"
#include "tests/support/x11_helpers.h"
#include "tools/v810_asm.h"

using namespace testing_support;

namespace {

// The reset leaves PSW.NP set, so the first exception is fatal. The undefined sub-operations
// of the bit-string and floating-point groups cost no cycles of their own.
struct HangCase {
    const char* name;
    const char* fault;
};

const HangCase hang_cases[] = {
    {"undefined bit-string sub-operation", "bstr 4"},
    {"undefined floating-point sub-operation", "fpp 1, r1, r2"},
    {"trap", "trap 0"},
};

enum class Ending { Escape, CloseButton, Terminate };

struct EndingCase {
    const char* name;
    Ending ending;
};

const EndingCase ending_cases[] = {
    {"Escape", Ending::Escape},
    {"close button", Ending::CloseButton},
    {"SIGTERM", Ending::Terminate},
};

std::string hang_source(const char* fault) {
    return std::string(R"(
        .org 0xFFFFFFF0
        jr start
        .org 0x07000000
start:  li 0x06000000, r20
        li 0x5A, r11
        st.b r11, 0[r20]
fault:  )") +
           fault + R"(
        jr fault
)";
}

TEST(FatalHalt, EveryEndingEndsTheRunAtOnceWithTheSaveWritten) {
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
    for (const HangCase& hang : hang_cases) {
        v810::Assembled cart = v810::assemble(hang_source(hang.fault));
        ASSERT_TRUE(cart.ok()) << cart.error;
        for (const EndingCase& ending : ending_cases) {
            SCOPED_TRACE(std::string(hang.name) + ", " + ending.name);
            TempDir dir;
            write_file(dir.file("hang.vb"), cart.image);
            ProgramRun run;
            start(run, dir, "hang.vb", {"-console"});
            ASSERT_TRUE(find_window(run, "^halcot")) << output_of(run);
            switch (ending.ending) {
            case Ending::Escape: press("Escape"); break;
            case Ending::CloseButton:
                ASSERT_EQ(send_close_request(std::stoul(run.window)), 1);
                break;
            case Ending::Terminate: kill(run.pid, SIGTERM); break;
            }
            EXPECT_EQ(wait_exit(run, 1), 0) << output_of(run);
            std::vector<uint8_t> save = read_file(dir.file("hang.ram"));
            ASSERT_EQ(save.size(), 8192u);
            EXPECT_EQ(save[0], 0x5A);
        }
    }
}

} // namespace
