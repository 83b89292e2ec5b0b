// The real program in a real window, for the window tests: starting it in a folder, finding and
// focusing its window, pressing keys, and reading its BMP pictures back with an independent
// reader (Python's imaging library).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/support/test_machine.h"

namespace testing_support {

// One run of the real program in its own folder, standard output and error kept in a file.
// Standard input is /dev/null, or a pipe the test writes to (`input`).
struct ProgramRun {
    pid_t pid = -1;
    int input = -1;
    std::string output_file;
    std::string window;

    ~ProgramRun();
    // Writes to the program's standard input (a run started with a pipe); false when it failed.
    bool send(const std::string& text);
};

void start(ProgramRun& run, const TempDir& dir, const std::string& cartridge,
           const std::vector<std::string>& options, const char* display = nullptr,
           bool pipe_input = false);
// The exit status, or -1 (and the process killed) when it has not ended in time.
int wait_exit(ProgramRun& run, int seconds = 15);
std::string output_of(const ProgramRun& run);
// Finds the program's window and gives it the keyboard focus (there is no window manager).
// Console mode names its window with its speed: "halcot - 100%".
bool find_window(ProgramRun& run, const char* name_pattern = "^halcot$");
// The title of the program's window as it is now.
std::string window_name(const ProgramRun& run);
// Holds a key long enough for a once-per-frame poll to see it.
void press(const char* key_name);
// Waits until the file exists and its writer has had time to finish.
bool wait_for_file(const std::string& path);
// Polls for at most ten seconds.
template <typename F> bool wait_until(F done) {
    for (int i = 0; i < 1000; i++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The Python interpreter that has the imaging library.
std::string python();

struct Picture {
    std::string mode;
    int width = 0, height = 0;
    std::vector<int> palette; // 32 entries x (r, g, b), 8-bit
    std::vector<int> pixels;
    bool ok = false;
};

struct Point {
    int x, y, colour;
};

// Mode, size, the first 32 palette entries and the pixels at the points, read by PIL.
Picture read_picture(const TempDir& dir, const std::string& name, const std::vector<Point>& at);

} // namespace testing_support
