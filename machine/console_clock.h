// The console's clock: the cycle count of the 20 MHz processor and the timeline of the events
// the hardware has scheduled on it (the VIP's frame, the timer's zero, the keypad's read, the
// sound unit). The processor runs until the earliest of them, then they are served.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

enum ClockEvent : int {
    EVENT_VIP,    // the VIP's next frame moment or the end of its drawing
    EVENT_TIMER,  // the timer's next zero
    EVENT_KEYPAD, // the end of a hardware keypad read
    EVENT_SOUND,  // the sound unit's own next moment, when it wants one
    EVENT_COUNT
};

constexpr uint64_t NEVER = UINT64_MAX;

struct ConsoleClock {
    uint64_t now;      // cycles since reset; the processor writes it back before each bus access
    uint64_t deadline; // the loop runs while now < deadline; 0 makes it stop at once
    uint64_t at[EVENT_COUNT];
};

// The sound unit's place on the clock, for console mode. sound_clock_hook, when set, is called
// with the cycle count at every clock event before the event is served and at the end of every
// run_console_until; the EVENT_SOUND slot is there for a moment of the unit's own. Every store
// into sound memory (address, value, width in bytes) goes to sound_write_hook, when set, after
// it is stored, with machine.clock.now at the store's moment.
extern void (*sound_clock_hook)(uint64_t now);
extern void (*sound_write_hook)(uint32_t address, uint32_t value, int width);

// The hardware events that happened, as bits: the VIP's INTPND bits as they are raised and the
// three below. Only ever set by the core; the monitor clears it before a run to see what came.
// Never saved.
constexpr uint32_t SEEN_TIMER_ZERO = 1u << 16;
constexpr uint32_t SEEN_KEYPAD_READ = 1u << 17;
extern uint32_t events_seen;

// Why the processor's runs ended, counted since start-up for the benchmarks: at the moment of an
// event (by the earliest one), at the end of the stretch asked for, at HALT, when an interrupt
// line rose, with a line standing (an instruction that unmasked it: RETI, LDSR, CLI), or
// sooner for another reason (an event moved earlier, a fatal exception). Never saved.
struct RunEnds {
    uint64_t runs;
    uint64_t at_event[EVENT_COUNT];
    uint64_t at_target;
    uint64_t halt;
    uint64_t line_rose;
    uint64_t line_standing;
    uint64_t sooner;
};
extern RunEnds run_ends;

// Puts the clock at cycle 0 with nothing scheduled.
void console_clock_reset();
// Schedules (or moves) an event; NEVER cancels it. Ends the current run of the processor when
// the new moment is sooner than its deadline.
void clock_schedule(ClockEvent event, uint64_t at);

// Runs the console (processor, interrupts, events) until the clock reaches the target cycle.
// Returns CPU_INVALID_PC at once when the program counter leaves the image, else
// CPU_COUNT_DONE.
CpuStop run_console_until(uint64_t target);
