/*
 * Sets the emulator's global state for a test, loads assembled programs into it, and supplies
 * helpers for logs, commands, files and temporary folders. load_program goes through
 * reset_machine, which closes a captured log, so capture_log has to come after either of them. The
 * log functions share one memory stream with its buffer and size, and a new capture replaces the
 * last. The two structs release their folder or mount when they die.
 */
#include "tests/support/test_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "frame/cartridge.h"
#include "frame/log.h"
#include "frame/options.h"
#include "platform/host_input.h"
#include "video/presentation.h"
#include "machine/machine.h"
#include "machine/machine_state.h"

namespace testing_support {

namespace {
// open_memstream keeps the addresses of these two and updates them on a flush or close, so they
// must outlive the stream.
char* log_buffer = nullptr;
size_t log_size = 0;

void close_test_log() {
    // The stream is closed before its buffer is freed, because closing can still write to the
    // buffer. stdout is only let go, not closed.
    if (log_stream != nullptr && log_stream != stdout) fclose(log_stream);
    log_stream = nullptr;
    free(log_buffer);
    log_buffer = nullptr;
    log_size = 0;
}
} // namespace

void reset_machine(const std::vector<uint8_t>& image) {
    close_test_log();
    debug_level = LOG_START;
    emu_options = default_options();
    machine.mode = MachineMode::Counted;
    record_executed_addresses = false;
    install_host_hooks();
    install_cartridge_image(image.data(), static_cast<uint32_t>(image.size()));
    // The screen's side of the video is the front end's, apart from the machine.
    presentation_reset();
}

v810::Assembled load_program(std::string_view source, uint32_t image_size) {
    v810::Assembled program = v810::assemble(source, image_size);
    // EXPECT_TRUE records the failure but does not stop here, so the steps below also run after an
    // assembly error.
    EXPECT_TRUE(program.ok()) << program.error;
    reset_machine(program.image);
    auto start = program.labels.find("start");
    machine.cpu.pc = start != program.labels.end() ? start->second : v810::IMAGE_START;
    return program;
}

std::vector<uint8_t> saved_state(uint32_t leave_out) {
    std::vector<uint8_t> state(machine_state_size(leave_out));
    EXPECT_EQ(machine_save_state(state.data(), state.size(), leave_out), state.size());
    return state;
}

void capture_log(int level) {
    close_test_log();
    log_stream = open_memstream(&log_buffer, &log_size);
    debug_level = level;
}

std::string log_text() {
    if (log_stream == nullptr) return "";
    fflush(log_stream); // the memstream publishes its buffer on a flush
    if (log_buffer == nullptr) return "";
    return std::string(log_buffer, log_size);
}

int run_command(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    // Reads to the end before pclose, since a command facing a full pipe would wait for its
    // reader.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    int status = pclose(pipe);
    if (output) *output = text;
    // A death by signal gives 128 plus the signal's number, as in a shell: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string self_executable() {
    char path[4096];
    // readlink adds no final zero, so the returned length marks the end of the path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/halcot-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern. After a failure path is empty, and
    // the destructor removes nothing.
    char* made = mkdtemp(pattern.data());
    path = made ? made : "";
}

TempDir::~TempDir() {
    if (!path.empty()) {
        std::string command = "rm -rf '" + path + "'";
        int rc = system(command.c_str());
        (void)rc;
    }
}

// Must die before the TempDir that holds its folder, because a mount point cannot be removed;
// declaring it after the TempDir gives that order.
SmallDisk::SmallDisk(const std::string& folder, int kilobytes) : path(folder) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted) umount(path.c_str());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    // On a failure this returns from write_file only; the calling test goes on.
    ASSERT_NE(file, nullptr) << path;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    // An int, so that a byte 0xFF, read as 255, stays apart from the negative EOF.
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(file);
    return bytes;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace testing_support
