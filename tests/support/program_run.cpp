// The real program run in a child process, for the window tests.
#include "tests/support/program_run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

// wait_exit sets pid to -1 once it has reaped the child; one still running is killed and reaped
// here, so no process or zombie outlives the test.
ProgramRun::~ProgramRun() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void start(ProgramRun& run, const TempDir& dir, const std::string& cartridge,
           const std::vector<std::string>& options, const char* display) {
    run.output_file = dir.file("stdout.txt");
    std::vector<std::string> args = {HALCOT_BINARY, cartridge};
    args.insert(args.end(), options.begin(), options.end());
    run.pid = fork();
    if (run.pid == 0) {
        // The child moves into the directory first, so relative cartridge and option file names
        // resolve there. _exit skips the exit handlers inherited from the test process.
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        int fd = open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        if (display) setenv("DISPLAY", display, 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
}

// Polls every 20 ms. A normal exit gives its code, a signal 128 plus its number (SIGKILL, 9, gives
// 137). On timeout it returns -1 and keeps pid, so the destructor can still end the child.
int wait_exit(ProgramRun& run, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
            // After reaping, the system may give this number to another process, which the
            // destructor must not kill.
            run.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string output_of(const ProgramRun& run) {
    std::vector<uint8_t> bytes = read_file(run.output_file);
    return std::string(bytes.begin(), bytes.end());
}

bool find_window(ProgramRun& run) {
    // Only a mapped window can take the focus: the name is there a moment before.
    std::string out;
    if (run_command(
            "timeout 10 xdotool search --sync --onlyvisible --name '^halcot( - .*)?$' 2>/dev/null",
            &out) != 0)
        return false;
    // Several windows may match, one id per line; the first is taken.
    std::istringstream in(out);
    in >> run.window;
    if (run.window.empty()) return false;
    // Focusing can fail at first, so it is tried up to 20 times, 50 ms apart.
    for (int attempt = 0; attempt < 20; attempt++) {
        if (run_command("timeout 5 xdotool windowfocus --sync " + run.window + " 2>/dev/null") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The key goes to whichever window has the focus, so find_window must have succeeded first.
void press(const char* key_name) {
    std::string name = key_name;
    run_command("xdotool keydown " + name + "; sleep 0.15; xdotool keyup " + name);
}

// Gives up after 250 waits of 20 ms, about 5 seconds.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 250; i++) {
        if (file_exists(path)) {
            // The program writes the picture while the key is down; give the write its end.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string python() {
    return file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

} // namespace testing_support
