// Key test and key read on the controlling terminal, for the ESC check of the processor loop.
//
// Keys come from /dev/tty, never from standard input: a monitor session fed from a pipe or a file
// must keep every one of its command lines. The terminal is switched to non-canonical, no-echo
// mode lazily, on the first real poll. When standard input is that same terminal, the monitor
// reads its command lines from it with ordinary line input between runs, so the mode is then held
// only for the instant of each poll; otherwise it is held until the program ends. Either way it
// is put back at exit, on a suspend and on the terminal-ending signals.
#include "platform/console_keys.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

volatile std::sig_atomic_t stop_signal = 0;

namespace {

constexpr int ESC = 27;

// The processor loop asks before every instruction; a real poll costs a few system calls, so the
// clock is looked at only every so many calls (a vDSO call, no kernel entry) and the terminal
// only every so many milliseconds. ESC is still seen within a few hundredths of a second.
constexpr uint32_t CALLS_PER_CLOCK_CHECK = 256;
constexpr int64_t POLL_INTERVAL_NS = 10'000'000;

enum TtyState { TTY_UNTRIED, TTY_PRESENT, TTY_ABSENT };

TtyState tty_state = TTY_UNTRIED;
int tty_fd = -1;
bool hold_mode = false;    // standard input is not the terminal: keep the mode between polls
struct termios saved_mode; // the terminal's own settings, put back by restore_mode
volatile std::sig_atomic_t mode_applied = 0;

uint32_t calls_until_clock_check = 1; // the first call polls at once
bool polled_once = false;
struct timespec last_poll;

// Keys read but not yet taken by getch.
constexpr int QUEUE_SIZE = 32;
uint8_t queue[QUEUE_SIZE];
int queue_head = 0;
int queue_count = 0;

// Signals whose handlers touch the terminal, plus SIGTTOU so that putting the terminal back
// never stops a process that was moved to the background.
sigset_t terminal_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTTOU);
    return set;
}

// Async-signal-safe: called from the suspend and hang-up handlers too.
void restore_mode() {
    if (!mode_applied) return;
    sigset_t block = terminal_signals(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(tty_fd, TCSANOW, &saved_mode);
    mode_applied = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void on_stop_signal(int signo) {
    stop_signal = signo;
}

void install_handler(int signo, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
}

// Ctrl-Z: give the shell its terminal back, stop, and take the mode again at the next poll.
void on_suspend(int) {
    const int saved_errno = errno;
    restore_mode();
    install_handler(SIGTSTP, SIG_DFL, 0);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP); // stops here until SIGCONT
    install_handler(SIGTSTP, on_suspend, SA_RESTART);
    errno = saved_errno;
}

// SIGHUP, SIGQUIT before the stop signals are in place: put the terminal back, then die of the
// signal as if never caught.
void on_fatal(int signo) {
    restore_mode();
    raise(signo); // the handler was reset on entry and the signal is not blocked (SA_NODEFER)
}

// Takes over a signal only when nobody else did (an ignored SIGTSTP stays ignored).
void install_if_default(int signo, void (*handler)(int), int flags) {
    struct sigaction current;
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        install_handler(signo, handler, flags);
}

void open_terminal() {
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios probe;
    if (tty_fd < 0 || tcgetattr(tty_fd, &probe) != 0) {
        if (tty_fd >= 0) close(tty_fd);
        tty_fd = -1;
        tty_state = TTY_ABSENT;
        return;
    }
    tty_state = TTY_PRESENT;
    // tcgetsid succeeds only on this process's controlling terminal.
    hold_mode = tcgetsid(STDIN_FILENO) == -1;
    atexit(console_restore);
    install_if_default(SIGTSTP, on_suspend, SA_RESTART);
    install_if_default(SIGHUP, on_fatal, SA_RESETHAND | SA_NODEFER);
    install_if_default(SIGQUIT, on_fatal, SA_RESETHAND | SA_NODEFER);
}

// Non-canonical, no echo; signals keys (Ctrl-C, Ctrl-Z) keep working. A process in the
// background leaves the terminal alone: reading or setting it would stop the process.
bool apply_mode() {
    if (mode_applied) return true;
    if (tcgetpgrp(tty_fd) != getpgrp()) return false;
    if (tcgetattr(tty_fd, &saved_mode) != 0) return false;
    struct termios raw = saved_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    mode_applied = 1;
    if (tcsetattr(tty_fd, TCSANOW, &raw) != 0) {
        mode_applied = 0;
        return false;
    }
    return true;
}

void queue_push(uint8_t byte) {
    if (queue_count == QUEUE_SIZE) return;
    queue[(queue_head + queue_count) % QUEUE_SIZE] = byte;
    ++queue_count;
}

// Arrow and function keys arrive as ESC '[' ... or ESC 'O' x: they are keys, but not ESC.
void queue_keys(const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        if (bytes[i] == ESC && i + 1 < n && (bytes[i + 1] == '[' || bytes[i + 1] == 'O')) {
            i += 2;
            while (i < n && bytes[i] >= 0x20 && bytes[i] <= 0x3F)
                ++i;       // parameters
            queue_push(0); // the final byte at i
            continue;
        }
        queue_push(bytes[i]);
    }
}

void poll_terminal() {
    if (tty_state == TTY_UNTRIED) open_terminal();
    if (tty_state != TTY_PRESENT) return;
    sigset_t block = terminal_signals(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    if (apply_mode()) {
        uint8_t bytes[QUEUE_SIZE];
        const ssize_t n = read(tty_fd, bytes, static_cast<size_t>(QUEUE_SIZE - queue_count));
        if (n > 0) queue_keys(bytes, static_cast<int>(n));
        if (!hold_mode) restore_mode();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int64_t nanoseconds_between(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * int64_t{1'000'000'000} + (to.tv_nsec - from.tv_nsec);
}

} // namespace

int kbhit() {
    if (queue_count > 0) return 1;
    if (tty_state == TTY_ABSENT) return 0;
    if (--calls_until_clock_check != 0) return 0;
    calls_until_clock_check = CALLS_PER_CLOCK_CHECK;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (polled_once && nanoseconds_between(last_poll, now) < POLL_INTERVAL_NS) return 0;
    polled_once = true;
    last_poll = now;
    poll_terminal();
    return queue_count > 0;
}

int getch() {
    if (queue_count == 0) poll_terminal();
    if (queue_count == 0) return -1;
    const int byte = queue[queue_head];
    queue_head = (queue_head + 1) % QUEUE_SIZE;
    --queue_count;
    return byte;
}

void console_restore() {
    restore_mode();
}

void install_stop_signals() {
    // No SA_RESTART: a blocking line read in the monitor must return so the stop is seen.
    install_handler(SIGINT, on_stop_signal, 0);
    install_handler(SIGTERM, on_stop_signal, 0);
    // A closed terminal window must not cost the player the save: a hang-up ends the run
    // through the normal shutdown too, and so does Ctrl-\ (the graphics library would take it).
    install_handler(SIGHUP, on_stop_signal, 0);
    install_handler(SIGQUIT, on_stop_signal, 0);
    // A reader that went away ends the output, not the program: writes then fail with EPIPE.
    install_handler(SIGPIPE, SIG_IGN, 0);
}
