// The floating-point group run as V810 programs on the real execution loop.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "cpu/cpu.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;

constexpr uint32_t Z = PSW_Z, S = PSW_S, OV = PSW_OV, CY = PSW_CY;
constexpr uint32_t FLAGS = Z | S | OV | CY;
// run_op writes this value together with the starting flags, and the tests compare the whole PSW
// with it plus the expected flags, so a change to any other PSW bit fails as well.
constexpr uint32_t PSW_AT_RESET = 0x00008000;

constexpr uint32_t ONE = 0x3F800000, TWO = 0x40000000, THREE = 0x40400000, FIVE = 0x40A00000;
constexpr uint32_t POS_INF = 0x7F800000, NEG_INF = 0xFF800000, QNAN = 0x7FC00000;
constexpr uint32_t FLT_MAX_BITS = 0x7F7FFFFF, HALF = 0x3F000000;

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// An exponent field of all ones with a nonzero fraction. Infinity, 0x7F800000, has a zero fraction
// and is refused; the sign is masked off, so 0xFFC00000 passes too.
bool is_nan_pattern(uint32_t bits) {
    return (bits & 0x7F800000) == 0x7F800000 && (bits & 0x007FFFFF) != 0;
}

// State after one instruction. end is the address of the label behind it, which pc must equal if
// the instruction advanced by its own length.
struct Outcome {
    uint32_t r7, r6, psw, pc, end;
    std::string log;
};

// Sets the PSW flags, loads r7 (reg2) and r6 (reg1), then runs the one instruction under
// test; the log keeps only what that instruction wrote.
Outcome run_op(const std::string& instruction, uint32_t r7, uint32_t r6, uint32_t flags) {
    char source[256];
    snprintf(source, sizeof source,
             "start:\n"
             "    li 0x%08X, r8\n"
             "    ldsr r8, psw\n"
             "    li 0x%08X, r7\n"
             "    li 0x%08X, r6\n"
             "    %s\n"
             "end:\n",
             PSW_AT_RESET | flags, r7, r6, instruction.c_str());
    v810::Assembled program = load_program(source);
    // Seven instructions of setup: three li that expand to two each, and ldsr. A change to the
    // program above has to change this count, or the second cpu_run executes something other than
    // the instruction under test.
    cpu_run(7, 1);
    capture_log(6);
    cpu_run(1, 1);
    return {machine.cpu.r[7], machine.cpu.r[6],     machine.cpu.sysreg[SR_PSW],
            machine.cpu.pc,   program.label("end"), log_text()};
}

struct ArithmeticCase {
    const char* what;
    const char* instruction;
    uint32_t r7, r6;
    uint32_t result; // ignored when nan is set
    // When set, any NaN word passes: the test looks at neither its sign nor its payload.
    bool nan;
    uint32_t flags;
};

