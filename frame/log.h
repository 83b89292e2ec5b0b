// The levelled log: bus and register traffic, processor diagnostics.
#pragma once

#include <cstdio>

extern int debug_level;  // messages below this level are dropped (10 at start)
extern FILE* log_stream; // "v810_err.txt" or standard output; null before opening and after closing

// Writes the message when level >= debug_level. The level test comes first, so a filtered
// message is never formatted. Nothing is added to the message.
int debug_log(int level, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens the log as the options say; falls back to standard output with a message.
void log_open();
// Closes the log stream (also standard output) and forgets it: nothing is logged afterwards.
void log_close();
