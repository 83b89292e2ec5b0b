// The console's clock and its timeline of events.
#include "machine/console_clock.h"

#include "bus/console_timer.h"
#include "bus/keypad_hardware.h"
#include "bus/vip_frame.h"
#include "cpu/cpu.h"
#include "machine/machine.h"

// Advances the machine's cycle clock to a target by alternating processor runs with hardware
// events. Each pass takes pending interrupts, picks the earliest slot below the target as the
// deadline, runs or skips a halted processor, then serves what has come due. Handlers and bus code
// share machine.clock, so clock_schedule can shorten a run already under way.
void (*sound_clock_hook)(uint64_t now) = nullptr;
void (*sound_write_hook)(uint32_t address, uint32_t value, int width) = nullptr;
uint32_t events_seen = 0;
RunEnds run_ends = {};

namespace {

// On a tie the lower enum value wins: VIP and timer both at 500 serve the VIP first. With every
// slot at NEVER it returns slot 0, which the caller finds not due.
ClockEvent earliest_event() {
    int first = 0;
    for (int e = 1; e < EVENT_COUNT; e++)
        if (machine.clock.at[e] < machine.clock.at[first]) first = e;
    return static_cast<ClockEvent>(first);
}

void serve(ClockEvent event, uint64_t when) {
    switch (event) {
    case EVENT_VIP: vip_frame_event(when); return;
    case EVENT_TIMER:
        console_timer_event(when);
        events_seen |= SEEN_TIMER_ZERO;
        return;
    case EVENT_KEYPAD:
        keypad_hardware_event(when);
        events_seen |= SEEN_KEYPAD_READ;
        return;
    case EVENT_SOUND: return; // the sound unit is brought up to date below, as for every event
    case EVENT_COUNT: return;
    }
}

// Every event whose moment has come, in the order of their moments.
void serve_due_events() {
    for (;;) {
        const ClockEvent event = earliest_event();
        const uint64_t when = machine.clock.at[event];
        if (when > machine.clock.now) return;
        // Emptied before serving, so a moment the handler schedules for itself survives; a slot
        // left due would be served forever.
        machine.clock.at[event] = NEVER;
        if (sound_clock_hook != nullptr) sound_clock_hook(when);
        serve(event, when);
    }
}

void count_run_end(int first, uint64_t next, uint32_t lines_before) {
    run_ends.runs++;
    if (machine.clock.now >= next) {
        if (first == EVENT_COUNT)
            run_ends.at_target++;
        else
            run_ends.at_event[first]++;
    } else if (machine.cpu.halted == 1) {
        run_ends.halt++;
    } else if (machine.cpu.interrupt_lines & ~lines_before) {
        // Counts only newly raised lines: 0b01 before and 0b11 after leaves 0b10.
        run_ends.line_rose++;
    } else if (machine.cpu.interrupt_lines != 0) {
        run_ends.line_standing++;
    } else {
        run_ends.sooner++;
    }
}

} // namespace

void console_clock_reset() {
    machine.clock.now = 0;
    machine.clock.deadline = 0;
    for (uint64_t& at : machine.clock.at)
        at = NEVER;
}

void clock_schedule(ClockEvent event, uint64_t at) {
    machine.clock.at[event] = at;
    // Only lowers the deadline. With it at 1000, moving an event to 400 gives 400; moving it to
    // 2000 leaves 1000, and the next pass picks afresh.
    if (at < machine.clock.deadline) machine.clock.deadline = at;
}

CpuStop run_console_until(uint64_t target) {
    ConsoleClock& clock = machine.clock;
    while (clock.now < target) {
        if (machine.cpu.interrupt_lines != 0) cpu_accept_interrupt();
        uint64_t next = target;
        int first = EVENT_COUNT; // the event the run goes to; EVENT_COUNT for the target
        for (int e = 0; e < EVENT_COUNT; e++) {
            // Strict, so an event exactly at the target counts as at_target, yet is still served
            // below.
            if (clock.at[e] < next) {
                next = clock.at[e];
                first = e;
            }
        }
        clock.deadline = next;
        if (machine.cpu.halted != 0) {
            // Nothing runs until an event raises an interrupt: the clock jumps there.
            if (clock.now < next) clock.now = next;
        } else {
            const uint32_t lines = machine.cpu.interrupt_lines;
            if (cpu_run_console() == CPU_INVALID_PC) return CPU_INVALID_PC;
            count_run_end(first, next, lines);
        }
        serve_due_events();
    }
    // Covers the cycles since the last event served.
    if (sound_clock_hook != nullptr) sound_clock_hook(clock.now);
    return CPU_COUNT_DONE;
}
