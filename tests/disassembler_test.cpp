// The unassembler's lines, byte for byte, on programs built with the assembler, and the dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "cpu/opcode_map.h"
#include "debug/disassembler.h"
#include "frame/log.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::load_program;

// Lists count instructions from address into a memory stream.
std::string listing(uint32_t address, int32_t count, uint32_t* next = nullptr) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    uint32_t after = disassemble(address, count, stream);
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    if (next) *next = after;
    return text;
}

struct LineCase {
    const char* source;
    const char* line; // the listing of the one instruction at 07000000
    uint32_t length;
};

TEST(Disassembler, EachFormatPrintsItsLine) {
    const LineCase cases[] = {
        // The worked lines.
        {"mov r5, r6", "\n07000000\tmov  \t\t$5, $6", 2},
        {"jmp [r31]", "\n07000000\tjmp  \t\t[$31]", 2},
        {"mov -1, r10", "\n07000000\tmov  \t\t-1, $10", 2},
        {"ldsr r3, sr5", "\n07000000\tldsr \t\t $3, $s5", 2},
        {"bne .-8", "\n07000000\tbne  \t\t-8", 2},
        {"jal .+4660", "\n07000000\tjal  \t\t4660", 4},
        {"movhi 0x700, r0, r1", "\n07000000\tmovhi\t\t700, $0, $1", 4},
        {"ld.w -4[r3], r4", "\n07000000\tld.w \t\t-4[$3], $4", 4},
        {"st.h r7, 16[r2]", "\n07000000\tst.h \t\t$7, 16[$2]", 4},
        {"movbsu", "\n07000000\tMOVBSU , $0", 2},
        {"addf.s r6, r7", "\n07000000\taddf.s   $7, $6", 4},
        {".hword 0x6c22", "\n07000000\t\t22 6c  ;Invalid Opcode", 2},
        // System registers are shown unsigned; the other 5-bit fields sign-extended.
        {"stsr psw, r9", "\n07000000\tstsr \t\t $s5, $9", 2},
        {"ldsr r3, sr31", "\n07000000\tldsr \t\t $3, $s31", 2},
        {"stsr sr16, r1", "\n07000000\tstsr \t\t $s16, $1", 2},
        {"setf 15, r3", "\n07000000\tsetf \t\t15, $3", 2},
        {"trap 31", "\n07000000\ttrap \t\t-1, $0", 2},
        {"ei", "\n07000000\tEI   \t\t0, $0", 2},
        {"di", "\n07000000\tDI   \t\t0, $0", 2},
        {"shl 31, r2", "\n07000000\tshl  \t\t-1, $2", 2},
        {"sar 16, r1", "\n07000000\tsar  \t\t-16, $1", 2},
        {"cmp 15, r31", "\n07000000\tcmp  \t\t15, $31", 2},
        // No operands: the padding blank ends the line.
        {"reti", "\n07000000\treti ", 2},
        {"halt", "\n07000000\thalt ", 2},
        // Branch and jump displacements are signed decimal, never targets.
        {"br .+254", "\n07000000\tbr   \t\t254", 2},
        {"bgt .-256", "\n07000000\tbgt  \t\t-256", 2},
        {"nop", "\n07000000\tnop  \t\t0", 2},
        // 16-bit immediates are unsigned hexadecimal; displacements signed decimal.
        {"movea 0xffff, r0, r5", "\n07000000\tmovea\t\tffff, $0, $5", 4},
        {"ori 0x1234, r2, r3", "\n07000000\tori  \t\t1234, $2, $3", 4},
        {"ld.b 32767[r1], r2", "\n07000000\tld.b \t\t32767[$1], $2", 4},
        {"in.h -32768[r0], r3", "\n07000000\tin.h \t\t-32768[$0], $3", 4},
        {"caxi 4[r1], r2", "\n07000000\tcaxi \t\t4[$1], $2", 4},
        {"out.w r5, 0[r6]", "\n07000000\tout.w\t\t$5, 0[$6]", 4},
        // The 4-byte groups that this machine does not have advance by 2 only.
        {".hword 0xc800, 0x1234", "\n07000000\t\t 0 c8  ;Invalid Opcode", 2},
        {".hword 0xd8e1, 0x1234", "\n07000000\t\te1 d8  ;Invalid Opcode", 2},
        // Sub-operation names, and the groups' fallbacks for codes beyond the tables.
        {"bstr 4", "\n07000000\tBError4, $0", 2},
        {"bstr 15", "\n07000000\tNOTBSU , $0", 2},
        {"bstr 16", "\n07000000\tBError", 2},
        {"fpp 8, r1, r2", "\n07000000\tFError8  $2, $1", 4},
        {"trnc.sw r1, r2", "\n07000000\ttrnc.sw  $2, $1", 4},
        {"cmpf.s r31, r0", "\n07000000\tcmpf.s   $0, $31", 4},
        {"fpp 16, r1, r2", "\n07000000\tFError", 4},
        {"fpp 63, r1, r2", "\n07000000\tFError", 4},
    };
    for (const LineCase& c : cases) {
        load_program(c.source);
        uint32_t next = 0;
        EXPECT_EQ(listing(0x07000000, 1, &next), c.line) << c.source;
        EXPECT_EQ(next, 0x07000000 + c.length) << c.source;
    }
}

