// The integer, load/store, branch and system instructions, run as small programs on cpu_run.
#include <gtest/gtest.h>

#include <string>

#include "bus/memory_map.h"
#include "cpu/alu_flags.h"
#include "cpu/cpu.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;

// Checks the integer core of the processor by assembling short programs, running them with cpu_run
// and comparing registers, PSW, pc, memory or log text with values written out by hand. The flag
// helpers are also called directly, so a wrong rule can be told apart from a wrong use of it. The
// tests share the global machine: load_program comes first, then any register or PSW a case needs
// is set, then the run. Programs with an "end" label go through run_to_end; the others pass an
// exact instruction count and look at the state right after it.
constexpr uint32_t FLAGS = PSW_Z | PSW_S | PSW_OV | PSW_CY;

// Runs the program in one cpu_run call, as the frame loop does: every piece of state the loop
// keeps in its locals (pc, PSW) must reach memory by the end. The program ends in "end: br end",
// where the rest of the count spins.
void run_to_end(const v810::Assembled& program, int32_t limit = 1000) {
    // A label of 0 is taken as missing. The ASSERT macros here return only from this helper, so
    // after a failure the calling test still goes on to its own checks.
    const uint32_t end = program.label("end");
    ASSERT_NE(end, 0u) << "program has no end label";
    // The limit only has to exceed the program's length, because the surplus is spent in the
    // closing self-branch. A program that stops for another reason fails here before its pc is
    // looked at.
    ASSERT_EQ(cpu_run(limit, 1), CPU_COUNT_DONE);
    // The branch at "end" jumps to itself, so however much count is left over, pc rests on this
    // address.
    ASSERT_EQ(machine.cpu.pc, end) << "program did not reach its end";
}

// Reads the copy in memory, so it shows the flags only once cpu_run has returned and written them
// back.
uint32_t psw() {
    return machine.cpu.sysreg[SR_PSW];
}

// ---- The flag rules on their own -------------------------------------------------------------

TEST(FlagRules, AddAndSub) {
    // With subtract set the case is a - b, and CY then means a borrow: 1 - 2 sets it, 5 - 5 does
    // not.
    struct Case {
        uint32_t a, b;
        bool subtract;
        uint32_t flags;
    };
    // CY follows the unsigned view and OV the signed one, so the pairs are picked to separate
    // them. 0x7FFFFFFF + 1 overflows without a carry, 0xFFFFFFFF + 0xFFFFFFFF carries without
    // overflowing, and 0x7FFFFFFF - 0xFFFFFFFF gives 0x80000000 with both a borrow and an
    // overflow.
    const Case cases[] = {
        {0xFFFFFFFF, 1, false, PSW_Z | PSW_CY},
        {0x7FFFFFFF, 1, false, PSW_S | PSW_OV},
        {0x80000000, 0x80000000, false, PSW_Z | PSW_OV | PSW_CY},
        {1, 2, false, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, false, PSW_S | PSW_CY},
        {1, 2, true, PSW_S | PSW_CY},
        {0x80000000, 1, true, PSW_OV},
        {5, 5, true, PSW_Z},
        {0x7FFFFFFF, 0xFFFFFFFF, true, PSW_S | PSW_OV | PSW_CY},
        {5, 0xFFFFFFFF, true, PSW_CY},
    };
    for (const Case& c : cases) {
        // The helpers take the wrapped 32-bit result as a third argument, so the test computes it
        // the same way in unsigned arithmetic.
        const uint32_t got =
            c.subtract ? flags_sub(c.a, c.b, c.a - c.b) : flags_add(c.a, c.b, c.a + c.b);
        EXPECT_EQ(got, c.flags) << std::hex << c.a << (c.subtract ? " - " : " + ") << c.b;
    }
}

// Arguments are the value, the count and the finished result. Z and S come from the result, CY
// from the original value: bit 32 - n for a left shift by n, bit n - 1 for a right shift. A count
// of 0 shifts nothing out and leaves CY clear.
TEST(FlagRules, ShiftCarryIsTheLastBitOut) {
    EXPECT_EQ(flags_shl(0x80000000, 1, 0), PSW_Z | PSW_CY);
    EXPECT_EQ(flags_shl(0x40000000, 1, 0x80000000), PSW_S);
    EXPECT_EQ(flags_shl(0x00000003, 31, 0x80000000), PSW_S | PSW_CY); // bit 1 shifted out
    EXPECT_EQ(flags_shl(0x00000001, 31, 0x80000000), PSW_S);
    EXPECT_EQ(flags_shl(0x00000002, 31, 0), PSW_Z | PSW_CY);
    EXPECT_EQ(flags_shl(0xFFFFFFFF, 0, 0xFFFFFFFF), PSW_S);
    EXPECT_EQ(flags_shr(0x00000001, 1, 0), PSW_Z | PSW_CY);
    // The result passed here is that of an arithmetic shift, and the next line's is too: one
    // right-shift helper serves both kinds, since they differ only in the result and not in the
    // bit shifted out.
    EXPECT_EQ(flags_shr(0xC0000001, 1, 0xE0000000), PSW_S | PSW_CY);
    EXPECT_EQ(flags_shr(0x80000000, 31, 0xFFFFFFFF), PSW_S); // bit 30 was 0
    EXPECT_EQ(flags_shr(0x40000000, 31, 0), PSW_Z | PSW_CY);
    EXPECT_EQ(flags_shr(0, 0, 0), PSW_Z);
}

