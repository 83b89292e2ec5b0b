// Placeholder until the hardware control registers land: stores nothing.
#include "bus/hw_regs.h"

HwRegs hw_regs;

void hw_regs_power_on() {
    hw_regs = HwRegs{0x6D, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xFC, 0x4C, 0};
}
uint8_t hw_read_byte(uint32_t) { return 0; }
void hw_write_byte(uint32_t, uint8_t) {}
uint16_t hw_read_hword(uint32_t) { return 0; }
void hw_write_hword(uint32_t, uint16_t) {}
uint32_t hw_read_word(uint32_t) { return 0; }
void hw_write_word(uint32_t, uint32_t) {}
void timer_count_down() {}
uint16_t keypad_read() { return 0x0002; }
