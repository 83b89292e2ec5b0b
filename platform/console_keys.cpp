// Placeholder until the terminal layer lands: no key is ever waiting.
#include "platform/console_keys.h"

volatile std::sig_atomic_t stop_signal = 0;

int kbhit() { return 0; }
int getch() { return -1; }
void console_restore() {}
void install_stop_signals() {}