// The unassembler and the interpreter read one opcode map. Every row's length, as the
// hardware defines it, is what a listing steps over and what the interpreter advances by; the
// listing shows the row's mnemonic (the groups and the invalid rows print none of their own).
TEST(Disassembler, ListingAndInterpreterStepAlike) {
    // One character per row: 0x00-0x27, 0x28-0x2F, 0x30-0x3F (muli and maci are two bytes),
    // 0x40-0x4F.
    const std::string lengths =
        std::string(40, '2') + std::string(8, '4') + "4424442444444444" + std::string(16, '2');
    ASSERT_EQ(lengths.size(), 80u);
    for (uint32_t index = 0; index < 80; ++index) {
        if (index >= 0x20 && index < 0x28) continue; // never selected: those bytes are branches
        SCOPED_TRACE(index);
        const uint32_t b1 = index < 64 ? index << 2 : 0x80 | ((index - 64) << 1);
        const uint32_t length = static_cast<uint32_t>(lengths[index] - '0');
        load_program("start: .hword " + std::to_string(b1 << 8) + ", 0\n");
        uint32_t next = 0;
        const std::string text = listing(0x07000000, 1, &next);
        EXPECT_EQ(next - 0x07000000, length) << text;
        const OpcodeEntry& entry = opcode_map[index];
        if (entry.format != FMT_BITSTR && entry.format != FMT_EXT && entry.format != FMT_INVALID)
            EXPECT_EQ(text.rfind("\n07000000\t" + std::string(entry.mnemonic), 0), 0u) << text;
        else
            EXPECT_EQ(text.find(entry.mnemonic), std::string::npos) << text;
        // The jumps and the branches (all but nop, whose condition never holds) leave the
        // straight line; everything else goes on right after itself.
        const bool jumps = index == 0x06 || index == 0x19 || index == 0x2A || index == 0x2B ||
                           (index >= 0x40 && index != 0x4D);
        if (jumps) continue;
        machine.cpu.sysreg[SR_PSW] = 0;
        EXPECT_EQ(cpu_run(1, 1), CPU_COUNT_DONE);
        EXPECT_EQ(machine.cpu.pc - 0x07000000, length) << text;
    }
}

TEST(Disassembler, NegativeJumpDisplacement) {
    load_program(".org 0x07000800\n jr 0x07000000\n jal 0x07000806");
    EXPECT_EQ(listing(0x07000800, 2), "\n07000800\tjr   \t\t-2048\n07000804\tjal  \t\t2");
}

TEST(Disassembler, CountZeroOrNegativeListsNothing) {
    load_program("mov r5, r6");
    uint32_t next = 0;
    EXPECT_EQ(listing(0x07000000, 0, &next), "");
    EXPECT_EQ(next, 0x07000000u);
    EXPECT_EQ(listing(0x07000010, -3, &next), "");
    EXPECT_EQ(next, 0x07000010u);
}