// The first argument of the two multiply helpers is the high word of the product. For the signed
// one both 0 and 0xFFFFFFFF count as fitting, for the unsigned one only 0 does. With the second
// argument true no overflow is reported, the same outcome as the "into r30" cases of the table
// below.
TEST(FlagRules, MultiplyAndDivideOverflow) {
    EXPECT_EQ(mul_overflow(0, false), 0u);
    EXPECT_EQ(mul_overflow(0xFFFFFFFF, false), 0u);
    EXPECT_EQ(mul_overflow(1, false), PSW_OV);
    EXPECT_EQ(mul_overflow(1, true), 0u);
    EXPECT_EQ(mulu_overflow(0xFFFFFFFF, false), PSW_OV);
    EXPECT_EQ(mulu_overflow(1, true), 0u);
    // The one signed quotient that does not fit: -2^31 / -1 is 2^31, one above the largest signed
    // word. The two lines below change one operand each and must stay clear.
    EXPECT_EQ(div_overflow(0x80000000, 0xFFFFFFFF), PSW_OV);
    EXPECT_EQ(div_overflow(0x80000000, 1), 0u);
    EXPECT_EQ(div_overflow(0x7FFFFFFF, 0xFFFFFFFF), 0u);
}

// ---- Arithmetic and logic through the interpreter --------------------------------------------

// Each program ends at the label "end"; `flags_before` is loaded into PSW first, so a rule that
// keeps a flag can be seen keeping it.
struct AluCase {
    const char* name;
    // Seeding a flag with the opposite of what is expected shows whether an instruction writes it
    // or leaves it: "shl by 0" starts with all four set and must end with S alone.
    uint32_t flags_before;
    const char* source;
    // A row checks one register, so an instruction with two results, such as mul with its high
    // word in r30, has a row for each.
    int reg;
    uint32_t value;
    uint32_t flags_after;
};

