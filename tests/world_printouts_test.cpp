// The world list, the affine world printout and the word dump, compared with their text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bus/vip_regs.h"
#include "debug/world_printouts.h"
#include "frame/log.h"
#include "tests/support/test_machine.h"
#include "tests/support/vram_builder.h"
#include "machine/machine.h"

namespace {

using namespace testing_support;

class WorldPrintouts : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_machine(std::vector<uint8_t>(0x1000));
        // The printouts are written whatever the threshold; the bus's own lines are not.
        capture_log(10);
    }
};

// The six lines of a world whose entry holds only zeros: W and H decode to one.
std::string empty_world(int n) {
    return "\nWorld Buff " + std::to_string(n) +
           "\n Lon: 0 Ron: 0 BGM: 0 SCX: 0 SCY: 0 OVER: 0 End: 0 BGMBase 0"
           "\n GX: 0 GP: 0 GY: 0\n MX: 0 MP: 0 MY: 0\n W: 1 H: 1 "
           "\n PARAM_BASE: 0 OVERPLANE_CHARACTER: 0 ";
}

TEST_F(WorldPrintouts, WorldListShowsEveryWorldThenTheRegisters) {
    World w;
    w.lon = 1;
    w.ron = 0;
    w.bgm = OBJECTS;
    w.scx = 2;
    w.scy = 1;
    w.base = 13;
    w.gx = -16;
    w.gp = 3;
    w.gy = 200;
    w.mx = -1;
    w.mp = -32768;
    w.my = 32767;
    w.raw_w = 0xFFFF; // decoded 0
    w.raw_h = 383;
    w.param = 0xFFFF;
    put_world(5, w);
    poke(0x3D800 + 32 * 5, static_cast<uint16_t>(peek(0x3D800 + 32 * 5) | 0x00C0)); // OVER, End
    poke(0x3D800 + 32 * 5 + 20, 7);                                                 // overplane
    machine.vip_regs.BRTA = 0x20;
    machine.vip_regs.BRTB = 0x1234;
    machine.vip_regs.BRTC = 0xFFFF;
    machine.vip_regs.GPLT[0] = 0xE4;
    machine.vip_regs.GPLT[3] = 0x0F;
    machine.vip_regs.JPLT[1] = 0x6C;
    machine.vip_regs.BKCOL = 3;

    print_world_list();

    std::string expected;
    for (int n = 0; n < 32; n++) {
        if (n != 5) {
            expected += empty_world(n);
            continue;
        }
        expected += "\nWorld Buff 5"
                    "\n Lon: 1 Ron: 0 BGM: 3 SCX: 2 SCY: 1 OVER: 1 End: 1 BGMBase 13"
                    "\n GX: -16 GP: 3 GY: 200\n MX: -1 MP: -32768 MY: 32767\n W: 0 H: 384 "
                    "\n PARAM_BASE: 65535 OVERPLANE_CHARACTER: 7 ";
    }
    expected += "\nBRTA 20\nBRTB 1234\nBRTC ffff\nGPLT[0] e4\nGPLT[1] 00\nGPLT[2] 00"
                "\nGPLT[3] 0f\nJPLT[0] 00\nJPLT[1] 6c\nJPLT[2] 00\nJPLT[3] 00\nBKCOL 03";
    EXPECT_EQ(log_text(), expected);
}

TEST_F(WorldPrintouts, AffineWorldsWithTheirParameterAndOverplaneTables) {
    // No affine world: nothing at all.
    print_affine_worlds();
    EXPECT_EQ(log_text(), "");

    // World 2: two lines at PARAM_BASE 0x10 (0x20020), an overplane table at 0x40 (0x20080).
    World a;
    a.bgm = AFFINE;
    a.h = 2;
    a.param = 0x10;
    put_world(2, a);
    poke(0x3D800 + 32 * 2 + 20, 0x40);
    const int first[8] = {-8, 1, 12, -1, 0x7FFF, -32768, 100, -100};
    for (int k = 0; k < 8; k++)
        put_param(0x10, 16, 0, k, first[k]);
    put_param(0x10, 16, 1, 0, 0xFFF8);
    put_param(0x40, 16, 0, 7, 5);
    // World 9: H stored 0xFFFF (no lines), an overplane of 1 (not printed).
    World b;
    b.bgm = AFFINE;
    b.raw_h = 0xFFFF;
    b.param = 2;
    put_world(9, b);
    poke(0x3D800 + 32 * 9 + 20, 1);
    // Other kinds of world are left out.
    World c;
    c.bgm = HBIAS;
    put_world(10, c);

    print_affine_worlds();
    const std::string expected = "\n\n//-------------------------------------"
                                 "\nWorld Buff 2"
                                 "\n Lon: 1 Ron: 1 BGM: 2 SCX: 0 SCY: 0 OVER: 0 End: 0 BGMBase 0"
                                 "\n GX: 0 GP: 0 GY: 0\n MX: 0 MP: 0 MY: 0\n W: 8 H: 2 "
                                 "\n PARAM_BASE: 16 OVERPLANE_CHARACTER: 64 "
                                 "\n\n PARAM_Offset: 131104 "
                                 "\n00020020  -008 0001 0012 -001  32767 -32768 0100 -100"
                                 "\n00020030  -008 0000 0000 0000  0000 0000 0000 0000"
                                 "\n\n OVERPLANE_Offset: 131200 "
                                 "\n00020080  0000 0000 0000 0000  0000 0000 0000 0005"
                                 "\n00020090  0000 0000 0000 0000  0000 0000 0000 0000"
                                 "\n\n//-------------------------------------"
                                 "\nWorld Buff 9"
                                 "\n Lon: 1 Ron: 1 BGM: 2 SCX: 0 SCY: 0 OVER: 0 End: 0 BGMBase 0"
                                 "\n GX: 0 GP: 0 GY: 0\n MX: 0 MP: 0 MY: 0\n W: 8 H: 0 "
                                 "\n PARAM_BASE: 2 OVERPLANE_CHARACTER: 1 "
                                 "\n\n PARAM_Offset: 131076 ";
    EXPECT_EQ(log_text(), expected);
}

TEST_F(WorldPrintouts, WordDumpReadsThroughTheBusPastVideoMemory) {
    // The last line of video memory, then the VIP registers as the bus answers: INTENB holds a
    // value, INTCLR reads 0 and offsets with no register read 0xFFFF.
    poke(0x3FFF0, 0x8000);
    poke(0x3FFFE, 0x1234);
    machine.vip_regs.INTENB = 0xE01F;
    log_dump_words(0x3FFF0, 1);
    log_dump_words(0x5F800, 1);
    EXPECT_EQ(log_text(), "\n0003fff0  -32768 0000 0000 0000  0000 0000 0000 4660"
                          "\n0005f800  0000 -8161 0000 -001  -001 -001 -001 -001");
}

} // namespace
