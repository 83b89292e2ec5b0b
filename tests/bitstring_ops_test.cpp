// The bit-string group run as V810 programs on the real execution loop: recognised, reported,
// never carried out.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::capture_log;
using testing_support::load_program;
using testing_support::log_text;

// Both the copy taken by snapshot() and the later memcmp span this many bytes, so the two must
// keep the same size.
constexpr uint32_t WORK_RAM_SIZE = 0x10000;

// Registers r26-r30 as the moves read them, plus a word of work RAM where a move would write.
const char* const setup = "start:\n"
                          "    li 0x0000800F, r8\n" // every flag set, so a change would show
                          "    ldsr r8, psw\n"
                          "    li 0xA5A5A5A5, r9\n"
                          "    li 0x05000100, r10\n"
                          "    st.w r9, 0[r10]\n"
                          "    li %s, r30\n"
                          "    li %s, r26\n"
                          "    li %s, r29\n"
                          "    li %s, r27\n"
                          "    li %s, r28\n"
                          "    %s\n"
                          "end:\n";
// Comes to 18: each li counts as two instructions, even for a small value such as 7, while ldsr
// and st.w count as one each. A line added to the set-up must be counted here, or the run stops at
// the wrong instruction.
constexpr int SETUP_INSTRUCTIONS = 2 + 1 + 2 + 2 + 1 + 5 * 2;

// Kept as text because the values are pasted into the assembly source; the fields stand in the
// order of the %s marks in the set-up.
struct Registers {
    const char *r30, *r26, *r29, *r27, *r28;
};

struct Snapshot {
    CpuState cpu;
    std::vector<uint8_t> work_ram;
};

// Copies the state by value, so running on does not alter it. Without a work RAM buffer the copy
// stays empty, and expect_nothing_changed stops before comparing it.
Snapshot snapshot() {
    Snapshot s{machine.cpu, {}};
    if (vb_ram.buffer != nullptr) s.work_ram.assign(vb_ram.buffer, vb_ram.buffer + WORK_RAM_SIZE);
    return s;
}

// Runs the set-up, then the instruction under test with the log captured at level 6. Returns
// the log text; `before` receives the machine as the instruction found it.
std::string run_bitstring(const std::string& instruction, const Registers& regs, Snapshot* before,
                          uint32_t* end) {
    char source[1024];
    snprintf(source, sizeof source, setup, regs.r30, regs.r26, regs.r29, regs.r27, regs.r28,
             instruction.c_str());
    v810::Assembled program = load_program(source);
    *end = program.label("end");
    // Stops just before the instruction under test. The capture begins only after this, so the
    // text returned belongs to that single instruction.
    cpu_run(SETUP_INSTRUCTIONS, 1);
    *before = snapshot();
    capture_log(6);
    cpu_run(1, 1);
    return log_text();
}

// Addresses and offsets have their low two bits set to make the masking visible: 0x05000003 is
// logged as 5000000, 0x1F as 001c and 7 as 0004. The destination, masked to 0x05000100, is the
// word the set-up marked.
const Registers plain = {"0x05000003", "0x1F", "0x05000102", "7", "0x20"};

// Nothing but pc may differ from the machine the instruction found.
void expect_nothing_changed(const Snapshot& before, uint32_t end) {
    EXPECT_EQ(machine.cpu.pc, end);
    // The instruction is one halfword long, so pc moves by 2 even though nothing is carried out.
    EXPECT_EQ(machine.cpu.pc, before.cpu.pc + 2);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(machine.cpu.r[i], before.cpu.r[i]) << "r" << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(machine.cpu.sysreg[i], before.cpu.sysreg[i]) << "sr" << i;
    // Ends this helper before memcmp could read through a null buffer.
    ASSERT_NE(vb_ram.buffer, nullptr);
    EXPECT_EQ(memcmp(vb_ram.buffer, before.work_ram.data(), WORK_RAM_SIZE), 0);
    // Comparing before with after would also pass if the set-up's store had never run; this shows
    // the marker was really there.
    EXPECT_EQ(mem_read_word(0x05000100), 0xA5A5A5A5u);
}

