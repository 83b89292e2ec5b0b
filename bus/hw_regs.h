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

extern HwRegs hw_regs;

// Power-on values (set by the cartridge loader).
void hw_regs_power_on();

// The six hw_io handlers; the wider ones go through the byte handlers.
uint8_t hw_read_byte(uint32_t address);
void hw_write_byte(uint32_t address, uint8_t value);
uint16_t hw_read_hword(uint32_t address);
void hw_write_hword(uint32_t address, uint16_t value);
uint32_t hw_read_word(uint32_t address);
void hw_write_word(uint32_t address, uint32_t value);

// Counts the timer down once (by 1, or 5 with TCR bit 4) and signals its zero event.
void timer_count_down();

// Called before every instruction; the enable test is inline because it runs that often.
inline void timer_step() {
    if (hw_regs.TCR & 0x01) timer_count_down();
}

// The keypad word from the PC keys (bit 1 always set); also applies the frame-skip digit keys
// and the eye-swap brace keys.
uint16_t keypad_read();
