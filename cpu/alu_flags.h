// The V810's integer flag rules, one function per rule. Each returns PSW bits (Z, S, OV, CY)
// for the interpreter to merge into PSW; the tests call them directly.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

constexpr uint32_t PSW_FLAGS = PSW_Z | PSW_S | PSW_OV | PSW_CY;

// Z and S of a result.
constexpr uint32_t flags_zs(uint32_t result) {
    return (result == 0 ? PSW_Z : 0) | ((result >> 31) ? PSW_S : 0);
}

// ADD, ADDI: overflow when both operands share a sign the sum does not; carry out of bit 31.
constexpr uint32_t flags_add(uint32_t a, uint32_t b, uint32_t sum) {
    const uint32_t ov = ((~(a ^ b) & (a ^ sum)) >> 31) ? PSW_OV : 0;
    const uint32_t cy = sum < a ? PSW_CY : 0;
    return flags_zs(sum) | ov | cy;
}

// SUB, CMP (minuend - subtrahend): overflow when the operands differ in sign and the result's
// sign differs from the minuend's; carry is the borrow.
constexpr uint32_t flags_sub(uint32_t minuend, uint32_t subtrahend, uint32_t difference) {
    const uint32_t ov = (((minuend ^ subtrahend) & (minuend ^ difference)) >> 31) ? PSW_OV : 0;
    const uint32_t cy = minuend < subtrahend ? PSW_CY : 0;
    return flags_zs(difference) | ov | cy;
}

// SHL by n (0-31): carry is the last bit shifted out, bit 32 - n; none for n = 0. OV is cleared.
constexpr uint32_t flags_shl(uint32_t value, uint32_t n, uint32_t result) {
    const uint32_t cy = (n != 0 && ((value >> (32 - n)) & 1)) ? PSW_CY : 0;
    return flags_zs(result) | cy;
}

// SHR and SAR by n (0-31): carry is the last bit shifted out, bit n - 1; none for n = 0.
constexpr uint32_t flags_shr(uint32_t value, uint32_t n, uint32_t result) {
    const uint32_t cy = (n != 0 && ((value >> (n - 1)) & 1)) ? PSW_CY : 0;
    return flags_zs(result) | cy;
}

// MUL: overflow when the high word is neither 0 nor all ones, except when reg2 is r30 (the low
// word then overwrites the high one).
constexpr uint32_t mul_overflow(uint32_t high, bool reg2_is_r30) {
    return (!reg2_is_r30 && high != 0 && high != 0xFFFFFFFF) ? PSW_OV : 0;
}

// MULU: overflow when the high word is not 0, except when reg2 is r30.
constexpr uint32_t mulu_overflow(uint32_t high, bool reg2_is_r30) {
    return (!reg2_is_r30 && high != 0) ? PSW_OV : 0;
}

// DIV: the one quotient that does not fit, -2^31 / -1.
constexpr uint32_t div_overflow(uint32_t dividend, uint32_t divisor) {
    return (dividend == 0x80000000u && divisor == 0xFFFFFFFFu) ? PSW_OV : 0;
}

// Merges new flag bits into PSW, replacing those in `replaced` and keeping every other bit.
constexpr uint32_t psw_with_flags(uint32_t psw, uint32_t replaced, uint32_t flags) {
    return (psw & ~replaced) | flags;
}

// ---- One definition per instruction family: each returns the result and updates psw. ----

// ADD, ADDI and the 5-bit ADD.
constexpr uint32_t add_rule(uint32_t a, uint32_t b, uint32_t& psw) {
    const uint32_t sum = a + b;
    psw = psw_with_flags(psw, PSW_FLAGS, flags_add(a, b, sum));
    return sum;
}

// SUB and CMP: minuend - subtrahend.
constexpr uint32_t sub_rule(uint32_t minuend, uint32_t subtrahend, uint32_t& psw) {
    const uint32_t difference = minuend - subtrahend;
    psw = psw_with_flags(psw, PSW_FLAGS, flags_sub(minuend, subtrahend, difference));
    return difference;
}

// The logic rule (OR, AND, XOR, NOT and the immediate forms): Z and S from the result, OV
// cleared, CY kept.
constexpr uint32_t logic_rule(uint32_t result, uint32_t& psw) {
    psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
    return result;
}

// SHL by n (0-31): carry from the left-shift rule.
constexpr uint32_t shift_left(uint32_t value, uint32_t n, uint32_t& psw) {
    const uint32_t result = value << n;
    psw = psw_with_flags(psw, PSW_FLAGS, flags_shl(value, n, result));
    return result;
}

// SHR by n (0-31): zeros shifted in, carry from the right-shift rule.
constexpr uint32_t shift_right(uint32_t value, uint32_t n, uint32_t& psw) {
    const uint32_t result = value >> n;
    psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, n, result));
    return result;
}

// SAR by n (0-31): the sign shifted in, carry from the right-shift rule.
constexpr uint32_t shift_right_arithmetic(uint32_t value, uint32_t n, uint32_t& psw) {
    const uint32_t result = static_cast<uint32_t>(static_cast<int32_t>(value) >> n);
    psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, n, result));
    return result;
}

// Whether branch condition cond (0-15, as the opcode map orders them) holds for psw. Conditions
// 8-15 are the negations of 0-7; 5 always holds, so 13 (nop) never does.
constexpr bool condition_holds(uint32_t cond, uint32_t psw) {
    const bool z = psw & PSW_Z, s = psw & PSW_S, ov = psw & PSW_OV, cy = psw & PSW_CY;
    bool holds = true;
    switch (cond & 7) {
    case 0: holds = ov; break;             // bv
    case 1: holds = cy; break;             // bl (bc)
    case 2: holds = z; break;              // be (bz)
    case 3: holds = cy || z; break;        // bnh
    case 4: holds = s; break;              // bn
    case 5: holds = true; break;           // br
    case 6: holds = s != ov; break;        // blt
    case 7: holds = (s != ov) || z; break; // ble
    }
    return (cond & 8) ? !holds : holds;
}
