// The bit-string group (opcode 0x1F): recognised and reported, never carried out.
#pragma once

#include "cpu/fpu_ops.h"

extern const SubOp bitstring_ops[16];

// Executes sub-operation `subop` (0-31); pc is already past the instruction.
void bitstring_execute(uint32_t subop, uint32_t reg2);

// Console mode: the group carried out as the console does. Registers: r30 source word address,
// r27 source bit offset, r29 destination word address (the searches: the count of bits
// skipped), r26 destination bit offset, r28 length in bits. They are the working state: each
// step updates them, so an instruction cut short goes on from them when run again.
bool bitstring_defined(uint32_t subop);
// Runs sub-operation `subop` (a defined one) for about `budget` cycles at most (always at least
// one word's worth); sets *done when it finished. Returns the cycles it cost.
uint32_t bitstring_run(uint32_t subop, uint64_t budget, bool* done);
