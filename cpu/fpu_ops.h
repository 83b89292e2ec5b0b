// The floating-point/extended group (opcode 0x3E), dispatched on the sub-operation.
#pragma once

#include <cstdint>

// Handlers of both sub-groups receive the register numbers (reg2, reg1); the bit-string
// handlers ignore reg1.
using SubOpHandler = void (*)(uint32_t reg2, uint32_t reg1);

struct SubOp {
    const char* name;
    SubOpHandler handler;
};

extern const SubOp fpu_ops[16];

// The handler of the sub-operations that do nothing (shared with the bit-string group).
void subop_no_effect(uint32_t reg2, uint32_t reg1);

// Executes sub-operation `subop` (0-63) of the group; pc is already past the instruction.
void fpu_execute(uint32_t subop, uint32_t reg2, uint32_t reg1);

// Console mode: executes sub-operation `subop` as the console does (CVT.SW rounding to nearest,
// ties to even, TRNC.SW toward zero, the arithmetic's and CMPF.S's CY a copy of S, and
// Nintendo's XB, XH, REV and MPYHW). Returns false for a sub-operation the
// console does not have, which is an illegal opcode.
bool fpu_console_execute(uint32_t subop, uint32_t reg2, uint32_t reg1);