// Operands read source first, so "sub r5, r6" is r6 = r6 - r5. Register shift counts use their low
// five bits: 33 acts as 1 and turns 0xC0000001 into 0x80000002 with CY set. Multiply and divide
// put the high word or remainder in r30 first and the main result last, so with r30 as the
// destination the main result survives: -7 / 2 leaves -3 there, not the remainder -1. Z and S
// follow the low word, which is why 0x10000 * 0x10000 sets Z although r30 becomes 1.
const AluCase alu_cases[] = {
    {"mov", 0, "li 0x12345678, r5\n mov r5, r6", 6, 0x12345678, 0},
    {"mov keeps flags", FLAGS, "li 0, r5\n mov r5, r6", 6, 0, FLAGS},
    {"add carries to zero", 0, "li 0xFFFFFFFF, r5\n li 1, r6\n add r5, r6", 6, 0, PSW_Z | PSW_CY},
    {"add overflows", 0, "li 0x7FFFFFFF, r5\n li 1, r6\n add r5, r6", 6, 0x80000000,
     PSW_S | PSW_OV},
    {"sub borrows", 0, "li 2, r5\n li 1, r6\n sub r5, r6", 6, 0xFFFFFFFF, PSW_S | PSW_CY},
    {"sub equal", PSW_CY, "li 9, r5\n li 9, r6\n sub r5, r6", 6, 0, PSW_Z},
    {"cmp stores nothing", 0, "li 2, r5\n li 1, r6\n cmp r5, r6", 6, 1, PSW_S | PSW_CY},
    {"cmp min by one", 0, "li 1, r5\n li 0x80000000, r6\n cmp r5, r6", 6, 0x80000000, PSW_OV},
    {"shl", 0, "li 0xC0000001, r6\n li 33, r5\n shl r5, r6", 6, 0x80000002, PSW_S | PSW_CY},
    {"shl by 0", FLAGS, "li 0x80000000, r6\n shl r0, r6", 6, 0x80000000, PSW_S},
    {"shr", 0, "li 0x80000003, r6\n li 2, r5\n shr r5, r6", 6, 0x20000000, PSW_CY},
    {"shr by 32 is by 0", FLAGS, "li 0, r6\n li 32, r5\n shr r5, r6", 6, 0, PSW_Z},
    {"sar", 0, "li 0xC0000001, r6\n li 1, r5\n sar r5, r6", 6, 0xE0000000, PSW_S | PSW_CY},
    {"sar by 31", 0, "li 0x80000000, r6\n li 31, r5\n sar r5, r6", 6, 0xFFFFFFFF, PSW_S},
    {"mul", PSW_CY, "li -2, r5\n li -3, r6\n mul r5, r6", 6, 6, PSW_CY},
    {"mul high word", 0, "li 0x10000, r5\n li 0x10000, r6\n mul r5, r6", 30, 1, PSW_Z | PSW_OV},
    {"mul low word", 0, "li 0x10000, r5\n li 0x10000, r6\n mul r5, r6", 6, 0, PSW_Z | PSW_OV},
    {"mul negative high", 0, "li -1, r5\n li 5, r6\n mul r5, r6", 30, 0xFFFFFFFF, PSW_S},
    {"mul into r30", 0, "li 0x10000, r5\n li 0x10000, r30\n mul r5, r30", 30, 0, PSW_Z},
    {"mulu", 0, "li 2, r5\n li 0xFFFFFFFF, r6\n mulu r5, r6", 6, 0xFFFFFFFE, PSW_S | PSW_OV},
    {"mulu high word", 0, "li 2, r5\n li 0xFFFFFFFF, r6\n mulu r5, r6", 30, 1, PSW_S | PSW_OV},
    {"mulu into r30", 0, "li 2, r5\n li 0xFFFFFFFF, r30\n mulu r5, r30", 30, 0xFFFFFFFE, PSW_S},
    {"div truncates", PSW_CY, "li 2, r5\n li -7, r6\n div r5, r6", 6, 0xFFFFFFFD, PSW_S | PSW_CY},
    {"div remainder", 0, "li 2, r5\n li -7, r6\n div r5, r6", 30, 0xFFFFFFFF, PSW_S},
    {"div into r30", 0, "li 2, r5\n li -7, r30\n div r5, r30", 30, 0xFFFFFFFD, PSW_S},
    {"div overflow", 0, "li -1, r5\n li 0x80000000, r6\n div r5, r6", 6, 0x80000000,
     PSW_S | PSW_OV},
    {"div overflow remainder", 0, "li -1, r5\n li 0x80000000, r6\n li 7, r30\n div r5, r6", 30, 0,
     PSW_S | PSW_OV},
    {"div by zero", FLAGS, "li 0, r5\n li 7, r6\n li 3, r30\n div r5, r6", 6, 7, FLAGS},
    {"div by zero keeps r30", 0, "li 0, r5\n li 7, r6\n li 3, r30\n div r5, r6", 30, 3, 0},
    {"divu", 0, "li 1, r5\n li 0x80000000, r6\n divu r5, r6", 6, 0x80000000, PSW_S},
    {"divu remainder", 0, "li 7, r5\n li 0xFFFFFFFF, r6\n divu r5, r6", 30, 3, 0},
    {"divu by zero", PSW_OV, "li 0, r5\n li 7, r6\n divu r5, r6", 6, 7, PSW_OV},
    {"or", PSW_CY | PSW_OV, "li 0x80000000, r5\n li 1, r6\n or r5, r6", 6, 0x80000001,
     PSW_S | PSW_CY},
    {"and", PSW_CY, "li 0xF0, r5\n li 0x0F, r6\n and r5, r6", 6, 0, PSW_Z | PSW_CY},
    {"xor", 0, "li 0xFF00FF00, r5\n li 0x0F0F0F0F, r6\n xor r5, r6", 6, 0xF00FF00F, PSW_S},
    {"not", PSW_CY, "li 0xFFFFFFFF, r5\n not r5, r6", 6, 0, PSW_Z | PSW_CY},
    {"not clears OV", PSW_OV | PSW_CY, "li 0x0F0F0F0F, r5\n not r5, r6", 6, 0xF0F0F0F0,
     PSW_S | PSW_CY},
    {"or clears OV", PSW_OV, "li 0, r5\n li 0, r6\n or r5, r6", 6, 0, PSW_Z},
    {"xor clears OV", PSW_OV, "li 5, r5\n li 5, r6\n xor r5, r6", 6, 0, PSW_Z},
    {"mov imm5", 0, "mov -16, r6", 6, 0xFFFFFFF0, 0},
    {"add imm5", 0, "li 1, r6\n add -1, r6", 6, 0, PSW_Z | PSW_CY},
    {"cmp imm5 -1", 0, "li 5, r6\n cmp -1, r6", 6, 5, PSW_CY},
    {"shl imm5", 0, "li 3, r6\n shl 31, r6", 6, 0x80000000, PSW_S | PSW_CY},
    {"shr imm5", 0, "li 0x80000000, r6\n shr 31, r6", 6, 1, 0},
    // The right shifts' carry is bit n - 1; the left rule (bit 32 - n) would say otherwise here.
    {"shr imm5 carry is the low bit out", 0, "li 0x80000000, r6\n shr 1, r6", 6, 0x40000000, 0},
    {"shr imm5 by 4", 0, "li 0x0000000F, r6\n shr 4, r6", 6, 0, PSW_Z | PSW_CY},
    {"sar imm5 carry is the low bit out", 0, "li 1, r6\n sar 1, r6", 6, 0, PSW_Z | PSW_CY},
    {"sar imm5 by 3", 0, "li 0x80000004, r6\n sar 3, r6", 6, 0xF0000000, PSW_S | PSW_CY},
    {"sar imm5", 0, "li 0x80000000, r6\n sar 4, r6", 6, 0xF8000000, PSW_S},
    {"sar imm5 by 0", FLAGS, "li 0, r6\n sar 0, r6", 6, 0, PSW_Z},
    {"setf does nothing", PSW_Z, "li 7, r6\n setf 2, r6", 6, 7, PSW_Z},
    {"movea", FLAGS, "li 0x1000, r5\n movea -1, r5, r6", 6, 0xFFF, FLAGS},
    {"addi", 0, "li 0xFFFFFFFF, r5\n addi 1, r5, r6", 6, 0, PSW_Z | PSW_CY},
    {"addi leaves reg1", 0, "li 0xFFFFFFFF, r5\n addi 1, r5, r6", 5, 0xFFFFFFFF, PSW_Z | PSW_CY},
    {"addi negative", 0, "li 0x80000000, r5\n addi -1, r5, r6", 6, 0x7FFFFFFF, PSW_OV | PSW_CY},
    {"ori", PSW_CY, "li 0x80000000, r5\n ori 0x8001, r5, r6", 6, 0x80008001, PSW_S | PSW_CY},
    {"andi never negative", 0, "li 0xFFFFFFFF, r5\n andi 0x8000, r5, r6", 6, 0x8000, 0},
    {"andi zero", PSW_CY, "li 0xFFFF0000, r5\n andi 0xFFFF, r5, r6", 6, 0, PSW_Z | PSW_CY},
    {"xori", 0, "li 0xF0F0F0F0, r5\n xori 0xFFFF, r5, r6", 6, 0xF0F00F0F, PSW_S},
    {"xori leaves reg1", 0, "li 0xF0F0F0F0, r5\n xori 0xFFFF, r5, r6", 5, 0xF0F0F0F0, PSW_S},
    {"ori clears OV", PSW_OV | PSW_CY, "li 0x80000000, r5\n ori 1, r5, r6", 6, 0x80000001,
     PSW_S | PSW_CY},
    {"xori clears OV", PSW_OV, "li 0x0000FFFF, r5\n xori 0xFFFF, r5, r6", 6, 0, PSW_Z},
    {"andi clears OV", PSW_OV, "li 0x80000000, r5\n andi 0xFFFF, r5, r6", 6, 0, PSW_Z},
    {"movhi", FLAGS, "li 0x1234, r5\n movhi 0xFFFF, r5, r6", 6, 0xFFFF1234, FLAGS},
};

