// The terminal layer: keys come from the controlling terminal only, never from standard input;
// without a terminal nothing waits; the terminal's mode is put back; the stop signals interrupt
// blocking reads. Terminal cases run this program again under a pseudo-terminal (script).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console_keys.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

constexpr const char* CHILD_VARIABLE = "HALCOT_CONSOLE_CHILD";

bool terminal_is_canonical() {
    const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
    struct termios mode;
    const bool canonical = fd >= 0 && tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON);
    if (fd >= 0) close(fd);
    return canonical;
}

// The child's side: wait (boundedly) for keys up to ESC, report them and the terminal's mode,
// then, in "hold" mode, what standard input still holds. Ends through exit, so the registered
// restore runs.
[[noreturn]] void run_child(const std::string& mode) {
    std::string keys;
    bool got_escape = false;
    for (int round = 0; round < 10000 && !got_escape; ++round) {
        for (int i = 0; i < 1000 && !got_escape; ++i) {
            if (!kbhit()) continue;
            const int k = getch();
            keys += " " + std::to_string(k);
            got_escape = k == 27;
        }
        usleep(1000);
    }
    printf("keys%s\nicanon %d\n", keys.c_str(), terminal_is_canonical() ? 1 : 0);
    if (mode == "hold") {
        char line[128] = {};
        if (fgets(line, sizeof line, stdin) == nullptr) strcpy(line, "(none)\n");
        printf("stdin %s", line);
    }
    fflush(stdout);
    exit(0);
}

// Runs before the tests when this program is started as the child.
const int child_mode_checked = [] {
    if (const char* mode = getenv(CHILD_VARIABLE)) run_child(mode);
    return 0;
}();

// Waits for a forked child, killing it if it has not ended after a generous bound: a hang is a
// failure, not a stuck test run. Calls poke(pid) on every round.
int wait_child(pid_t pid, void (*poke)(pid_t) = nullptr) {
    for (int round = 0; round < 2000; ++round) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (poke) poke(pid);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST(ConsoleKeys, WithoutATerminalNoKeyWaitsAndNothingBlocks) {
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid(); // a new session has no controlling terminal
        int failures = 0;
        for (int i = 0; i < 2'000'000; ++i)
            failures += kbhit() != 0;
        for (int i = 0; i < 100; ++i)
            failures += getch() != -1;
        console_restore();
        console_restore();
        _exit(failures == 0 ? 0 : 1);
    }
    EXPECT_EQ(wait_child(pid), 0);
}

TEST(ConsoleKeys, PollingLeavesPipedStandardInputIntact) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char input[] = "b 07000010\nq\n";
    ASSERT_EQ(write(fds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
    close(fds[1]);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        // Enough rounds, spread out in time, for many real polls besides the throttled calls.
        for (int round = 0; round < 30; ++round) {
            for (int i = 0; i < 100'000; ++i)
                kbhit();
            getch();
            usleep(12000);
        }
        char first[64] = {}, second[64] = {};
        const bool intact = fgets(first, sizeof first, stdin) != nullptr &&
                            fgets(second, sizeof second, stdin) != nullptr &&
                            strcmp(first, "b 07000010\n") == 0 && strcmp(second, "q\n") == 0;
        console_restore();
        _exit(intact ? 0 : 1);
    }
    close(fds[0]);
    EXPECT_EQ(wait_child(pid), 0);
}

void send_terminate(pid_t pid) {
    kill(pid, SIGTERM);
}

TEST(ConsoleKeys, StopSignalsAreRecordedAndCutABlockingLineReadShort) {
    install_stop_signals();
    install_stop_signals(); // installing again is harmless
    stop_signal = 0;
    raise(SIGINT);
    EXPECT_EQ(stop_signal, SIGINT);
    raise(SIGHUP); // a closed terminal stops the run like SIGTERM, it does not kill the process
    EXPECT_EQ(stop_signal, SIGHUP);
    stop_signal = 0;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[1]); // keep only the parent's writer: the read blocks
        FILE* in = fdopen(fds[0], "r");
        char line[16];
        // A restarted read would block for good; the parent keeps signalling until we end.
        const bool cut_short = fgets(line, sizeof line, in) == nullptr && errno == EINTR;
        _exit(cut_short && stop_signal == SIGTERM ? 0 : 1);
    }
    close(fds[0]);
    EXPECT_EQ(wait_child(pid, send_terminate), 0);
    close(fds[1]);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

// Runs this program as the child under a pseudo-terminal whose input is the given keys, then
// shows the terminal's settings once the child has ended.
std::string run_under_terminal(const std::string& mode, const std::string& keys,
                               const std::string& stdin_file) {
    std::string inner = testing_support::self_executable();
    if (!stdin_file.empty()) inner += " < " + stdin_file;
    const std::string command = "printf '" + keys + "' | " + CHILD_VARIABLE + "=" + mode +
                                " timeout 60 script -qec '" + inner + "; stty -a' /dev/null";
    std::string output;
    testing_support::run_command(command, &output);
    // The terminal sends "\r\n" for every "\n".
    std::erase(output, '\r');
    return output;
}

bool have_script() {
    return testing_support::run_command("command -v script >/dev/null") == 0;
}

// stty -a prints "icanon" or "-icanon".
bool stty_shows_canonical(const std::string& output) {
    return output.find("icanon") != std::string::npos &&
           output.find("-icanon") == std::string::npos;
}

TEST(ConsoleKeys, EscapeArrivesThroughTheTerminalAndArrowKeysAreNotEscape) {
    if (!have_script()) GTEST_SKIP() << "script (util-linux) not installed";
    // Up arrow, 'x', ESC. Standard input is the terminal itself, so between polls the terminal
    // stays in line mode for the monitor's command input.
    const std::string output = run_under_terminal("wait", "\\033[Ax\\033", "");
    EXPECT_NE(output.find("keys 0 120 27\n"), std::string::npos) << output;
    EXPECT_NE(output.find("icanon 1\n"), std::string::npos) << output;
    EXPECT_TRUE(stty_shows_canonical(output)) << output;
}

TEST(ConsoleKeys, WithStandardInputRedirectedTheModeIsHeldUntilExit) {
    if (!have_script()) GTEST_SKIP() << "script (util-linux) not installed";
    testing_support::TempDir dir;
    const std::string input = dir.file("commands.txt");
    testing_support::write_file(input, {'d', ' ', '5', '0', '0', '0', '0', '0', '0', '\n'});
    const std::string output = run_under_terminal("hold", "\\033", input);
    EXPECT_NE(output.find("keys 27\n"), std::string::npos) << output;
    EXPECT_NE(output.find("icanon 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("stdin d 5000000\n"), std::string::npos) << output;
    // The exit put the terminal back.
    EXPECT_TRUE(stty_shows_canonical(output)) << output;
}

} // namespace
