// The core's side of the levelled log: bus and register traffic, processor diagnostics. Messages
// go to the front end through MachineHost::log.
#pragma once

// The levels, from the busiest traffic up. A message is passed on when its level is at least
// debug_level (the monitor's "l" sets it).
constexpr int LOG_BUS = 0;      // every RAM access, and accesses that no register answers
constexpr int LOG_VIP_DRAW = 1; // brightness, palettes, object groups, background colour
constexpr int LOG_HW = 3;       // hardware registers; reads of the VIP's drawing status and control
constexpr int LOG_INT = 4;      // interrupt requests; the VIP's interrupt registers, display reads
constexpr int LOG_CPU = 6;      // processor diagnostics: invalid pc and opcodes, unhandled groups
constexpr int LOG_VIP = 7;      // display and drawing control writes; REST and FRMCYC reads
constexpr int LOG_VIP_RARE = 8; // what games seldom touch: CTA, VER, REST and FRMCYC writes
constexpr int LOG_START = 10;   // the banner; also the level a run starts with

extern int debug_level; // messages below this level are dropped (LOG_START at start)

// Formats the message and hands it to the host when level >= debug_level and the host takes
// log lines. Nothing is added to the message. Cold: the callers' hot code keeps its registers.
void machine_log_text(int level, const char* format, ...)
    __attribute__((format(printf, 2, 3), cold));
// machine_log(level, format, ...): the same, with the level tested where the message is logged,
// so that a filtered one costs a load and a branch: no call, no formatting.
#define machine_log(level, ...)                                                                    \
    do {                                                                                           \
        const int machine_log_level = (level);                                                     \
        if (machine_log_level >= debug_level) machine_log_text(machine_log_level, __VA_ARGS__);    \
    } while (0)
