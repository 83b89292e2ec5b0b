// Placeholder until the VIP register file lands: stores nothing.
#include "bus/vip_regs.h"

VipRegs vip_regs;
int brightness_dirty;
int bg_palette_dirty;
int obj_palette_dirty;

uint8_t vip_read_byte(uint32_t) { return 0xFF; }
void vip_write_byte(uint32_t, uint8_t) {}
uint16_t vip_read_hword(uint32_t) { return 0; }
void vip_write_hword(uint32_t, uint16_t) {}
uint32_t vip_read_word(uint32_t) { return 0; }
void vip_write_word(uint32_t, uint32_t) {}