const ArithmeticCase arithmetic_cases[] = {
    {"1 + 2", "addf.s r6, r7", ONE, TWO, THREE, false, 0},
    {"equal values subtract to zero", "subf.s r6, r7", 0x3FC00000, 0x3FC00000, 0, false, Z},
    {"-0 - 0 is a zero, not negative", "subf.s r6, r7", 0x80000000, 0, 0x80000000, false, Z},
    {"-2 x 3", "mulf.s r6, r7", 0xC0000000, THREE, 0xC0C00000, false, S},
    {"1 / 0", "divf.s r6, r7", ONE, 0, POS_INF, false, 0},
    {"-1 / 0", "divf.s r6, r7", 0xBF800000, 0, NEG_INF, false, S},
    {"0 / 0", "divf.s r6, r7", 0, 0, 0, true, S | CY},
    {"1 / 3 rounds upward", "divf.s r6, r7", ONE, THREE, 0x3EAAAAAB, false, 0},
    {"5 / 3 rounds downward", "divf.s r6, r7", FIVE, THREE, 0x3FD55555, false, CY},
    // 1 + 2^-30 is exact in extended precision and rounds down to 1.0 in single precision;
    // 1 - 2^-30 rounds up to 1.0.
    {"1 + 2^-30", "addf.s r6, r7", ONE, 0x30800000, ONE, false, CY},
    {"1 - 2^-30", "subf.s r6, r7", ONE, 0x30800000, ONE, false, 0},
    {"overflow to +inf rounds upward", "mulf.s r6, r7", FLT_MAX_BITS, TWO, POS_INF, false, 0},
    {"overflow to -inf rounds downward", "mulf.s r6, r7", 0xFF7FFFFF, TWO, NEG_INF, false, S | CY},
    {"exact denormal", "mulf.s r6, r7", 0x00800000, HALF, 0x00400000, false, 0},
    // Half the smallest denormal ties to zero: the stored word is 0 but x is not, so Z stays 0.
    {"underflow to zero", "mulf.s r6, r7", 0x00000001, HALF, 0, false, CY},
    {"NaN operand", "addf.s r6, r7", QNAN, ONE, 0, true, S | CY},
    {"inf - inf", "subf.s r6, r7", POS_INF, POS_INF, 0, true, S | CY},
    {"reg2 and reg1 the same register", "addf.s r7, r7", THREE, 0, 0x40C00000, false, 0},
};

TEST(FloatingPointArithmetic, StoresTheSinglePrecisionResultAndFlagsOfTheExtendedOne) {
    for (const ArithmeticCase& c : arithmetic_cases) {
        // Every flag set beforehand: all four must be replaced.
        for (uint32_t before : {0u, FLAGS}) {
            SCOPED_TRACE(std::string(c.what) + (before ? ", flags set before" : ", flags clear"));
            // The self-add names r7 twice, so r6 takes no part: 3 + 3 gives 0x40C00000, which is
            // 6. The match is on the text, so a new row of this kind must spell its operands the
            // same way.
            const bool same_register =
                std::string(c.instruction).find("r7, r7") != std::string::npos;
            Outcome out = run_op(c.instruction, c.r7, c.r6, before);
            if (c.nan) {
                EXPECT_TRUE(is_nan_pattern(out.r7)) << hex(out.r7);
            } else {
                EXPECT_EQ(out.r7, c.result) << hex(out.r7);
            }
            if (!same_register) {
                EXPECT_EQ(out.r6, c.r6);
            }
            EXPECT_EQ(out.psw, PSW_AT_RESET | c.flags) << hex(out.psw);
            // Holds for 0 / 0 and the overflows too: they show in the result and flags, and
            // execution goes on at the next instruction instead of entering an exception handler.
            EXPECT_EQ(out.pc, out.end);
            EXPECT_EQ(out.log, "");
        }
    }
}

struct CompareCase {
    const char* what;
    uint32_t r7, r6, flags;
};

// Flags are those of r7 minus r6. In the last row 2^-30 - 1 lies just above -1 and is rounded to
// -1.0, so CY joins S; 1 - 2 is exact and gives S alone.
const CompareCase compare_cases[] = {
    {"1 vs 2", ONE, TWO, S},
    {"2 vs 1", TWO, ONE, 0},
    {"equal", THREE, THREE, Z},
    {"+0 vs -0", 0, 0x80000000, Z},
    {"NaN", QNAN, ONE, S | CY},
    {"2^-30 vs 1: the difference rounds downward", 0x30800000, ONE, S | CY},
};

TEST(FloatingPointCompare, SetsTheFlagsOfTheDifferenceAndWritesNoRegister) {
    for (const CompareCase& c : compare_cases) {
        SCOPED_TRACE(c.what);
        Outcome out = run_op("cmpf.s r6, r7", c.r7, c.r6, FLAGS);
        EXPECT_EQ(out.r7, c.r7);
        EXPECT_EQ(out.r6, c.r6);
        EXPECT_EQ(out.psw, PSW_AT_RESET | c.flags) << hex(out.psw);
        EXPECT_EQ(out.pc, out.end);
    }
}

