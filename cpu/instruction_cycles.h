// What each instruction costs on the console's 20 MHz clock, in one place.
//
// The figures are NEC's V810 counts for the console's 16-bit bus, as the "VB Sacred Tech
// Scroll" (Guy Perfect, 2013) gives them; where it gives a range the top is taken. Video memory
// adds its own waits (1 cycle a write, 3 a read, from the VUEngine documentation).
#pragma once

#include <cstdint>

constexpr uint32_t CONSOLE_CLOCK_HZ = 20000000;

// By ext_opcode, beside the opcode map: 0x00-0x3F the 6-bit opcode, 0x40-0x4F the branches by
// condition (their untaken cost; a taken branch adds BRANCH_TAKEN_EXTRA). The groups whose cost
// depends on the operation (floating point, bit strings) add theirs below.
extern const uint8_t instruction_cycles[80];

constexpr uint32_t BRANCH_TAKEN_EXTRA = 2; // 3 taken, 1 not taken
constexpr uint32_t VIP_MEMORY_READ_WAIT = 3;
constexpr uint32_t VIP_MEMORY_WRITE_WAIT = 1;

// True for an address in the VIP's memory and registers (bus region 0).
constexpr bool is_vip_address(uint32_t address) {
    return (address & 0x07000000) == 0;
}

// The floating-point and extended group by sub-operation (0-15 as the FPP map has them; the
// Nintendo additions MPYHW, REV, XB, XH are not in that map and cost as the document guesses).
extern const uint8_t fpu_cycles[16];

// The bit-string arithmetic group: words is the number of source words touched.
uint32_t bitstring_move_cycles(uint32_t length, uint32_t words);
// The bit-string searches.
uint32_t bitstring_search_cycles(uint32_t length, uint32_t words);