TEST(Instructions, ArithmeticAndLogic) {
    for (const AluCase& c : alu_cases) {
        // PSW is loaded before the case's own li lines run. That works because li is built from
        // instructions that keep the flags, as the "movea" and "movhi" rows confirm.
        const std::string source = "start: li " + std::to_string(c.flags_before) +
                                   ", r1\n ldsr r1, psw\n" + c.source + "\nend: br end\n";
        v810::Assembled program = load_program(source);
        run_to_end(program);
        EXPECT_EQ(machine.cpu.r[c.reg], c.value) << c.name;
        // Only the four arithmetic flags are compared; other PSW bits are outside what a row
        // describes.
        EXPECT_EQ(psw() & FLAGS, c.flags_after) << c.name;
    }
}

TEST(Instructions, DivisionByZeroChangesNothing) {
    for (const char* op : {"div", "divu"}) {
        // The divisor is r0, which reads as zero. All four flags, r6 and r30 start with nonzero
        // values, so a write to any of them would show.
        v810::Assembled program =
            load_program(std::string("start: li 0xF, r1\n ldsr r1, psw\n") +
                         " li 100, r6\n li 55, r30\n " + op + " r0, r6\nend: br end\n");
        run_to_end(program);
        EXPECT_EQ(machine.cpu.r[6], 100u) << op;
        EXPECT_EQ(machine.cpu.r[30], 55u) << op;
        // The whole PSW is compared here, not just the flag bits.
        EXPECT_EQ(psw(), 0xFu) << op;
    }
}

