// The bit-string group (opcode 0x1F): recognised and reported, never carried out.
#pragma once

#include "cpu/fpu_ops.h"

extern const SubOp bitstring_ops[16];

// Executes sub-operation `subop` (0-31); pc is already past the instruction.
void bitstring_execute(uint32_t subop, uint32_t reg2);
