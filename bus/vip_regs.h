// The VIP register file (bus 0x00040000-0x0005FFFF, repeating every 128 bytes).
#pragma once

#include <cstdint>

// Stored values, all 0 at start; fields in the order of the hardware map.
struct VipRegs {
    uint16_t INTPND;  // 0x5F800
    uint16_t INTENB;  // 0x5F802
    uint16_t DPSTTS;  // 0x5F820
    uint16_t DPCTRL;  // 0x5F822
    uint16_t BRTA;    // 0x5F824
    uint16_t BRTB;    // 0x5F826
    uint16_t BRTC;    // 0x5F828
    uint16_t REST;    // 0x5F82A
    uint16_t FRMCYC;  // 0x5F82E
    uint16_t CTA;     // 0x5F830
    uint16_t XPSTTS;  // 0x5F840
    uint16_t XPCTRL;  // 0x5F842
    uint16_t VER;     // 0x5F844
    uint16_t SPT[4];  // 0x5F848-0x5F84E
    uint16_t GPLT[4]; // 0x5F860-0x5F866
    uint16_t JPLT[4]; // 0x5F868-0x5F86E
    uint16_t BKCOL;   // 0x5F870
};

// All registers and the three flags to 0, as at power-on.
void vip_regs_reset();

// The six vip_io handlers.
uint8_t vip_read_byte(uint32_t address);
void vip_write_byte(uint32_t address, uint8_t value);
uint16_t vip_read_hword(uint32_t address);
void vip_write_hword(uint32_t address, uint16_t value);
uint32_t vip_read_word(uint32_t address);
void vip_write_word(uint32_t address, uint32_t value);
