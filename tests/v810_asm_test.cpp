// The program builder must produce the encodings the unassembler's worked lines show.
#include <gtest/gtest.h>

#include "tools/v810_asm.h"

namespace {

struct Encoding {
    const char* source;
    std::vector<uint8_t> bytes;
};

TEST(V810Assembler, EncodesEachFormat) {
    // Halfwords are stored low byte first: bne .-8 is 0x95F8, whose low nine bits, 0x1F8, are -8.
    const Encoding cases[] = {
        {"mov r5, r6", {0xc5, 0x00}},
        {"jmp [r31]", {0x1f, 0x18}},
        {"mov -1, r10", {0x5f, 0x41}},
        {"ldsr r3, sr5", {0x65, 0x70}},
        {"bne .-8", {0xf8, 0x95}},
        {"jal .+4660", {0x00, 0xac, 0x34, 0x12}},
        {"movhi 0x700, r0, r1", {0x20, 0xbc, 0x00, 0x07}},
        {"ld.w -4[r3], r4", {0x83, 0xcc, 0xfc, 0xff}},
        {"st.h r7, 16[r2]", {0xe2, 0xd4, 0x10, 0x00}},
        {"movbsu", {0x0b, 0x7c}},
        {"addf.s r6, r7", {0xe6, 0xf8, 0x00, 0x10}},
        {".hword 0x6c22", {0x22, 0x6c}},
        {"nop", {0x00, 0x9a}},
    };
    for (const Encoding& c : cases) {
        v810::Assembled a = v810::assemble(c.source, 16);
        ASSERT_TRUE(a.ok()) << c.source << ": " << a.error;
        // Just the leading bytes are compared; the rest of the 16-byte image is not checked.
        std::vector<uint8_t> got(a.image.begin(), a.image.begin() + c.bytes.size());
        EXPECT_EQ(got, c.bytes) << c.source;
    }
}

TEST(V810Assembler, LabelsOrgAndLoadImmediate) {
    v810::Assembled a = v810::assemble(R"(
        .org 0xFFFFFFF0          ; the reset address lands in the last 16 bytes
reset:  jr start
        .org 0x07000000
start:  li 0x0500FFFF, r5        ; movhi 0x0501, r0, r5 / movea 0xffff, r5, r5
back:   br back
)",
                                       0x1000);
    ASSERT_TRUE(a.ok()) << a.error;
    // In a 0x1000-byte image the low twelve bits of the .org address count, so 0xFFFFFFF0 lands at
    // offset 0xFF0.
    EXPECT_EQ(a.label("reset"), 0x07000FF0u);
    EXPECT_EQ(a.label("back"), 0x07000008u);
    // movea sign-extends 0xffff to -1, so the upper half must be one higher: 0x05010000 - 1 =
    // 0x0500FFFF.
    const std::vector<uint8_t> li = {0xa0, 0xbc, 0x01, 0x05, 0xa5, 0xa0, 0xff, 0xff};
    EXPECT_EQ(std::vector<uint8_t>(a.image.begin(), a.image.begin() + 8), li);
    // jr from 0x07000FF0 back to 0x07000000: displacement -0xFF0.
    uint32_t disp = (0u - 0xFF0u) & 0x3FFFFFF;
    // The masked displacement is 0x3FFF010, so the bytes are 0xFF and 0xA8 | 3 = 0xAB.
    EXPECT_EQ(a.image[0xFF0], (disp >> 16) & 0xFF);
    EXPECT_EQ(a.image[0xFF1], 0xA8 | ((disp >> 24) & 3));
}

TEST(V810Assembler, ReportsErrorsWithTheLine) {
    EXPECT_EQ(v810::assemble("mov r1, r2\nfrob r1").error.rfind("line 2:", 0), 0u);
    EXPECT_FALSE(v810::assemble("br nowhere").ok());
    EXPECT_FALSE(v810::assemble("add r1").ok());
}

} // namespace
