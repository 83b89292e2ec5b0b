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

// The PSW's floating-point flags. They are sticky: instructions set them, only LDSR clears them.
constexpr uint32_t PSW_FPR = 1u << 4; // precision degradation (the result was rounded)
constexpr uint32_t PSW_FUD = 1u << 5; // underflow
constexpr uint32_t PSW_FOV = 1u << 6; // overflow
constexpr uint32_t PSW_FZD = 1u << 7; // division by zero
constexpr uint32_t PSW_FIV = 1u << 8; // invalid operation
constexpr uint32_t PSW_FRO = 1u << 9; // reserved operand

// The exceptions' codes; all four enter the handler at 0xFFFFFF60.
constexpr uint32_t FPU_RESERVED_OPERAND = 0xFF60;
constexpr uint32_t FPU_OVERFLOW = 0xFF64;
constexpr uint32_t FPU_ZERO_DIVISION = 0xFF68;
constexpr uint32_t FPU_INVALID_OPERATION = 0xFF70;
constexpr uint32_t FPU_ILLEGAL_OPCODE = 0xFF90;

// Console mode: executes sub-operation `subop` as the console does (CVT.SW rounding to nearest,
// ties to even, TRNC.SW toward zero, the arithmetic's and CMPF.S's CY a copy of S, the
// floating-point flags and exceptions, and Nintendo's XB, XH, REV and MPYHW). Returns 0 when
// done, or the code of the exception to enter with reg2 untouched: a floating-point exception
// (its flag already set) or the illegal opcode of a sub-operation the console does not have.
uint32_t fpu_console_execute(uint32_t subop, uint32_t reg2, uint32_t reg1);
