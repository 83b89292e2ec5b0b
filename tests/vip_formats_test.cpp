// Unpacking of world, BG cell and object entries, and where characters lie in video memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus/memory_map.h"
#include "tests/support/test_machine.h"
#include "video/renderer.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

namespace {

// The offset counts from the start of video memory, and nothing checks its range. The halfword is
// copied in host byte order straight into the buffer, so a poke makes no bus access.
void poke(uint32_t offset, uint16_t value) {
    memcpy(vram.buffer + offset, &value, sizeof value);
}

class VipFormats : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::reset_machine(std::vector<uint8_t>(0x1000)); }
};

TEST_F(VipFormats, WorldControlHalfwordFields) {
    // Most rows set a single field to show where its bits lie. 0x0200 sets only the upper bit of
    // the two-bit SCY, giving 2, and 0x0030 sets bits 4 and 5, which belong to no field here.
    // 0xFFFF then brings every field to its maximum, so a mask that is too wide or too narrow
    // shows up.
    struct Case {
        uint16_t h0;
        int lon, ron, bgm, scx, scy, over, end, base;
    } cases[] = {
        {0x8000, 1, 0, 0, 0, 0, 0, 0, 0},  {0x4000, 0, 1, 0, 0, 0, 0, 0, 0},
        {0x3000, 0, 0, 3, 0, 0, 0, 0, 0},  {0x1000, 0, 0, 1, 0, 0, 0, 0, 0},
        {0x0C00, 0, 0, 0, 3, 0, 0, 0, 0},  {0x0400, 0, 0, 0, 1, 0, 0, 0, 0},
        {0x0200, 0, 0, 0, 0, 2, 0, 0, 0},  {0x0080, 0, 0, 0, 0, 0, 1, 0, 0},
        {0x0040, 0, 0, 0, 0, 0, 0, 1, 0},  {0x0030, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x000D, 0, 0, 0, 0, 0, 0, 0, 13}, {0xFFFF, 1, 1, 3, 3, 3, 1, 1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.h0);
        // An entry takes 32 bytes, so world 9 starts 288 bytes into the table. Only its first
        // halfword is set, and only fields from that halfword are checked.
        poke(WORLD_TABLE_BASE + 32 * 9, c.h0);
        // A new zeroed table for each row keeps a value decoded for an earlier row from satisfying
        // this one.
        WorldAttributes table[WORLD_COUNT] = {};
        decode_world(9, table);
        const WorldAttributes& w = table[9];
        EXPECT_EQ(w.Lon, c.lon);
        EXPECT_EQ(w.Ron, c.ron);
        EXPECT_EQ(w.BGM, c.bgm);
        EXPECT_EQ(w.SCX, c.scx);
        EXPECT_EQ(w.SCY, c.scy);
        EXPECT_EQ(w.OVER, c.over);
        EXPECT_EQ(w.End, c.end);
        EXPECT_EQ(w.BGMBase, c.base);
    }
}

