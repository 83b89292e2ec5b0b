/*
 * Runs the program under test as a child process and drives it from outside: keys and window
 * queries go through xdotool, and a Python script reads the saved pictures. start fills the
 * ProgramRun that the later calls take. find_window must succeed before window_name or press, as
 * it stores the window's id and gives it the focus that press relies on. wait_exit collects the
 * exit status and clears pid; the destructor kills a run whose pid is still set.
 */
#include "tests/support/window_program.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Prints the mode, width and height, then 96 palette numbers (red, green and blue of 32 colours),
// then one value for each point on the command line. read_picture reads them in this order, so the
// two must change together.
const char picture_reader[] = R"(import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, im.size[0], im.size[1])
print(*im.getpalette()[:96])
print(*[im.getpixel((int(a), int(b))) for a, b in (p.split(',') for p in sys.argv[2:])])
)";

} // namespace

std::string python() {
    // Debian's interpreter is the one the imaging package installs into.
    return file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

ProgramRun::~ProgramRun() {
    if (input >= 0) close(input);
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie process.
        waitpid(pid, nullptr, 0);
    }
}

// True only when the whole text went out in one write; false also when there is no pipe or the
// reading end is closed.
bool ProgramRun::send(const std::string& text) {
    return input >= 0 &&
           write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void start(ProgramRun& run, const TempDir& dir, const std::string& cartridge,
           const std::vector<std::string>& options, const char* display, bool pipe_input) {
    run.output_file = dir.file("stdout.txt");
    std::vector<std::string> args = {HALCOT_BINARY, cartridge};
    args.insert(args.end(), options.begin(), options.end());
    int fds[2] = {-1, -1};
    if (pipe_input) {
        // A program that ended early must fail the test, not kill it with SIGPIPE.
        signal(SIGPIPE, SIG_IGN);
        if (pipe(fds) != 0) return;
    }
    run.pid = fork();
    if (run.pid == 0) {
        // Runs in the child up to execv. _exit leaves without running the test program's exit
        // handlers or flushing the buffers that fork copied. The codes 126 and 127 reach the test
        // through wait_exit.
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        int fd = open(run.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        if (pipe_input) {
            dup2(fds[0], 0);
            // Both originals are closed after the copy: a child that kept the writing end would
            // never see its input end.
            close(fds[0]);
            close(fds[1]);
        } else {
            int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, 0);
        }
        if (display) setenv("DISPLAY", display, 1);
        // These pointers lead into the strings of args, which must stay unchanged until execv, and
        // a null pointer ends the list.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pipe_input) {
        // With the parent's copy of the reading end closed, a write fails once the program is
        // gone.
        close(fds[0]);
        run.input = fds[1];
    }
}

int wait_exit(ProgramRun& run, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
            // The status is collected and the system may reuse the number, so the destructor must
            // not send a kill to it.
            run.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid stays set after a timeout, so the destructor still ends the program.
    return -1;
}

std::string output_of(const ProgramRun& run) {
    std::vector<uint8_t> bytes = read_file(run.output_file);
    return std::string(bytes.begin(), bytes.end());
}

std::string window_name(const ProgramRun& run) {
    std::string out;
    run_command("xdotool getwindowname " + run.window + " 2>/dev/null", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool find_window(ProgramRun& run, const char* name_pattern) {
    // Only a mapped window can take the focus: the name is there a moment before.
    std::string out;
    // With --sync the search waits until a window matches, so timeout ends it after 10 s with a
    // nonzero status.
    if (run_command(std::string("timeout 10 xdotool search --sync --onlyvisible --name '") +
                        name_pattern + "' 2>/dev/null",
                    &out) != 0)
        return false;
    // The search can list several windows, one id to a line; the first is taken.
    std::istringstream in(out);
    in >> run.window;
    if (run.window.empty()) return false;
    for (int attempt = 0; attempt < 20; attempt++) {
        if (run_command("timeout 5 xdotool windowfocus --sync " + run.window + " 2>/dev/null") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void press(const char* key_name) {
    std::string name = key_name;
    // No window is named, so the key goes to the one that has the focus.
    run_command("xdotool keydown " + name + "; sleep 0.15; xdotool keyup " + name);
}

bool wait_for_file(const std::string& path) {
    // 250 looks 20 ms apart make the 5 s. Only existence is tested, so a file left from an earlier
    // step ends the wait at once.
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

Picture read_picture(const TempDir& dir, const std::string& name, const std::vector<Point>& at) {
    Picture pic;
    std::string script = dir.file("read_bmp.py");
    // The size is reduced by one to keep the string's final zero byte out of the script.
    write_file(script,
               std::vector<uint8_t>(picture_reader, picture_reader + sizeof picture_reader - 1));
    std::string command = python() + " " + script + " " + dir.file(name);
    for (const Point& p : at)
        command += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    std::string out;
    // Python's error text joins the output here, so the failure message shows it.
    if (run_command(command + " 2>&1", &out) != 0) {
        ADD_FAILURE() << "BMP reader failed: " << out;
        return pic;
    }
    std::istringstream in(out);
    in >> pic.mode >> pic.width >> pic.height;
    pic.palette.resize(96);
    for (int& v : pic.palette)
        in >> v;
    pic.pixels.resize(at.size());
    for (int& v : pic.pixels)
        in >> v;
    // One check covers all the reads above: with a short palette the pixel values slide into its
    // place, the numbers run out and the stream fails.
    pic.ok = !in.fail();
    if (!pic.ok) ADD_FAILURE() << "unreadable BMP reader output: " << out;
    return pic;
}

} // namespace testing_support
