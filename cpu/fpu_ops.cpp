// The floating-point/extended group (opcode 0x3E). Single-precision values live in the general
// registers as bit patterns; every operation is carried out in the host's 80-bit extended
// format and rounded once more, to single precision, when stored.
#include "cpu/fpu_ops.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "cpu/cpu.h"
#include "machine/machine_log.h"
#include "machine/machine.h"

// The flag rules below compare a single-precision result with its extended-precision source;
// that only means something when long double really is wider than float and both are IEEE.
static_assert(std::numeric_limits<float>::is_iec559);
static_assert(std::numeric_limits<long double>::is_iec559);
static_assert(std::numeric_limits<long double>::digits >= 64, "needs the 80-bit extended format");

namespace {

constexpr uint32_t FLAGS_MASK = PSW_Z | PSW_S | PSW_OV | PSW_CY;

float as_float(uint32_t bits) {
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t as_bits(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint32_t& psw() {
    return machine.cpu.sysreg[SR_PSW];
}

// Flags of an arithmetic result x: CY tells that rounding x to single precision went downward
// (or that there is no number at all). OV is never set: no exception is modelled.
uint32_t float_flags(long double x, float f) {
    const bool nan = std::isnan(x);
    uint32_t flags = 0;
    if (x == 0.0L) flags |= PSW_Z;
    if (x < 0.0L || nan) flags |= PSW_S;
    if (static_cast<long double>(f) < x || nan) flags |= PSW_CY;
    return flags;
}

void set_flags(uint32_t flags) {
    psw() = (psw() & ~FLAGS_MASK) | flags;
}

// Rounds x to single precision (round-to-nearest-even, the host's standing mode), stores it
// in reg2 and sets the flags from x. Conversion between IEEE formats is defined for every
// value: overflow gives an infinity, NaNs stay NaNs.
void store_result(uint32_t reg2, long double x) {
    const float f = static_cast<float>(x);
    machine.cpu.r[reg2] = as_bits(f);
    set_flags(float_flags(x, f));
}

long double operand(uint32_t reg) {
    return static_cast<long double>(as_float(machine.cpu.r[reg]));
}

// Conversion results take Z and S from the stored word, clear CY and keep OV.
void set_conversion_flags(uint32_t result) {
    uint32_t flags = psw() & PSW_OV;
    if (result == 0) flags |= PSW_Z;
    if (result & 0x80000000u) flags |= PSW_S;
    set_flags(flags);
}

// The value + 0.5, truncated toward zero. For |value| < 2^63 the sum is exact in the extended
// format (at worst 64 significant bits), and where it is not (tiny or huge values) rounding
// cannot move it across an integer, so the truncation is always that of the exact sum.
long double rounded_half_up(uint32_t reg) {
    return std::trunc(operand(reg) + 0.5L);
}

void cmpf_s(uint32_t reg2, uint32_t reg1) {
    const long double x = operand(reg2) - operand(reg1);
    set_flags(float_flags(x, static_cast<float>(x)));
}

void cvt_ws(uint32_t reg2, uint32_t reg1) {
    const int32_t v = static_cast<int32_t>(machine.cpu.r[reg1]);
    machine.cpu.r[reg2] = as_bits(static_cast<float>(v));
    uint32_t flags = 0;
    if (v == 0) flags |= PSW_Z;
    if (v < 0) flags |= PSW_S | PSW_CY;
    set_flags(flags);
}

// A conversion's integral value t into reg2: anything outside the signed 32-bit range,
// infinities and NaNs give the integer-indefinite pattern. The range is tested before
// converting, since converting an out-of-range floating value to an integer type is undefined.
void convert_to_word(uint32_t reg2, long double t) {
    uint32_t result = 0x80000000u;
    if (t >= -2147483648.0L && t <= 2147483647.0L)
        result = static_cast<uint32_t>(static_cast<int32_t>(t));
    machine.cpu.r[reg2] = result;
    set_conversion_flags(result);
}

// 32-bit conversion, halves rounded up.
void cvt_sw(uint32_t reg2, uint32_t reg1) {
    convert_to_word(reg2, rounded_half_up(reg1));
}

// 64-bit conversion keeping the low word: values up to 2^63 in magnitude wrap modulo 2^32,
// and beyond that (or for infinities and NaNs) the 64-bit indefinite pattern leaves 0.
void trnc_sw(uint32_t reg2, uint32_t reg1) {
    const long double t = rounded_half_up(reg1);
    constexpr long double two_63 = 9223372036854775808.0L;
    uint32_t result = 0;
    if (t >= -two_63 && t < two_63)
        result = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
    machine.cpu.r[reg2] = result;
    set_conversion_flags(result);
}

void addf_s(uint32_t reg2, uint32_t reg1) {
    store_result(reg2, operand(reg2) + operand(reg1));
}
void subf_s(uint32_t reg2, uint32_t reg1) {
    store_result(reg2, operand(reg2) - operand(reg1));
}
void mulf_s(uint32_t reg2, uint32_t reg1) {
    store_result(reg2, operand(reg2) * operand(reg1));
}
void divf_s(uint32_t reg2, uint32_t reg1) {
    store_result(reg2, operand(reg2) / operand(reg1));
}

} // namespace

void subop_no_effect(uint32_t, uint32_t) {}

// Names as the unassembler prints them, seven characters each.
// kept as is
const SubOp fpu_ops[16] = {
    {"cmpf.s ", cmpf_s},          {"FError1", subop_no_effect}, {"cvt.ws ", cvt_ws},
    {"cvt.sw ", cvt_sw},          {"addf.s ", addf_s},          {"subf.s ", subf_s},
    {"mulf.s ", mulf_s},          {"divf.s ", divf_s},          {"FError8", subop_no_effect},
    {"FError9", subop_no_effect}, {"FErrorA", subop_no_effect}, {"trnc.sw", trnc_sw},
    {"FErrorC", subop_no_effect}, {"FErrorD", subop_no_effect}, {"FErrorE", subop_no_effect},
    {"FErrorF", subop_no_effect},
};

void fpu_execute(uint32_t subop, uint32_t reg2, uint32_t reg1) {
    if (subop < 16) {
        fpu_ops[subop].handler(reg2, reg1);
        return;
    }
    // kept as is
    machine_log(LOG_CPU, "\n%08lx\tFPU Error: %04x", static_cast<unsigned long>(machine.cpu.pc),
                static_cast<unsigned>(subop));
}

namespace {

// The console's flags of a floating-point result or comparison: Z and S from the value, CY a
// copy of S (so that the unsigned conditions read as "less than"), OV clear. No number at all
// counts as negative.
void set_console_float_flags(long double x) {
    const bool negative = x < 0.0L || std::isnan(x);
    set_flags((x == 0.0L ? PSW_Z : 0) | (negative ? PSW_S | PSW_CY : 0));
}

// Operands the console refuses: NaNs, infinities and non-zero denormals.
bool reserved(uint32_t reg) {
    const int kind = std::fpclassify(as_float(machine.cpu.r[reg]));
    return kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL;
}

// A trapping exception: its flag alone is set, and reg2 is left as it was.
uint32_t trap(uint32_t flag, uint32_t code) {
    psw() |= flag;
    return code;
}

// Whether the single-precision f differs from the exact result of the operation on a and b,
// whose extended-precision result is x. The extended product is exact (24 + 24 bits); a sum's
// error is recovered exactly from x, and a quotient is exact when f times b gives a back.
bool rounded(uint32_t subop, long double a, long double b, long double x, float f) {
    switch (subop) {
    case 0x04:
    case 0x05: {
        const long double c = subop == 0x04 ? b : -b;
        const bool a_larger = std::fabs(a) >= std::fabs(c);
        const long double error = ((a_larger ? a : c) - x) + (a_larger ? c : a);
        return error != 0.0L || static_cast<long double>(f) != x;
    }
    case 0x06: return static_cast<long double>(f) != x;
    default: return static_cast<long double>(f) * b != a;
    }
}

// ADDF.S, SUBF.S, MULF.S, DIVF.S: the result rounded once to single precision, the flags from
// what is stored. A result too small for a normal number is stored as a zero of its sign.
uint32_t console_arithmetic(uint32_t subop, uint32_t reg2, uint32_t reg1) {
    if (reserved(reg1) || reserved(reg2)) return trap(PSW_FRO, FPU_RESERVED_OPERAND);
    const long double a = operand(reg2), b = operand(reg1);
    long double x;
    switch (subop) {
    case 0x04: x = a + b; break;
    case 0x05: x = a - b; break;
    case 0x06: x = a * b; break;
    default:
        if (b == 0.0L) {
            return a == 0.0L ? trap(PSW_FIV, FPU_INVALID_OPERATION)
                             : trap(PSW_FZD, FPU_ZERO_DIVISION);
        }
        x = a / b;
        break;
    }
    float f = static_cast<float>(x);
    if (std::isinf(f)) return trap(PSW_FOV, FPU_OVERFLOW);
    uint32_t sticky = rounded(subop, a, b, x, f) ? PSW_FPR : 0;
    if (x != 0.0L && std::fabs(x) < std::numeric_limits<float>::min()) {
        f = std::signbit(x) ? -0.0f : 0.0f;
        sticky |= PSW_FUD | PSW_FPR;
    }
    machine.cpu.r[reg2] = as_bits(f);
    set_console_float_flags(f);
    psw() |= sticky;
    return 0;
}

// CVT.SW and TRNC.SW: the integral value t of reg1 into reg2, when it fits in a word.
uint32_t console_to_word(uint32_t reg2, uint32_t reg1, bool truncate) {
    if (reserved(reg1)) return trap(PSW_FRO, FPU_RESERVED_OPERAND);
    const long double v = operand(reg1);
    const long double t = truncate ? std::trunc(v) : std::nearbyint(v);
    if (t < -2147483648.0L || t > 2147483647.0L) return trap(PSW_FIV, FPU_INVALID_OPERATION);
    convert_to_word(reg2, t);
    if (t != v) psw() |= PSW_FPR;
    return 0;
}

// CVT.WS: a word too wide for the 24-bit significand is rounded.
void console_cvt_ws(uint32_t reg2, uint32_t reg1) {
    const int64_t v = static_cast<int32_t>(machine.cpu.r[reg1]);
    fpu_ops[0x02].handler(reg2, reg1);
    if (static_cast<int64_t>(as_float(machine.cpu.r[reg2])) != v) psw() |= PSW_FPR;
}

uint32_t reverse_bits(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; i++, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// The low 17 bits of each operand as signed numbers.
int32_t low17(uint32_t v) {
    return static_cast<int32_t>(sign_extend_bits(v & 0x1FFFF, 17));
}

} // namespace

uint32_t fpu_console_execute(uint32_t subop, uint32_t reg2, uint32_t reg1) {
    uint32_t& r2 = machine.cpu.r[reg2];
    switch (subop) {
    case 0x00: // cmpf.s
        if (reserved(reg1) || reserved(reg2)) return trap(PSW_FRO, FPU_RESERVED_OPERAND);
        set_console_float_flags(operand(reg2) - operand(reg1));
        return 0;
    case 0x02: console_cvt_ws(reg2, reg1); return 0;
    case 0x03: return console_to_word(reg2, reg1, false);
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07: return console_arithmetic(subop, reg2, reg1);
    case 0x0B: return console_to_word(reg2, reg1, true);
    case 0x08: // xb: swaps the two low bytes
        r2 = (r2 & 0xFFFF0000u) | ((r2 & 0xFF) << 8) | ((r2 >> 8) & 0xFF);
        return 0;
    case 0x09: // xh: swaps the halfwords
        r2 = (r2 << 16) | (r2 >> 16);
        return 0;
    case 0x0A: // rev: reg2 <- reg1 with its bits reversed
        r2 = reverse_bits(machine.cpu.r[reg1]);
        return 0;
    case 0x0C: // mpyhw: 17-bit signed multiply
        r2 = static_cast<uint32_t>(low17(r2) * low17(machine.cpu.r[reg1]));
        return 0;
    default: return FPU_ILLEGAL_OPCODE;
    }
}
