// The real program run in a child process, in its own folder, for the window tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/test_machine.h"

namespace testing_support {

// One run; standard output and error go to a file. A run still going when the object dies is
// killed.
struct ProgramRun {
    pid_t pid = -1;
    std::string output_file;
    std::string window;

    ~ProgramRun();
};

// Starts the program on the cartridge (a name in dir) with the options, in dir. With a display
// given, it replaces DISPLAY.
void start(ProgramRun& run, const TempDir& dir, const std::string& cartridge,
           const std::vector<std::string>& options, const char* display = nullptr);

// The exit status, or -1 (and the process killed) when it has not ended in time.
int wait_exit(ProgramRun& run, int seconds = 15);

// What the program printed so far.
std::string output_of(const ProgramRun& run);

// Finds the program's window and gives it the keyboard focus (there is no window manager).
bool find_window(ProgramRun& run);

// Holds a key long enough for a once-per-frame poll to see it.
void press(const char* key_name);

// Waits up to 5 s for a file to appear, then a moment for its writing to end.
bool wait_for_file(const std::string& path);

// Debian's interpreter, the one its Python packages install into.
std::string python();

} // namespace testing_support