TEST_F(VipFormats, WorldPositionsAreSignedAndSizesCountFromOne) {
    // After the control halfword come GX, GP, GY, MX, MP, MY, W, H, PARAM_BASE and
    // OVERPLANE_CHARACTER; the 0xAAAA halfwords are filler. Positions are two's complement, so
    // 0xFE00 gives MY = 65024 - 65536 = -512. Sizes are stored one less than their value: 0x017F
    // is 383, so W is 384. PARAM_BASE stays unsigned, so 0xFFFF must not turn into -1.
    const uint16_t entry[16] = {0x8000, 0xFFF0, 0x8000, 0x7FFF, 0xFFFF, 0x0001, 0xFE00, 0x017F,
                                0x00DF, 0xFFFF, 0x1234, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    memcpy(vram.buffer + WORLD_TABLE_BASE + 32 * 31, entry, sizeof entry);
    WorldAttributes table[WORLD_COUNT] = {};
    decode_world(31, table);
    const WorldAttributes& w = table[31];
    EXPECT_EQ(w.GX, -16);
    EXPECT_EQ(w.GP, -32768);
    EXPECT_EQ(w.GY, 32767);
    EXPECT_EQ(w.MX, -1);
    EXPECT_EQ(w.MP, 1);
    EXPECT_EQ(w.MY, -512);
    EXPECT_EQ(w.W, 384);
    EXPECT_EQ(w.H, 224);
    EXPECT_EQ(w.PARAM_BASE, 0xFFFF);
    EXPECT_EQ(w.OVERPLANE_CHARACTER, 0x1234);

    // Stored 0xFFFF wraps to 0: such a world draws nothing.
    poke(WORLD_TABLE_BASE + 32 * 31 + 14, 0xFFFF);
    // Byte offsets 14 and 16 are halfwords 7 and 8, the stored width and height.
    poke(WORLD_TABLE_BASE + 32 * 31 + 16, 0xFFFF);
    // Decoding into the same table must replace the 384 and 224 left by the first call.
    decode_world(31, table);
    EXPECT_EQ(table[31].W, 0);
    EXPECT_EQ(table[31].H, 0);
}

TEST_F(VipFormats, WorldNumberIsTakenModulo32AndOnlyItsSlotIsWritten) {
    poke(WORLD_TABLE_BASE + 32 * 1, 0x8003);
    poke(WORLD_TABLE_BASE + 32 * 1 + 2, 77);
    WorldAttributes table[WORLD_COUNT];
    // A nonzero fill makes even a stray write of zero visible. Filling whole objects also gives
    // their padding equal bytes, which the memcmp below relies on.
    memset(table, 0x5A, sizeof table);
    WorldAttributes untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    decode_world(33, table);
    EXPECT_EQ(table[1].Lon, 1);
    EXPECT_EQ(table[1].BGMBase, 3);
    EXPECT_EQ(table[1].GX, 77);
    for (int n = 0; n < WORLD_COUNT; n++)
        if (n != 1) {
            EXPECT_EQ(memcmp(&table[n], &untouched, sizeof untouched), 0) << n;
        }
    // The wrap has to work as a mask does: -31 & 31 is 1, whereas -31 % 32 in C++ is -31 and would
    // index before the table.
    decode_world(-31, table); // also world 1
    EXPECT_EQ(table[1].GX, 77);
}

TEST_F(VipFormats, BgCellsInStorageOrder) {
    const uint32_t seg3 = BG_MAP_BASE + 3 * BG_SEGMENT_BYTES;
    poke(seg3 + 0, 0xC7FF);                  // palette 3, no flips, character 0x7FF
    poke(seg3 + 2, 0x2801);                  // hflip, bit 11 ignored, character 1
    // Cells are stored row by row, 64 to a row and two bytes each, so row 63, column 63 is cell
    // 4095, at byte 8190 of the segment.
    poke(seg3 + 2 * (64 * 63 + 63), 0x5200); // last cell: palette 1, vflip, character 0x200
    std::vector<BgCell> cells(BG_CELLS_PER_SEGMENT);
    decode_bg_segment(3, cells.data());
    EXPECT_EQ(cells[0].palette, 3);
    EXPECT_EQ(cells[0].hflip, 0);
    EXPECT_EQ(cells[0].vflip, 0);
    EXPECT_EQ(cells[0].character, 0x7FF);
    EXPECT_EQ(cells[1].palette, 0);
    EXPECT_EQ(cells[1].hflip, 1);
    EXPECT_EQ(cells[1].vflip, 0);
    EXPECT_EQ(cells[1].character, 1);
    EXPECT_EQ(cells[4095].palette, 1);
    EXPECT_EQ(cells[4095].hflip, 0);
    EXPECT_EQ(cells[4095].vflip, 1);
    EXPECT_EQ(cells[4095].character, 0x200);

    // Only the low four bits of the number count.
    std::vector<BgCell> again(BG_CELLS_PER_SEGMENT);
    // 19 & 15 is 3, so this must read the segment filled above.
    decode_bg_segment(19, again.data());
    EXPECT_EQ(again[0].character, 0x7FF);
    EXPECT_EQ(again[4095].character, 0x200);
}

TEST_F(VipFormats, ObjectFields) {
    struct Case {
        uint16_t h[4];
        // Initialised by position, so the rows below depend on the member order of
        // ObjectAttributes: JX, JLON, JRON, JP, JY, JHFLP, JVFLP, JCA, JPLTS.
        ObjectAttributes want;
    } cases[] = {
        {{0xFFF8, 0x3FFF, 0x0010, 0xF7FF}, {-8, 0, 0, -1, 16, 1, 1, 0x7FF, 3}},
        {{0x0180, 0x2000, 0xFFFF, 0x4001}, {384, 0, 0, -8192, -1, 0, 0, 1, 1}},
        {{0x0000, 0xDFFF, 0x8000, 0x2200}, {0, 1, 1, 8191, -32768, 1, 0, 0x200, 0}},
        {{0x7FFF, 0x8001, 0x0000, 0x9000}, {32767, 1, 0, 1, 0, 0, 1, 0, 2}},
    };
    // JP shares its halfword with JLON and JRON and is signed in 14 bits: 0x3FFF is -1, 0x2000 is
    // -8192, and 0xDFFF has both flags set with JP = 0x1FFF = 8191. In the last halfword, 0x9000
    // splits into palette 2, no horizontal flip, a vertical flip and character 0.
    for (int i = 0; i < 4; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        memcpy(vram.buffer + OBJECT_TABLE_BASE + 8 * 1023, c.h, sizeof c.h);
        std::vector<ObjectAttributes> table(OBJECT_COUNT);
        decode_object(1023, table.data());
        const ObjectAttributes& o = table[1023];
        EXPECT_EQ(o.JX, c.want.JX);
        EXPECT_EQ(o.JLON, c.want.JLON);
        EXPECT_EQ(o.JRON, c.want.JRON);
        EXPECT_EQ(o.JP, c.want.JP);
        EXPECT_EQ(o.JY, c.want.JY);
        EXPECT_EQ(o.JHFLP, c.want.JHFLP);
        EXPECT_EQ(o.JVFLP, c.want.JVFLP);
        EXPECT_EQ(o.JCA, c.want.JCA);
        EXPECT_EQ(o.JPLTS, c.want.JPLTS);
    }
    // The number wraps at 1024.
    poke(OBJECT_TABLE_BASE + 8 * 2, 0x0042);
    std::vector<ObjectAttributes> table(OBJECT_COUNT);
    decode_object(1026, table.data());
    EXPECT_EQ(table[2].JX, 0x42);
}

// Characters are found through their segment: n >> 9 picks one of four 8 KB blocks.
TEST_F(VipFormats, CharactersLieInTheirSegmentAndDrawWithFlips) {
    // No entry is 0, so a drawn pixel of value 0 (10) can be told from an array element that was
    // never written.
    const uint8_t table[4] = {10, 11, 12, 13};
    struct Case {
        int n;
        // A character takes 16 bytes. For 0x4A1, n >> 9 is 2, which picks the block at 0x16000,
        // and the low nine bits, 0xA1, give the place within it.
        uint32_t address;
    } cases[] = {{0, 0x06000},
                 {0x1FF, 0x07FF0},
                 {0x200, 0x0E000},
                 {0x4A1, 0x16000 + 0xA1 * 16},
                 {0x7FF, 0x1FFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.n);
        // Clears the previous case's pattern, so drawing from a wrong address gives blank pixels
        // instead of a match.
        memset(vram.buffer, 0, VRAM_SIZE);
        // Pixels are two bits each with the leftmost in the lowest bits: 0xE4 is 11 10 01 00, read
        // from the right as 0, 1, 2, 3.
        poke(c.address, 0x00E4);      // row 0: pixels 0, 1, 2, 3, then 0s
        poke(c.address + 14, 0xC000); // row 7: pixel 7 is 3
        uint8_t pixels[10 * 12];
        memset(pixels, 0, sizeof pixels);
        // At (1, 2) of a 10-wide array.
        draw_character_linear(c.n, pixels, 1, 2, 10, 0, 0, table);
        // Row 2, column 1 of a 10-wide array is element 21, so the character's top row covers 21
        // to 28.
        EXPECT_EQ(std::vector<uint8_t>(pixels + 21, pixels + 29),
                  (std::vector<uint8_t>{10, 11, 12, 13, 10, 10, 10, 10}));
        EXPECT_EQ(pixels[9 * 10 + 8], 13);
        EXPECT_EQ(pixels[20], 0) << "left of the character";
        EXPECT_EQ(pixels[29], 0) << "right of it";

        memset(pixels, 0, sizeof pixels);
        draw_character_linear(c.n, pixels, 0, 0, 10, 1, 1, table);
        // With both flips, row 0 lands in row 7, from element 70, and its pixels run backwards.
        EXPECT_EQ(std::vector<uint8_t>(pixels + 70, pixels + 78),
                  (std::vector<uint8_t>{10, 10, 10, 10, 13, 12, 11, 10}));
        EXPECT_EQ(pixels[0], 13) << "row 7, pixel 7 lands at the top left";
    }
}

} // namespace
