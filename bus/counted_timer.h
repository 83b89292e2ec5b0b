// The default mode's timer, stepped before every instruction by the processor loop.
#pragma once

#include <cstdint>

#include "bus/hw_regs.h"
#include "machine/machine.h"

// Counts the enabled timer down once (by 1, or 5 with TCR bit 4); true when the count started
// below twice the step, which is the zero event. Inline: it runs before every instruction.
inline bool timer_count_down() {
    const int step = (machine.hw_regs.TCR & TCR_FAST_CLOCK) ? 5 : 1;
    // Below zero the counter wraps to the top of its range; only a TCR reload resets it.
    const int n = (machine.hw_regs.THB << 8 | machine.hw_regs.TLB) - step;
    machine.hw_regs.TLB = static_cast<uint8_t>(n);
    machine.hw_regs.THB = static_cast<uint8_t>(n >> 8);
    return n < step;
}

// The timer's step before each instruction: true when the enabled timer reached its zero
// event, which the processor loop then enters with timer_zero_event.
inline bool timer_due() {
    return (machine.hw_regs.TCR & TCR_ENABLE) && timer_count_down();
}

// Steps from now that cannot reach the zero event: the loop runs that many instructions without
// timer code and counts them down afterwards with timer_skip_steps. INT32_MAX while the timer is
// off.
inline int32_t timer_quiet_steps() {
    if (!(machine.hw_regs.TCR & TCR_ENABLE)) return INT32_MAX;
    const int step = (machine.hw_regs.TCR & TCR_FAST_CLOCK) ? 5 : 1;
    const int count = machine.hw_regs.THB << 8 | machine.hw_regs.TLB;
    // The step that starts below twice the step is the zero event.
    return count >= 2 * step ? count / step - 1 : 0;
}

// Counts the timer down by n steps, none of which reaches the zero event (n at most
// timer_quiet_steps()), as n single steps would.
inline void timer_skip_steps(int32_t n) {
    if (!(machine.hw_regs.TCR & TCR_ENABLE) || n <= 0) return;
    const int step = (machine.hw_regs.TCR & TCR_FAST_CLOCK) ? 5 : 1;
    const int count = (machine.hw_regs.THB << 8 | machine.hw_regs.TLB) - n * step;
    machine.hw_regs.TLB = static_cast<uint8_t>(count);
    machine.hw_regs.THB = static_cast<uint8_t>(count >> 8);
}