// ---- Loads, stores and ports ------------------------------------------------------------------

TEST(Instructions, LoadWidthsAndExtension) {
    // Memory is little-endian, so 0x8081C2C3 lies as C3 C2 81 80 from 0x05000100 up. The four
    // bytes differ and each has its top bit set, which makes a wrong address or a missing sign
    // extension visible at every width.
    v810::Assembled program = load_program(R"(
start:  li 0x05000100, r10
        li 0x8081C2C3, r1
        st.w r1, 0[r10]
        ld.b 0[r10], r2          ; 0xC3, sign-extended
        ld.b 2[r10], r3          ; 0x81
        in.b 0[r10], r4          ; zero-extended
        ld.h 1[r10], r5          ; odd address: the halfword below
        in.h 3[r10], r6          ; 0x8081, zero-extended
        ld.w 3[r10], r7          ; aligned down to 0x05000100
        in.w 2[r10], r8          ; aligned down as well
        ld.h 2[r10], r9
end:    br end
)");
    run_to_end(program);
    EXPECT_EQ(machine.cpu.r[2], 0xFFFFFFC3u);
    EXPECT_EQ(machine.cpu.r[3], 0xFFFFFF81u);
    EXPECT_EQ(machine.cpu.r[4], 0xC3u);
    // Address 0x05000101 drops bit 0, so the halfword is C2C3 and not the 81C2 that straddles it.
    EXPECT_EQ(machine.cpu.r[5], 0xFFFFC2C3u);
    EXPECT_EQ(machine.cpu.r[6], 0x8081u);
    EXPECT_EQ(machine.cpu.r[7], 0x8081C2C3u);
    EXPECT_EQ(machine.cpu.r[8], 0x8081C2C3u);
    EXPECT_EQ(machine.cpu.r[9], 0xFFFF8081u);
}

TEST(Instructions, StoreWidthsAndAlignment) {
    // Word stores drop the low two address bits and halfword stores the lowest one, while byte
    // stores keep the exact address. So 0x13 becomes 0x10 for out.w, 9 becomes 8 for st.h, and 5
    // stays 5 for st.b.
    v810::Assembled program = load_program(R"(
start:  li 0x05000200, r10
        li 0x11223344, r1
        st.w r1, 3[r10]          ; writes 0x05000200
        li 0xAABBCCDD, r2
        st.b r2, 5[r10]          ; one byte at 0x05000205
        st.h r2, 9[r10]          ; the halfword at 0x05000208
        out.w r2, 0x13[r10]      ; 0x05000210
        out.h r1, 0x19[r10]      ; 0x05000218
        out.b r1, 0x1D[r10]      ; 0x0500021D
        li 0x05000300, r11
        st.b r2, -1[r11]         ; negative displacement: 0x050002FF
end:    br end
)");
    run_to_end(program);
    EXPECT_EQ(mem_read_word(0x05000200), 0x11223344u);
    // The byte at offset 5 is bits 8-15 of the word at offset 4, hence DD00. The zeros around it
    // catch a store that writes too wide, and they rely on this memory being zero when the program
    // starts.
    EXPECT_EQ(mem_read_word(0x05000204), 0x0000DD00u);
    EXPECT_EQ(mem_read_word(0x05000208), 0x0000CCDDu);
    EXPECT_EQ(mem_read_word(0x05000210), 0xAABBCCDDu);
    EXPECT_EQ(mem_read_word(0x05000218), 0x00003344u);
    EXPECT_EQ(mem_read_word(0x0500021C), 0x00004400u);
    EXPECT_EQ(mem_read_byte(0x050002FF), 0xDDu);
    // The neighbour above must stay zero: displacement -1 has to reach 0x050002FF and write that
    // one byte only.
    EXPECT_EQ(mem_read_byte(0x05000300), 0x00u);
}

TEST(Instructions, LoadsAndStoresLeaveFlags) {
    v810::Assembled program = load_program(R"(
start:  li 0xF, r1
        ldsr r1, psw
        li 0x05000000, r10
        st.w r0, 0[r10]
        ld.w 0[r10], r2
        caxi 0[r10], r3
end:    br end
)");
    // r3 is set from outside the program, after loading, so the value can only change if caxi
    // writes it.
    machine.cpu.r[3] = 0x77;
    run_to_end(program);
    EXPECT_EQ(psw(), 0xFu);
    EXPECT_EQ(machine.cpu.r[3], 0x77u); // caxi is not carried out
}

// ---- Jumps and branches -----------------------------------------------------------------------