TEST(Disassembler, MixedLengthsAdvanceByEachInstruction) {
    load_program(R"(
        movhi 0x700, r0, r1     ; 4
        mov r5, r6              ; 2
        movbsu                  ; 2
        addf.s r6, r7           ; 4
        .hword 0xc800           ; 2 (muli)
        fpp 16, r1, r2          ; 4
        bstr 20                 ; 2
        reti                    ; 2
        ld.w -4[r3], r4         ; 4
    )");
    uint32_t next = 0;
    EXPECT_EQ(listing(0x07000000, 9, &next), "\n07000000\tmovhi\t\t700, $0, $1"
                                             "\n07000004\tmov  \t\t$5, $6"
                                             "\n07000006\tMOVBSU , $0"
                                             "\n07000008\taddf.s   $7, $6"
                                             "\n0700000c\t\t 0 c8  ;Invalid Opcode"
                                             "\n0700000e\tFError"
                                             "\n07000012\tBError"
                                             "\n07000014\treti "
                                             "\n07000016\tld.w \t\t-4[$3], $4");
    EXPECT_EQ(next, 0x0700001Au);
    // Sixteen lines over the same mix (the tail is zero halfwords: "mov $0, $0", 2 bytes each).
    listing(0x07000000, 16, &next);
    EXPECT_EQ(next, 0x0700001Au + 7 * 2);
}

TEST(Disassembler, ReadsThroughTheBus) {
    load_program(".org 0xFFFFFFF0\nreset: jr 0x07000000", 0x1000);
    // Work RAM holds whatever was stored there; the listing shows the address as given.
    mem_write_hword(0x05000010, 0x00c5);
    EXPECT_EQ(listing(0x05000010, 1), "\n05000010\tmov  \t\t$5, $6");
    // The reset address reaches the image's last 16 bytes through the image mirror.
    EXPECT_EQ(listing(0xFFFFFFF0, 1), "\nfffffff0\tjr   \t\t-4080");
}

// Captures what a dump writes to standard output.
template <typename F> std::string stdout_of(F f) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(Dumps, RegistersInEightLinesThenPsw) {
    load_program("mov r5, r6");
    for (int n = 0; n < 32; ++n)
        machine.cpu.r[n] = 0x11111111u * static_cast<uint32_t>(n % 16);
    machine.cpu.r[31] = 0xDEADBEEF;
    machine.cpu.sysreg[SR_PSW] = 0x00008003;
    std::string expected = "\n$00 00000000, $01 11111111, $02 22222222, $03 33333333"
                           "\n$04 44444444, $05 55555555, $06 66666666, $07 77777777"
                           "\n$08 88888888, $09 99999999, $10 aaaaaaaa, $11 bbbbbbbb"
                           "\n$12 cccccccc, $13 dddddddd, $14 eeeeeeee, $15 ffffffff"
                           "\n$16 00000000, $17 11111111, $18 22222222, $19 33333333"
                           "\n$20 44444444, $21 55555555, $22 66666666, $23 77777777"
                           "\n$24 88888888, $25 99999999, $26 aaaaaaaa, $27 bbbbbbbb"
                           "\n$28 cccccccc, $29 dddddddd, $30 eeeeeeee, $31 deadbeef"
                           "\n$PSW 00008003";
    EXPECT_EQ(stdout_of([] { dump_registers(); }), expected);
}

TEST(Dumps, MemoryAsHalfwordsInAddressOrder) {
    load_program("mov r5, r6");
    mem_write_hword(0x05000000, 0x1234);
    mem_write_hword(0x0500000E, 0x00ab);
    mem_write_byte(0x05000012, 0x7f);
    EXPECT_EQ(stdout_of([] { dump_memory(0x05000000, 2); }),
              "\n05000000  1234 0000 0000 0000  0000 0000 0000 00ab"
              "\n05000010  0000 007f 0000 0000  0000 0000 0000 0000");
    // The image, read through the bus like everything else.
    EXPECT_EQ(stdout_of([] { dump_memory(0x07000000, 1); }),
              "\n07000000  00c5 0000 0000 0000  0000 0000 0000 0000");
    EXPECT_EQ(stdout_of([] { dump_memory(0x05000000, 0); }), "");
}

