// The levelled log: bus and register traffic, processor diagnostics.
#pragma once

#include <cstdio>

#include "machine/machine_log.h"

extern FILE* log_stream; // "v810_err.txt" or standard output; null before opening and after closing

// The front end's own messages: writes the message when level >= debug_level and there is a
// stream. Nothing is added to the message.
int debug_log_text(int level, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4), cold));
// debug_log(level, stream, format, ...): the same, with the level tested where the message is
// logged, so that a filtered one costs a load and a branch: no call, no formatting.
#define debug_log(level, ...)                                                                      \
    do {                                                                                           \
        const int debug_log_level = (level);                                                       \
        if (debug_log_level >= debug_level) debug_log_text(debug_log_level, __VA_ARGS__);          \
    } while (0)

// Writes a message the core handed over (MachineHost::log) to the log stream.
void log_write_text(const char* text);

// Opens the log as the options say; falls back to standard output with a message.
void log_open();
// Where the log goes, in words for a message: "v810_err.txt" or "the log on standard output".
const char* log_place();
// Closes the log stream (also standard output) and forgets it: nothing is logged afterwards.
void log_close();
