// Puts the emulated machine into a known state for a test, around an assembled program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/v810_asm.h"

namespace testing_support {

// Installs the image and resets the whole machine (machine_reset), the presentation
// (presentation_reset), the options (default_options) and the log level, and installs the front
// end's hooks, as a fresh process has it after load_cartridge. The log goes nowhere until
// capture_log is called.
void reset_machine(const std::vector<uint8_t>& image);

// Assembles the source (failing the test on an assembly error), installs it, resets the
// processor and puts pc at the label "start" when there is one, else at 0x07000000.
v810::Assembled load_program(std::string_view source, uint32_t image_size = 0x10000);

// The machine's save state (machine_save_state), leaving out the parts of leave_out.
std::vector<uint8_t> saved_state(uint32_t leave_out = 0);

// Sends the log to a memory buffer at the given threshold; log_text() returns what was written.
void capture_log(int level);
std::string log_text();

// Runs a command line, returning its exit status and (when asked) standard output.
int run_command(const std::string& command, std::string* output = nullptr);

// The running test program's own path, for tests that run themselves again as a child.
std::string self_executable();

// A fresh temporary folder, removed when the object dies.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A small file system (tmpfs) mounted on an existing folder for as long as it lives, to fill a
// disk; mounted is false where this host does not allow it.
struct SmallDisk {
    std::string path;
    bool mounted;
    SmallDisk(const std::string& folder, int kilobytes);
    ~SmallDisk();
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
bool file_exists(const std::string& path);

} // namespace testing_support
