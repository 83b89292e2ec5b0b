// The console's timer on its clock: a 16-bit counter that ticks every 100 us (2,000 cycles), or
// every 20 us (400 cycles) with TCR bit 4, and on reaching zero sets the zero status, requests
// interrupt level 1 when TCR bit 3 is set, and starts again from the reload value, so that its
// period is reload + 1 ticks. Only the zero moments are events; the count is worked out from the
// clock when it is read.
#pragma once

#include <cstdint>

struct ConsoleTimer {
    uint64_t anchor; // a tick moment at which the counter held anchor_count
    uint16_t anchor_count;
    uint16_t reload;
};

void console_timer_reset();
// The counter as it stands now, also stored into TLB/THB for the register read.
uint16_t console_timer_sync();
// Register writes in console mode.
void console_timer_write_low(uint8_t v);
void console_timer_write_high(uint8_t v);
void console_timer_write_tcr(uint8_t v);
// The zero moment scheduled on the clock.
void console_timer_event(uint64_t when);