struct IntToFloatCase {
    int32_t value;
    uint32_t result, flags;
};

// Above 2^24 the representable values are 2 apart, so 16777217 ties between 16777216 and 16777218
// and goes to the even mantissa, 0x4B800000. CY here follows the sign of the integer and not the
// rounding: -1 is exact yet sets it, while 16777217 is rounded down and leaves it clear.
const IntToFloatCase int_to_float_cases[] = {
    {16777217, 0x4B800000, 0},       // above 2^24: to the even neighbour below
    {16777219, 0x4B800002, 0},       // the tie goes to the even neighbour above
    {-1, 0xBF800000, S | CY},        //
    {0, 0, Z},                       //
    {1, ONE, 0},                     //
    {INT32_MIN, 0xCF000000, S | CY}, //
    {INT32_MAX, 0x4F000000, 0},      // rounds up to 2^31
};

TEST(FloatingPointConvert, IntegerToSinglePrecisionRoundsToNearestEven) {
    for (const IntToFloatCase& c : int_to_float_cases) {
        SCOPED_TRACE(c.value);
        // 0xDEADBEEF is no row's result, so a conversion that failed to write r7 could not pass.
        Outcome out = run_op("cvt.ws r6, r7", 0xDEADBEEF, static_cast<uint32_t>(c.value), FLAGS);
        EXPECT_EQ(out.r7, c.result) << hex(out.r7);
        EXPECT_EQ(out.r6, static_cast<uint32_t>(c.value));
        EXPECT_EQ(out.psw, PSW_AT_RESET | c.flags) << hex(out.psw);
        EXPECT_EQ(out.pc, out.end);
    }
}

struct FloatToIntCase {
    const char* what;
    uint32_t value;
    uint32_t cvt, trnc; // cvt.sw and trnc.sw results
};

const FloatToIntCase float_to_int_cases[] = {
    {"2.5", 0x40200000, 3, 3},
    {"-2.5", 0xC0200000, 0xFFFFFFFE, 0xFFFFFFFE},
    {"2.4", 0x4019999A, 2, 2},
    {"-2.7", 0xC02CCCCD, 0xFFFFFFFE, 0xFFFFFFFE},
    {"-0.7", 0xBF333333, 0, 0},
    {"0", 0, 0, 0},
    {"smallest denormal", 0x00000001, 0, 0},
    // The sum with 0.5 is exact: in single precision these would round up to the next integer.
    {"0.49999997", 0x3EFFFFFF, 0, 0},
    {"16777215", 0x4B7FFFFF, 16777215, 16777215},
    {"3.0e9", 0x4F32D05E, 0x80000000, 0xB2D05E00},
    {"2^31", 0x4F000000, 0x80000000, 0x80000000},
    {"-2^31", 0xCF000000, 0x80000001, 0x80000001},
    {"2^62", 0x5E800000, 0x80000000, 0},
    {"2^63", 0x5F000000, 0x80000000, 0},
    {"-2^63", 0xDF000000, 0x80000000, 1},
    {"largest float", FLT_MAX_BITS, 0x80000000, 0},
    {"+inf", POS_INF, 0x80000000, 0},
    {"-inf", NEG_INF, 0x80000000, 0},
    {"NaN", QNAN, 0x80000000, 0},
    {"negative NaN", 0xFFC00000, 0x80000000, 0},
};

// Z and S come from the stored word, CY is cleared and OV kept as it was.
uint32_t conversion_flags(uint32_t result, uint32_t before) {
    // Out-of-range input gets no flag of its own: a NaN through cvt.sw stores 0x80000000 and sets
    // S like an ordinary negative result.
    return (before & OV) | (result == 0 ? Z : 0) | (result & 0x80000000u ? S : 0);
}

