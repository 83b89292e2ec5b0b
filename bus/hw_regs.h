// The hardware control registers: link port, keypad, timer, wait control (bus region 2).
#pragma once

#include <cstdint>

struct HwRegs {
    uint8_t CCR;  // 0x02000000 link port control
    uint8_t CCSR; // 0x02000004 link port control/status
    uint8_t CDTR; // 0x02000008 link port transmit data
    uint8_t CDRR; // 0x0200000C link port receive data
    uint8_t SLB;  // 0x02000010 keypad word, low byte (latched)
    uint8_t SHB;  // 0x02000014 keypad word, high byte (latched)
    uint8_t TLB;  // 0x02000018 timer counter, low byte
    uint8_t THB;  // 0x0200001C timer counter, high byte
    uint8_t TCR;  // 0x02000020 timer control
    uint8_t WCR;  // 0x02000024 wait control
    uint8_t SCR;  // 0x02000028 keypad (serial) control
    uint16_t timer_reload;
};

// TCR bits, for both timers: the default mode's inline step and console mode's.
constexpr uint8_t TCR_ENABLE = 0x01;
constexpr uint8_t TCR_ZERO_STATUS = 0x02;
constexpr uint8_t TCR_ZERO_CLEAR = 0x04; // clears the zero status (and reloads, by default)
constexpr uint8_t TCR_ZERO_INTERRUPT = 0x08;
constexpr uint8_t TCR_FAST_CLOCK = 0x10; // counts by 5 instead of 1; console mode: a 20 us tick
constexpr uint8_t TCR_READS_ONE = 0xE0;

// SCR bits, for the software latch and console mode's hardware read.
constexpr uint8_t SCR_ABORT = 0x01;
constexpr uint8_t SCR_BUSY = 0x02;
constexpr uint8_t SCR_HARDWARE_READ = 0x04;
constexpr uint8_t SCR_SOFTWARE_LATCH = 0x20;
constexpr uint8_t SCR_INTERRUPT_OFF = 0x80;

// Power-on values (set by the cartridge loader).
void hw_regs_power_on();

// The six hw_io handlers; the wider ones go through the byte handlers.
uint8_t hw_read_byte(uint32_t address);
void hw_write_byte(uint32_t address, uint8_t value);
uint16_t hw_read_hword(uint32_t address);
void hw_write_hword(uint32_t address, uint16_t value);
uint32_t hw_read_word(uint32_t address);
void hw_write_word(uint32_t address, uint32_t value);

// The timer's zero event: sets the zero status and, when enabled, requests interrupt level 1.
void timer_zero_event();

// The bus addresses whose accesses meet the timer: all of region 2 reads or writes the counter
// or its control through the same few registers.
inline bool hw_address(uint32_t address) {
    return ((address >> 24) & 7) == 2;
}
// Of those, TLB, THB and TCR: a write there moves the next zero event.
inline bool hw_timer_register(uint32_t address) {
    const uint32_t slot = (address >> 2) & 0x0F;
    return slot >= 6 && slot <= 8;
}

// The keypad word: the host's buttons, with bit 1 (the controller signature) always set.
uint16_t keypad_read();