TEST(Instructions, JumpAndLink) {
    // The targets lie above and below the jumps, so positive and negative displacements are both
    // used. Execution starts at the "start" label, not at the lowest address of the image.
    v810::Assembled program = load_program(R"(
        .org 0x07001000
start:  jal 0x07001100
        .org 0x07001100
target: jr 0x07000F00
        .org 0x07000F00
back:   movea 0x2000, r0, r5
        jmp [r5]              ; a target outside the image is kept until the next fetch
        .org 0x07002000
end:    br end
)");
    // One count is one instruction, so pc can be read straight after each jump.
    cpu_run(1, 1);
    // The link is the address after the four-byte jal: 0x07001000 + 4.
    EXPECT_EQ(machine.cpu.r[31], 0x07001004u);
    EXPECT_EQ(machine.cpu.pc, 0x07001100u);
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.pc, 0x07000F00u);
    cpu_run(2, 1);
    EXPECT_EQ(machine.cpu.pc, 0x2000u); // stored as jumped to; reduced at the next fetch
    program = load_program(R"(
start:  li 0x07000021, r5
        jmp [r5]              ; an odd target loses bit 0
        .org 0x07000020
end:    br end
)");
    // li takes two instructions, so three counts end exactly on the jmp.
    cpu_run(3, 1);
    EXPECT_EQ(machine.cpu.pc, 0x07000020u);
}

TEST(Instructions, BranchDisplacements) {
    struct Case {
        // Given as raw bits so that displacements with bit 0 set can be encoded. The low nine bits
        // are the signed displacement: 0x8BFE holds 0x1FE, which is -2, and 0x8AFE holds 0x0FE,
        // which is +254.
        uint16_t halfword; // the branch at 0x07000100
        uint32_t psw;
        uint32_t pc_after;
    };
    const Case cases[] = {
        {0x8BFE, 0, 0x070000FE},      // br -2: the halfword before it
        {0x8AFE, 0, 0x070001FE},      // br +254
        {0x8007, PSW_OV, 0x07000106}, // bv with bit 0 set: it is not part of the displacement
        {0x81FF, PSW_OV, 0x070000FE}, // bv -1 reads as -2
        {0x8007, 0, 0x07000102},      // bv not taken: the next instruction
        {0x8A01, 0, 0x07000100},      // br +1 is br 0
    };
    for (const Case& c : cases) {
        load_program(".org 0x07000100\nstart: .hword " + std::to_string(c.halfword) + "\n");
        machine.cpu.sysreg[SR_PSW] = c.psw;
        // One count runs the branch alone, so pc shows its target or, if not taken, the address
        // two bytes on.
        cpu_run(1, 1);
        EXPECT_EQ(machine.cpu.pc, c.pc_after) << std::hex << c.halfword;
    }
}

// Every condition against flag settings; the expected results come from the condition table,
// written out rather than recomputed.
TEST(Instructions, BranchConditions) {
    // The index is the condition number. Entries 8-15 are the opposites of 0-7 in the same order,
    // so 5 is the unconditional branch and 13 the one that is never taken.
    const char* const names[16] = {"bv",  "bl",  "be",  "bnh", "bn", "br",  "blt", "ble",
                                   "bnv", "bnl", "bne", "bh",  "bp", "nop", "bge", "bgt"};
    struct Row {
        uint32_t flags;
        const char* taken; // one character per condition 0-15
    };
    // In each string the second half is the first half inverted, a quick check when adding a row.
    // With S and OV both set, blt (6) is 0 because it needs the two to differ, and bge (14) is
    // therefore 1.
    const Row rows[] = {
        {0, "0000010011111011"},
        {PSW_Z, "0011010111001010"},
        {PSW_S, "0000111111110000"},
        {PSW_OV, "1000011101111000"},
        {PSW_CY, "0101010010101011"},
        {PSW_S | PSW_OV, "1000110001110011"},
        {PSW_Z | PSW_CY, "0111010110001010"},
        {PSW_Z | PSW_S, "0011111111000000"},
    };
    for (const Row& row : rows) {
        for (int cond = 0; cond < 16; cond++) {
            // nop takes no operand, so it is written without the target.
            const std::string branch = cond == 13 ? "nop" : std::string(names[cond]) + " far";
            v810::Assembled program =
                load_program("start: " + branch + "\n .org 0x07000040\nfar: halt\n");
            // PSW is written directly so that no program instruction stands between the flags and
            // the branch.
            machine.cpu.sysreg[SR_PSW] = row.flags;
            cpu_run(1, 1);
            const bool taken = machine.cpu.pc == 0x07000040;
            // Without this check a jump to a wrong address would pass as "not taken".
            EXPECT_TRUE(taken || machine.cpu.pc == 0x07000002) << names[cond];
            EXPECT_EQ(taken, row.taken[cond] == '1') << names[cond] << " with flags " << row.flags;
        }
    }
}