TEST(FloatingPointConvert, SinglePrecisionToIntegerAddsAHalfAndTruncates) {
    for (const FloatToIntCase& c : float_to_int_cases) {
        // OV | CY is the start that separates the two rules: CY must go while OV stays.
        for (uint32_t before : {0u, OV | CY, FLAGS}) {
            SCOPED_TRACE(std::string(c.what) + ", flags before " + hex(before));
            Outcome cvt = run_op("cvt.sw r6, r7", 0xDEADBEEF, c.value, before);
            EXPECT_EQ(cvt.r7, c.cvt) << "cvt.sw " << hex(cvt.r7);
            EXPECT_EQ(cvt.r6, c.value);
            EXPECT_EQ(cvt.psw, PSW_AT_RESET | conversion_flags(c.cvt, before)) << hex(cvt.psw);
            EXPECT_EQ(cvt.pc, cvt.end);

            Outcome trnc = run_op("trnc.sw r6, r7", 0xDEADBEEF, c.value, before);
            EXPECT_EQ(trnc.r7, c.trnc) << "trnc.sw " << hex(trnc.r7);
            EXPECT_EQ(trnc.r6, c.value);
            EXPECT_EQ(trnc.psw, PSW_AT_RESET | conversion_flags(c.trnc, before)) << hex(trnc.psw);
            EXPECT_EQ(trnc.pc, trnc.end);
        }
    }
}

TEST(FloatingPointGroup, SubOperationsAbove15LogAnErrorAndChangeNothing) {
    for (uint32_t subop : {16u, 17u, 40u, 63u}) {
        SCOPED_TRACE(subop);
        Outcome out = run_op("fpp " + std::to_string(subop) + ", r6, r7", ONE, TWO, S | CY);
        char expected[64];
        // The address logged is that of the following instruction, since pc has already moved on,
        // and the sub-operation is in hex: 40 appears as 0028.
        snprintf(expected, sizeof expected, "\n%08x\tFPU Error: %04x", out.end, subop);
        EXPECT_EQ(out.log, expected);
        EXPECT_EQ(out.r7, ONE);
        EXPECT_EQ(out.r6, TWO);
        EXPECT_EQ(out.psw, PSW_AT_RESET | S | CY);
        EXPECT_EQ(out.pc, out.end);
    }
}

TEST(FloatingPointGroup, UnassignedSubOperationsBelow16DoNothingSilently) {
    for (uint32_t subop : {1u, 8u, 9u, 10u, 12u, 13u, 14u, 15u}) {
        for (uint32_t before : {0u, FLAGS}) {
            SCOPED_TRACE(subop);
            Outcome out = run_op("fpp " + std::to_string(subop) + ", r6, r7", ONE, TWO, before);
            EXPECT_EQ(out.log, "");
            EXPECT_EQ(out.r7, ONE);
            EXPECT_EQ(out.r6, TWO);
            EXPECT_EQ(out.psw, PSW_AT_RESET | before);
            EXPECT_EQ(out.pc, out.end);
        }
    }
}

TEST(FloatingPointGroup, ResultFeedsTheNextInstruction) {
    // (1 + 2) x 3 - 9 = 0 through one register, then converted back: checks that each
    // instruction reads the word the previous one stored and that the run goes on after it.
    load_program("start:\n"
                 "    li 0x3F800000, r10\n"
                 "    li 0x40000000, r11\n"
                 "    li 0x40400000, r12\n"
                 "    li 0x41100000, r13\n"
                 "    addf.s r11, r10\n"
                 "    mulf.s r12, r10\n"
                 "    trnc.sw r10, r14\n"
                 "    subf.s r13, r10\n"
                 "end:\n");
    // Twelve is four li of two instructions each plus the four operations. trnc.sw runs before
    // subf.s, so r14 receives 9 while r10 still holds the product; the Z checked below comes from
    // the subtraction.
    cpu_run(12, 1);
    EXPECT_EQ(machine.cpu.r[14], 9u);
    EXPECT_EQ(machine.cpu.r[10], 0u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW] & FLAGS, Z);
}

} // namespace