// Registers with read side effects show what a processor reading upwards would see: XPSTTS is
// read before XPCTRL turns it to 0xFFF0, and the log lists the reads in address order.
TEST(Dumps, MemoryReadsEachLineInAddressOrder) {
    load_program("mov r5, r6");
    testing_support::capture_log(0);
    const std::string first = stdout_of([] { dump_memory(0x0005F840, 1); });
    const std::string log = testing_support::log_text();
    EXPECT_EQ(first, "\n0005f840  0000 0000 0000 ffff  0000 0000 0000 0000");
    EXPECT_EQ(log, "\nRead  HWORD VIP XPSTTS [0005f840]:0000 "
                   "\nRead  HWORD VIP XPCTRL [0005f842]:0000 "
                   "\nRead  HWORD VIP VER [0005f844]:0000 "
                   "\nRead  HWORD VIP error [0005f846]:ffff "
                   "\nRead  HWORD VIP SPT0 [0005f848]:0000 "
                   "\nRead  HWORD VIP SPT1 [0005f84a]:0000 "
                   "\nRead  HWORD VIP SPT2 [0005f84c]:0000 "
                   "\nRead  HWORD VIP SPT3 [0005f84e]:0000 ");
    EXPECT_EQ(stdout_of([] { dump_memory(0x0005F840, 1); }),
              "\n0005f840  fff0 0000 0000 ffff  0000 0000 0000 0000");
    // A hardware register read shows its byte line, the wide line and the byte line again, one
    // halfword after the other.
    testing_support::capture_log(0);
    stdout_of([] { dump_memory(0x02000020, 1); });
    EXPECT_EQ(testing_support::log_text().rfind("\nRead  BYTE HREG TCR [02000020]"
                                                "\nRead  HWORD HReg [02000020]:00e4 !!!!!!"
                                                "\nRead  BYTE HREG TCR [02000020]"
                                                "\nRead  BYTE HREG TCR [02000020]"
                                                "\nRead  HWORD HReg [02000022]:00e4 !!!!!!",
                                                0),
              0u)
        << testing_support::log_text();
}

TEST(TraceRing, ListsOldestFirstAndKeepsThePosition) {
    load_program(R"(
        mov r5, r6          ; 07000000
        jmp [r31]           ; 07000002
        ldsr r3, sr5        ; 07000004
    )");
    testing_support::capture_log(10); // the ring is listed whatever the threshold
    for (uint32_t& slot : pc_ring)
        slot = 0x07000004;
    pc_ring[97] = 0x07000000; // oldest
    pc_ring[98] = 0x07000002;
    pc_ring[99] = 0x07000000;
    pc_ring[0] = 0x07000002; // newest: the stop
    pc_ring_pos = 97;
    pc_ring_dump();
    fflush(log_stream); // log_text looks at the buffer before flushing it
    EXPECT_EQ(pc_ring_pos, 97);
    std::string expected = "\n07000000\tmov  \t\t$5, $6\n07000002\tjmp  \t\t[$31]"
                           "\n07000000\tmov  \t\t$5, $6\n07000002\tjmp  \t\t[$31]";
    for (int i = 0; i < 96; ++i)
        expected += "\n07000004\tldsr \t\t $3, $s5";
    EXPECT_EQ(testing_support::log_text(), expected);
}

TEST(TraceRing, UnwrittenSlotsListAddressZero) {
    load_program("mov r5, r6");
    testing_support::capture_log(10);
    pc_ring[0] = 0x07000000;
    pc_ring_pos = 1;
    pc_ring_dump();
    fflush(log_stream);
    EXPECT_EQ(pc_ring_pos, 1);
    std::string expected;
    for (int i = 0; i < 99; ++i)
        expected += "\n00000000\tmov  \t\t$0, $0";
    expected += "\n07000000\tmov  \t\t$5, $6";
    EXPECT_EQ(testing_support::log_text(), expected);
}

} // namespace