TEST(Instructions, CompareThenBranch) {
    struct Case {
        // Listed in the order of the subtraction: cmp r5, r6 computes reg2 - reg1 and the branch
        // name describes reg2 against reg1.
        uint32_t reg2, reg1;
        const char* branch;
        bool taken;
    };
    // Values with the top bit set separate signed from unsigned conditions: 0x80000000 against 1
    // is less for blt but not for bl, and 5 against 0xFFFFFFFF is lower for bl yet greater for
    // bgt.
    const Case cases[] = {
        {1, 2, "bl", true},           {1, 2, "blt", true},          {0x80000000, 1, "blt", true},
        {0x80000000, 1, "bl", false}, {5, 0xFFFFFFFF, "bl", true},  {5, 0xFFFFFFFF, "bgt", true},
        {7, 7, "bnh", true},          {7, 7, "bh", false},          {8, 7, "bh", true},
        {7, 7, "ble", true},          {7, 7, "bge", true},          {6, 7, "bge", false},
        {7, 7, "bnl", true},          {0xFFFFFFFF, 0, "bnl", true}, {0xFFFFFFFF, 0, "bgt", false},
    };
    for (const Case& c : cases) {
        v810::Assembled program = load_program(
            "start: li " + std::to_string(c.reg2) + ", r6\n li " + std::to_string(c.reg1) +
            ", r5\n cmp r5, r6\n " + c.branch + " yes\nend: br end\nyes: br yes\n");
        // Two instructions for each li, then cmp and the branch, make six. The run stops with pc
        // on "yes" or on "end".
        cpu_run(6, 1);
        EXPECT_EQ(machine.cpu.pc == program.label("yes"), c.taken)
            << c.reg2 << " cmp " << c.reg1 << " " << c.branch;
    }
}

// ---- System instructions ----------------------------------------------------------------------

TEST(Instructions, SystemRegisters) {
    // The first three reads come before any write and show the starting values of ecr, pir and
    // tkcw. The rest write a value and read it back, using sr31 to show that a register number
    // without a name still stores.
    v810::Assembled program = load_program(R"(
start:  stsr ecr, r1
        stsr pir, r2
        stsr tkcw, r3
        li 0xDEADBEEF, r4
        ldsr r4, sr31
        stsr sr31, r5
        li 0x000FD000, r6      ; NP, EP, ID and the level field, all stored as given
        ldsr r6, psw
        stsr psw, r7
        ldsr r4, pir
        stsr pir, r8
end:    br end
)");
    run_to_end(program);
    EXPECT_EQ(machine.cpu.r[1], 0x0000FFF0u);
    EXPECT_EQ(machine.cpu.r[2], 0x00008300u);
    EXPECT_EQ(machine.cpu.r[3], 0x000000E0u);
    EXPECT_EQ(machine.cpu.r[5], 0xDEADBEEFu);
    EXPECT_EQ(machine.cpu.r[7], 0x000FD000u);
    // pir takes a written value like any other register here, although it started as 0x8300.
    EXPECT_EQ(machine.cpu.r[8], 0xDEADBEEFu);
}

TEST(Instructions, EnableAndDisableTouchOnlyTheDisableBit) {
    v810::Assembled program =
        load_program("start: di\n stsr psw, r1\n ei\n stsr psw, r2\nend: br end\n");
    // The flags, both exception bits and part of the level field start set and the disable bit,
    // 0x1000, starts clear. di must turn 0x0003C00F into 0x0003D00F, and ei must turn it back.
    machine.cpu.sysreg[SR_PSW] = 0x0003C00F;
    run_to_end(program);
    EXPECT_EQ(machine.cpu.r[1], 0x0003D00Fu);
    EXPECT_EQ(machine.cpu.r[2], 0x0003C00Fu);
}

TEST(Instructions, ReturnFromInterrupt) {
    struct Case {
        uint32_t psw;
        uint32_t expected_pc, expected_psw;
    };
    // The PSW value selects the source: with bit 0x8000 set reti takes FEPC and FEPSW, otherwise
    // EIPC and EIPSW. Both pairs are filled with different values below, so using the wrong one
    // shows in pc and in PSW.
    const Case cases[] = {
        {0x00008000, 0x07000300, 0x11111111}, // NP: the fatal-exception pair
        {0x00004000, 0x07000200, 0x00000004},
    };
    for (const Case& c : cases) {
        load_program("start: reti\n");
        machine.cpu.sysreg[SR_PSW] = c.psw;
        machine.cpu.sysreg[SR_EIPC] = 0x07000200;
        machine.cpu.sysreg[SR_EIPSW] = 0x00000004;
        machine.cpu.sysreg[SR_FEPC] = 0x07000300;
        machine.cpu.sysreg[SR_FEPSW] = 0x11111111;
        cpu_run(1, 1);
        EXPECT_EQ(machine.cpu.pc, c.expected_pc);
        // The saved word replaces PSW as a whole, so the bits that selected the pair are gone
        // afterwards.
        EXPECT_EQ(psw(), c.expected_psw);
    }
}