TEST(BitStringGroup, MovbsuLogsItsOperandsAndChangesNothing) {
    Snapshot before;
    uint32_t end;
    // Written as a raw halfword, so this case does not depend on the assembler's mnemonic: the low
    // five bits of 0x7C0B are 11, the sub-operation logged as movbsu.
    std::string log = run_bitstring(".hword 0x7C0B", plain, &before, &end);
    EXPECT_EQ(log, "\nBitStr"
                   "\nMove BITSTR, sAddr: 5000000, sOff: 001c, dAddr: 5000100, dOff: 0004, "
                   "Count: 0020"
                   "\nUnhandled opcode! movbsu");
    expect_nothing_changed(before, end);
}

TEST(BitStringGroup, MovbsuOperandLineIsMaskedButNotTruncated) {
    struct Case {
        Registers regs;
        // The first row masks 0xFFFFFFFF to fffffffc as an address and to 001c as an offset. Four
        // digits are a minimum width, not a limit: 2 becomes 0000, while 0x10004 keeps its five
        // digits.
        const char* line;
    } const cases[] = {
        {{"0xFFFFFFFF", "0xFFFFFFFF", "0x00000002", "0x3", "0x12345678"},
         "\nMove BITSTR, sAddr: fffffffc, sOff: 001c, dAddr: 0000, dOff: 0000, Count: 12345678"},
        {{"0x7", "0x4", "0x10004", "0x18", "0x0"},
         "\nMove BITSTR, sAddr: 0004, sOff: 0004, dAddr: 10004, dOff: 0018, Count: 0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Snapshot before;
        uint32_t end;
        std::string log = run_bitstring("movbsu", c.regs, &before, &end);
        EXPECT_EQ(log, std::string("\nBitStr") + c.line + "\nUnhandled opcode! movbsu");
        expect_nothing_changed(before, end);
    }
}

// Sub-operations 4 to 7 log the group's heading alone. The rows with r12 and r31 show that the
// register operand does not change what is logged.
TEST(BitStringGroup, EachSubOperationWritesItsLineOrNone) {
    struct Case {
        const char* instruction;
        const char* line; // after "\nBitStr"
    } const cases[] = {
        {"sch0bsu", "\nUnhandled opcode! sch0bsu"},
        {"sch0bsd", "\nUnhandled opcode! sch0bsd"},
        {"sch1bsu", "\nUnhandled opcode! sch1bsu"},
        {"sch1bsd", "\nUnhandled opcode! sch1bsd"},
        {"bstr 4", ""},
        {"bstr 5", ""},
        {"bstr 6", ""},
        {"bstr 7, r12", ""},
        {"orbsu", "\nUnhandled opcode! orbsu"},
        {"andbsu", "\nUnhandled opcode! andbsu"},
        {"xorbsu", "\nUnhandled opcode! xorbsu"},
        {"ornbsu", "\nUnhandled opcode! ornbsu"},
        {"andnbsu", "\nUnhandled opcode! andnbsu"},
        {"xornbsu", "\nUnhandled opcode! xornbsu"},
        {"notbsu", "\nUnhandled opcode! notbsu"},
        {"bstr 0, r31", "\nUnhandled opcode! sch0bsu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        Snapshot before;
        uint32_t end;
        std::string log = run_bitstring(c.instruction, plain, &before, &end);
        EXPECT_EQ(log, std::string("\nBitStr") + c.line);
        expect_nothing_changed(before, end);
    }
}

TEST(BitStringGroup, SubOperationsAbove15LogAnErrorWithTheNextAddress) {
    // The first two values past 15 and the largest that five bits hold.
    for (uint32_t subop : {16u, 17u, 31u}) {
        SCOPED_TRACE(subop);
        Snapshot before;
        uint32_t end;
        std::string log = run_bitstring("bstr " + std::to_string(subop), plain, &before, &end);
        char expected[64];
        // The address is that of the following instruction, and the sub-operation is in hex: 17
        // appears as 0011, 31 as 001f.
        snprintf(expected, sizeof expected, "\nBitStr\n%08x\tBSR Error: %04x", end, subop);
        EXPECT_EQ(log, expected);
        expect_nothing_changed(before, end);
    }
}

TEST(BitStringGroup, InstructionIsSilentAboveLevel6) {
    load_program(std::string("start:\n    movbsu\n    bstr 16\nend:\n"));
    capture_log(7);
    cpu_run(2, 1);
    EXPECT_EQ(log_text(), "");
    // Two instructions of 2 bytes each: pc shows that both ran, so the empty log comes from the
    // level and not from a program that never started.
    EXPECT_EQ(machine.cpu.pc, v810::IMAGE_START + 4);
}

} // namespace
