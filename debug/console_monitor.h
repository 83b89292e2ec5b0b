// The monitor's commands in console mode ("-debug -console"): the processor steps on the
// console's clock, with breakpoints, watchpoints, event stops and memory and register writes.
#pragma once

#include <cstdint>

enum ConsoleCommand {
    CONSOLE_NOT_MINE, // a command of the default mode's monitor
    CONSOLE_DONE,
    CONSOLE_QUIT, // a stop signal ended a run: the monitor ends
};

// Obeys one command line when it is one of console mode's (or one console mode runs its own
// way: ?, b, r, t, u); cursor is the monitor's listing and dump address.
ConsoleCommand console_command(const char* line, uint32_t& cursor);
// Sets the listing up for console mode: branch targets as addresses or names.
void console_monitor_begin();
