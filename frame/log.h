// The levelled log: bus and register traffic, processor diagnostics.
#pragma once

#include <cstdio>

// The levels, from the busiest traffic up. A message is written when its level is at least
// debug_level (the monitor's "l" sets it).
constexpr int LOG_BUS = 0;      // every RAM access, and accesses that no register answers
constexpr int LOG_VIP_DRAW = 1; // brightness, palettes, object groups, background colour
constexpr int LOG_HW = 3;       // hardware registers; reads of the VIP's drawing status and control
constexpr int LOG_INT = 4;      // interrupt requests; the VIP's interrupt registers, display reads
constexpr int LOG_CPU = 6;      // processor diagnostics: invalid pc and opcodes, unhandled groups
constexpr int LOG_VIP = 7;      // display and drawing control writes; REST and FRMCYC reads
constexpr int LOG_VIP_RARE = 8; // what games seldom touch: CTA, VER, REST and FRMCYC writes
constexpr int LOG_START = 10;   // the banner; also the level a run starts with

extern int debug_level;  // messages below this level are dropped (LOG_START at start)
extern FILE* log_stream; // "v810_err.txt" or standard output; null before opening and after closing

// Writes the message when level >= debug_level. The level test comes first, so a filtered
// message is never formatted. Nothing is added to the message.
int debug_log(int level, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Opens the log as the options say; falls back to standard output with a message.
void log_open();
// Where the log goes, in words for a message: "v810_err.txt" or "the log on standard output".
const char* log_place();
// Closes the log stream (also standard output) and forgets it: nothing is logged afterwards.
void log_close();
