// The console's timer, counted from the clock (see the header).
#include "bus/console_timer.h"

#include "machine/console_clock.h"
#include "bus/hw_regs.h"
#include "cpu/cpu.h"
#include "machine/machine.h"

namespace {

constexpr uint64_t SLOW_TICK_CYCLES = 2000; // 100 us
constexpr uint64_t FAST_TICK_CYCLES = 400;  // 20 us

bool running() {
    return machine.hw_regs.TCR & TCR_ENABLE;
}

uint64_t tick_cycles() {
    return (machine.hw_regs.TCR & TCR_FAST_CLOCK) ? FAST_TICK_CYCLES : SLOW_TICK_CYCLES;
}

void store_count(uint16_t count) {
    machine.hw_regs.TLB = static_cast<uint8_t>(count);
    machine.hw_regs.THB = static_cast<uint8_t>(count >> 8);
}

uint16_t stored_count() {
    return static_cast<uint16_t>(machine.hw_regs.THB << 8 | machine.hw_regs.TLB);
}

// Both bits are needed, so the line drops as soon as either the status or the interrupt enable is
// cleared.
void update_line() {
    set_interrupt_line(TIMER_INTERRUPT, (machine.hw_regs.TCR & TCR_ZERO_STATUS) &&
                                            (machine.hw_regs.TCR & TCR_ZERO_INTERRUPT));
}

// The count after `ticks` ticks from the anchor: down to 0, then reload, reload - 1, ... 0.
uint16_t count_after(uint64_t ticks) {
    const ConsoleTimer& t = machine.timer;
    if (ticks <= t.anchor_count) return static_cast<uint16_t>(t.anchor_count - ticks);
    // Zero itself lasts one tick, hence the extra 1. With anchor count 2 and reload 3, tick 2
    // gives 0, tick 3 gives 3 and tick 6 gives 0 again.
    const uint64_t period = uint64_t{t.reload} + 1;
    const uint64_t into = (ticks - t.anchor_count) % period;
    return static_cast<uint16_t>(into == 0 ? 0 : period - into);
}

// Moves the anchor to the last tick at or before now, keeping the count.
void reanchor() {
    const uint64_t now = machine.clock.now;
    ConsoleTimer& t = machine.timer;
    // The subtraction below is unsigned and would wrap if the anchor lay ahead of now.
    if (now <= t.anchor) return;
    const uint64_t ticks = (now - t.anchor) / tick_cycles();
    const uint16_t count = count_after(ticks);
    // Only whole ticks are added, so a part tick carries over: from anchor 0 at 2,000 cycles a
    // tick, now = 4,500 moves it to 4,000 and keeps 500.
    t.anchor += ticks * tick_cycles();
    t.anchor_count = count;
    store_count(count);
}

void schedule_zero() {
    const ConsoleTimer& t = machine.timer;
    if (!running()) {
        clock_schedule(EVENT_TIMER, NEVER);
        return;
    }
    // A counter already at 0 has to reload first, so its next zero is a full period away: reload 9
    // gives 10 ticks.
    const uint64_t ticks = t.anchor_count == 0 ? uint64_t{t.reload} + 1 : t.anchor_count;
    clock_schedule(EVENT_TIMER, t.anchor + ticks * tick_cycles());
}

// The counter starts afresh from `count` at the present moment.
void restart_from(uint16_t count) {
    machine.timer.anchor = machine.clock.now;
    machine.timer.anchor_count = count;
    store_count(count);
    schedule_zero();
}

} // namespace

void console_timer_reset() {
    // The count and reload come from the hardware registers, so those must hold their values
    // before this runs.
    machine.timer = ConsoleTimer{0, stored_count(), machine.hw_regs.timer_reload};
    clock_schedule(EVENT_TIMER, NEVER);
}

uint16_t console_timer_sync() {
    // A stopped timer's stored bytes already are its count.
    if (running()) reanchor();
    return stored_count();
}

void console_timer_write_low(uint8_t v) {
    console_timer_sync();
    // Writing one half keeps the other and restarts the whole counter: reload 0x1234 with 0x56
    // written low becomes 0x1256.
    machine.timer.reload = static_cast<uint16_t>((machine.timer.reload & 0xFF00) | v);
    machine.hw_regs.timer_reload = machine.timer.reload;
    restart_from(machine.timer.reload);
}

void console_timer_write_high(uint8_t v) {
    console_timer_sync();
    machine.timer.reload = static_cast<uint16_t>((machine.timer.reload & 0x00FF) | v << 8);
    machine.hw_regs.timer_reload = machine.timer.reload;
    restart_from(machine.timer.reload);
}

void console_timer_write_tcr(uint8_t v) {
    // This comes before TCR changes, because the time already elapsed must be counted with the old
    // enable and tick length.
    const uint16_t count = console_timer_sync();
    const uint8_t before = machine.hw_regs.TCR;
    uint8_t status = before & TCR_ZERO_STATUS;
    if (v & TCR_ZERO_CLEAR) status = 0;
    machine.hw_regs.TCR = static_cast<uint8_t>(
        (v & (TCR_ENABLE | TCR_ZERO_INTERRUPT | TCR_FAST_CLOCK)) | status | TCR_READS_ONE);
    // Starting, or changing the tick, begins a new tick from this moment.
    const uint8_t timing = TCR_ENABLE | TCR_FAST_CLOCK;
    // Stopping passes here too, and rescheduling then cancels the pending zero. Other writes leave
    // the running tick undisturbed.
    if ((before ^ machine.hw_regs.TCR) & timing) restart_from(count);
    update_line();
}

void console_timer_event(uint64_t when) {
    ConsoleTimer& t = machine.timer;
    // Anchoring at the scheduled moment, not at the clock's present, keeps late handling from
    // stretching the period.
    t.anchor = when;
    t.anchor_count = 0;
    store_count(0);
    machine.hw_regs.TCR |= TCR_ZERO_STATUS;
    update_line();
    schedule_zero();
}