TEST(Instructions, TrapHaltAndInvalidOpcodesOnlyLog) {
    struct Case {
        const char* source;
        // Size in bytes that pc must move on, so the next instruction is still found: 2 for the
        // short formats, 4 for caxi with its second halfword.
        uint32_t advance;
        // The complete text expected in the log; an empty string means the instruction passes
        // silently.
        const char* line;
    };
    // The opcode is the top six bits of the halfword: 0x6C22 >> 10 is 0x1B. The log shows the
    // bytes in memory order, low byte first, and pads a single digit with a space.
    const Case cases[] = {
        {"trap 5", 2, "\nUnhandled opcode! trap"},
        {"halt", 2, "\nUnhandled opcode! halt"},
        {".hword 0x6C22", 2, "\n07000000\t\t22 6c  ;Invalid Opcode"}, // 0x1B
        {".hword 0xC81F", 2, "\n07000000\t\t1f c8  ;Invalid Opcode"}, // 0x32 muli
        {".hword 0xD801", 2, "\n07000000\t\t 1 d8  ;Invalid Opcode"}, // 0x36 maci
        {"setf 3, r6", 2, ""},
        {".hword 0xE8C1, 0x1234", 4, ""}, // caxi
    };
    for (const Case& c : cases) {
        load_program(std::string("start: ") + c.source + "\n");
        // Every register gets its own value, so any stray write can be traced to its number. r0 is
        // filled too but left out of the check below, because it is cleared when the instruction
        // starts.
        for (int r = 0; r < 32; r++)
            machine.cpu.r[r] = 0x100 + r;
        machine.cpu.sysreg[SR_PSW] = 0x5;
        capture_log(6);
        cpu_run(1, 1);
        EXPECT_EQ(log_text(), c.line) << c.source;
        EXPECT_EQ(machine.cpu.pc, 0x07000000 + c.advance) << c.source;
        EXPECT_EQ(psw(), 0x5u) << c.source;
        for (int r = 1; r < 32; r++)
            EXPECT_EQ(machine.cpu.r[r], 0x100u + r) << c.source << " r" << r;
    }
}

TEST(Instructions, MuliChangesNothingWhateverCameBefore) {
    // 0xC8C6 is opcode 0x32 with r6 in both register fields, so carrying it out would alter r6.
    // The add before it leaves 0x80000000 with S and OV set, and all of that must still stand
    // afterwards.
    load_program("start: li 0x7FFFFFFF, r6\n add 1, r6\n .hword 0xC8C6\n");
    cpu_run(4, 1);
    // li is 8 bytes, add 2 and the muli halfword 2, which makes 0x0C.
    EXPECT_EQ(machine.cpu.pc, 0x0700000Cu);
    EXPECT_EQ(machine.cpu.r[6], 0x80000000u);
    EXPECT_EQ(psw() & FLAGS, PSW_S | PSW_OV);
}

TEST(Instructions, GroupsAdvanceAndReport) {
    // Covers the bit-string and floating-point groups, where the sub-operation is a field inside
    // the instruction. Only the length is checked for the last three: 2 + 2 + 2 + 4 bytes end at
    // 0x0700000A.
    load_program("start: movbsu\n bstr 5\n bstr 16\n fpp 1, r1, r2\n");
    capture_log(6);
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.pc, 0x07000002u);
    // rfind with position 0 matches only at the start, so this tests the beginning of the log and
    // leaves the rest of the line open.
    EXPECT_EQ(log_text().rfind("\nBitStr", 0), 0u);
    cpu_run(3, 1);
    EXPECT_EQ(machine.cpu.pc, 0x0700000Au);
}

// ---- r0 -----------------------------------------------------------------------------------------

TEST(Instructions, RegisterZeroIsClearedBeforeEachInstruction) {
    // A write to r0 is not blocked; it is wiped when the next instruction begins. That is enough
    // for mov r0, r6 to read 0, but code that looks at r0 between two cpu_run calls can see the
    // leftover value.
    load_program("start: movea 0x1234, r0, r0\n mov r0, r6\n");
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.r[0], 0x1234u); // survives until the next instruction starts
    cpu_run(1, 1);
    EXPECT_EQ(machine.cpu.r[6], 0u);
    EXPECT_EQ(machine.cpu.r[0], 0u);
}

} // namespace
