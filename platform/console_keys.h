// The small layer over the text console: key test and key read, and the stop signals.
#pragma once

#include <csignal>

// 1 when a key is waiting on the controlling terminal. Never reads standard input when it is a
// pipe or a file, and with no terminal at all no key is ever waiting.
int kbhit();
// Reads one key from the controlling terminal without echo; -1 when there is none.
int getch();
// Puts the terminal back as it was; safe to call any number of times (also registered atexit).
void console_restore();

// The number of the last SIGINT, SIGTERM, SIGHUP or SIGQUIT received (0 when none). Long runs
// poll it and end through the normal shutdown.
extern volatile std::sig_atomic_t stop_signal;
// Installs the SIGINT, SIGTERM, SIGHUP and SIGQUIT handlers that set stop_signal (again after the
// graphics library replaced them), and ignores SIGPIPE.
void install_stop_signals();
