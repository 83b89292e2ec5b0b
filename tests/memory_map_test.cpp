// The memory map: masking, mirrors, the dirty flags, machine.cart_ram_used and the access lines.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "cpu/cpu.h"
#include "frame/cartridge.h"
#include "frame/log.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using namespace testing_support;

// The factor 7 makes neighbouring bytes differ, and i >> 12 adds one for each 4 KB block, so two
// offsets that differ only in bits 12 to 19 hold different bytes. Byte 0x00001 is 0x07 and byte
// 0x10001 is 0x17, which lets a test tell which block a mirrored read reached.
std::vector<uint8_t> patterned_image(uint32_t size) {
    std::vector<uint8_t> image(size);
    for (uint32_t i = 0; i < size; i++)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    return image;
}

class MemoryMap : public ::testing::Test {
  protected:
    // The 1 MB image gives the mask 0xFFFFF, on which the mirror addresses in the fixture's tests
    // rely. A test that needs another size calls reset_machine again.
    void SetUp() override { reset_machine(patterned_image(0x100000)); }
    int dirty_bg_count() {
        int n = 0;
        for (int f : bgmap_dirty)
            n += f != 0;
        return n;
    }
};

// Work RAM repeats every 0x10000 bytes, and an access is first aligned down to its own size. Words
// are little-endian, so the byte at 0x0500FFFF is 0x11, the top byte of the word stored at
// 0x0500FFFC.
TEST_F(MemoryMap, AlignsAndMirrorsWorkRam) {
    mem_write_hword(0x05000002, 0xBEEF);
    EXPECT_EQ(mem_read_hword(0x05000003), 0xBEEF);
    mem_write_word(0x0500FFFF, 0x11223344); // aligned down to 0x0500FFFC
    EXPECT_EQ(mem_read_word(0x0500FFFC), 0x11223344u);
    EXPECT_EQ(mem_read_byte(0x0500FFFF), 0x11);

    // Capturing starts only here, so the halfword and word accesses above stay out of the expected
    // text. The lines show the address after mirroring: 0x0507FFFF and 0x0510FFFF both print as
    // 0500ffff.
    capture_log(0);
    mem_write_byte(0x0507FFFF, 0x5A);
    EXPECT_EQ(mem_read_byte(0x0500FFFF), 0x5A);
    EXPECT_EQ(mem_read_byte(0x0510FFFF), 0x5A);
    EXPECT_EQ(log_text(), "\nWrite BYTE  [0500ffff]:5a  //VBRam"
                          "\nRead  BYTE  [0500ffff]:5a  //VBRam"
                          "\nRead  BYTE  [0500ffff]:5a  //VBRam");
}

// 0x06012344 and 0x06000344 share their low 13 bits, 0x0344, and reach the same cell. Unlike work
// RAM, the log keeps the address as the program gave it.
TEST_F(MemoryMap, CartridgeRamMirrorsAndMarksItselfUsed) {
    EXPECT_EQ(machine.cart_ram_used, 0);
    capture_log(0);
    mem_write_word(0x06012344, 0xCAFEF00D);
    EXPECT_EQ(machine.cart_ram_used, 1);
    EXPECT_EQ(mem_read_word(0x06000344), 0xCAFEF00Du);
    EXPECT_EQ(log_text(), "\nWrite WORD  [06012344]:cafef00d  //GameRam"
                          "\nRead  WORD  [06000344]:cafef00d  //GameRam");
    // Cleared by hand, so that only the read below can set it again.
    machine.cart_ram_used = 0;
    mem_read_byte(0x06001FFF); // a read counts too
    EXPECT_EQ(machine.cart_ram_used, 1);
}

// The image's last address is 0x07000000 plus its size less one, and its low bits serve as the
// mask: 0x07100004 & 0xFFFFF is offset 4, and 0x07FFFFF0 gives 0xFFFF0.
TEST_F(MemoryMap, ImageReadsThroughItsMask) {
    const std::vector<uint8_t> image = patterned_image(0x100000);
    EXPECT_EQ(rom.end, 0x070FFFFFu);
    EXPECT_EQ(mem_read_byte(0x07100004), image[4]);
    EXPECT_EQ(mem_read_byte(0x07FFFFF0), image[0xFFFF0]);
    EXPECT_EQ(mem_read_byte(0xFFFFFFF0), image[0xFFFF0]); // bits 27-31 are ignored
    uint32_t word;
    memcpy(&word, &image[0x1234], 4);
    EXPECT_EQ(mem_read_word(0x07001234), word);

    capture_log(0);
    // A store to the image changes nothing but is still logged, without a region name. The read
    // after it adds no line.
    mem_write_byte(0x07000000, 0x99);
    EXPECT_EQ(mem_read_byte(0x07000000), image[0]);
    EXPECT_EQ(log_text(), "\nWrite BYTE  [07000000]:99");
}

TEST(MemoryMapImage, OddSizedImageStaysInsideItsBuffer) {
    const std::vector<uint8_t> image = patterned_image(0x180000);
    reset_machine(image);
    EXPECT_EQ(rom.end, 0x0717FFFFu);
    // The end address is the mask: bit 19 is not part of 0x17FFFF.
    EXPECT_EQ(mem_read_byte(0x07080000), image[0x00000]);
    // 0x090001 & 0x17FFFF is 0x010001: dropping bit 19 folds the address down by 0x80000.
    EXPECT_EQ(mem_read_byte(0x07090001), image[0x10001]);
    EXPECT_EQ(mem_read_byte(0x07180000), image[0x100000]);
    EXPECT_EQ(mem_read_byte(0x07FFFFF0), image[0x17FFF0]);
    // Every address of the region lands inside the image (ASan watches the buffer).
    uint32_t sum = 0;
    // The odd step varies both the alignment and the offset within a page from one read to the
    // next.
    for (uint32_t a = 0x07000000; a < 0x08000000; a += 0x1003)
        sum += mem_read_word(a);
    (void)sum;
}

TEST(MemoryMapImage, ReleaseEmptiesTheImageAndItsPages) {
    // 0x10000 bytes is exactly one page, so the image gets page table entries. With a size that
    // does not fill whole pages the assertion below would fail before the release is tried.
    reset_machine(patterned_image(0x10000));
    ASSERT_NE(load_pages[page_of(ROM_REGION_START)], nullptr);
    memory_map_release();
    EXPECT_EQ(rom.buffer, nullptr);
    EXPECT_EQ(load_pages[page_of(ROM_REGION_START)], nullptr);
    EXPECT_NE(load_pages[page_of(0x05000000)], nullptr) << "work RAM is the machine's own";
    // The next image installs as the first did.
    const std::vector<uint8_t> image = patterned_image(0x20000);
    ASSERT_TRUE(memory_map_install(image.data(), static_cast<uint32_t>(image.size())));
    // Offset 0x10001 lies beyond the first image's 64 KB. A mask left over from that image would
    // give byte 1, which is 0x07, and not 0x17.
    EXPECT_EQ(mem_read_byte(0x07010001), image[0x10001]);
}

// Unmapped addresses in regions 0 and 1 read as zero without a line, while regions 3 and 4 log
// loads and stores. The logged address is the aligned one, so the halfword read at 0x04000011
// appears as 04000010.
TEST_F(MemoryMap, UnmappedSpaceReadsZeroAndLogsOnlyRegionsThreeAndFour) {
    capture_log(0);
    EXPECT_EQ(mem_read_word(0x00070000), 0u);
    EXPECT_EQ(mem_read_byte(0x01000600), 0);
    EXPECT_EQ(mem_read_byte(0x01FFFFFF), 0);
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(mem_read_byte(0x03000000), 0);
    EXPECT_EQ(mem_read_hword(0x04000011), 0);
    mem_write_word(0x03000004, 0x12345678);
    EXPECT_EQ(log_text(), "\nRead  BYTE  [03000000]:00"
                          "\nRead  HWORD [04000010]:0000"
                          "\nWrite WORD  [03000004]:12345678");
}

TEST_F(MemoryMap, SoundRamHasItsOwnLines) {
    capture_log(0);
    mem_write_hword(0x010005FE, 0xABCD);
    EXPECT_EQ(mem_read_hword(0x010005FE), 0xABCD);
    EXPECT_EQ(log_text(), "\nWrite HWORD [010005fe]:abcd  //SoundRam"
                          "\nRead  HWORD [010005fe]:abcd  //SoundRam");
}

// Bus lines have level 0 and a line is kept when its level is at least the threshold, so a
// threshold of 1 drops them for work RAM and unmapped space alike.
TEST_F(MemoryMap, LogThresholdFiltersBusLines) {
    capture_log(1);
    mem_write_byte(0x05000000, 1);
    mem_read_byte(0x03000000);
    EXPECT_EQ(log_text(), "");
    capture_log(-5); // a threshold below 0 lets everything through
    mem_write_byte(0x05000000, 1);
    EXPECT_EQ(log_text(), "\nWrite BYTE  [05000000]:01  //VBRam");
}

struct VramWrite {
    uint32_t address;
    int bg_flags;         // how many bgmap_dirty flags end up set
    int bg_index;         // the one flag expected when bg_flags == 1
    int framebuf, object; // machine.framebuf_dirty, obj_dirty
    uint32_t vram_offset; // where the byte lands in video memory
};

TEST_F(MemoryMap, VideoMemoryWritesMarkTheirCaches) {
    // Segment maps start at 0x20000 and take 0x2000 bytes each, so 0x3BFFF belongs to segment
    // (0x3BFFF - 0x20000) >> 13 = 13. A character may be used by any segment or object, hence 14
    // flags and obj_dirty together. The addresses from 0x78000 mirror the four character blocks at
    // 0x06000, 0x0E000, 0x16000 and 0x1E000, 0x2000 bytes each.
    const VramWrite cases[] = {
        {0x00022001, 1, 1, 0, 0, 0x22001},   {0x00003000, 0, -1, 1, 0, 0x03000},
        {0x0003D800, 0, -1, 0, 0, 0x3D800},  {0x00006010, 14, -1, 0, 1, 0x06010},
        {0x0001E000, 14, -1, 0, 1, 0x1E000}, {0x00018000, 0, -1, 1, 0, 0x18000},
        {0x0003E007, 0, -1, 0, 1, 0x3E007},  {0x0003E008, 0, -1, 0, 1, 0x3E008},
        {0x0003FFFF, 0, -1, 0, 1, 0x3FFFF},  {0x0003DFFF, 0, -1, 0, 0, 0x3DFFF},
        {0x0003BFFF, 1, 13, 0, 0, 0x3BFFF},  {0x00078010, 14, -1, 0, 1, 0x06010},
        {0x0007A000, 14, -1, 0, 1, 0x0E000}, {0x0007DFFF, 14, -1, 0, 1, 0x17FFF},
        {0x0007E123, 14, -1, 0, 1, 0x1E123},
    };
    // The value must change from case to case, because storing what is already there marks no
    // segment. Offset 0x06010 is written twice, with 4 directly and with 12 through its mirror
    // 0x00078010.
    uint8_t value = 1;
    for (const VramWrite& c : cases) {
        for (int& f : bgmap_dirty)
            f = 0;
        machine.framebuf_dirty = obj_dirty = 0;
        capture_log(0);
        mem_write_byte(c.address, value);
        SCOPED_TRACE(c.address);
        EXPECT_EQ(vram.buffer[c.vram_offset], value);
        EXPECT_EQ(mem_read_byte(c.address), value);
        EXPECT_EQ(dirty_bg_count(), c.bg_flags);
        // Only a map store names a single segment; in the other cases bg_index is -1 and must not
        // be used as an index.
        if (c.bg_flags == 1) {
            EXPECT_NE(bgmap_dirty[c.bg_index], 0);
        }
        EXPECT_EQ(machine.framebuf_dirty, c.framebuf);
        EXPECT_EQ(obj_dirty, c.object);
        EXPECT_EQ(log_text(), ""); // video memory is never logged
        value++;
    }
}

// A map cell or a character stored as it already is leaves the segment caches valid; the frame
// buffers and the object table are marked by every store.
TEST_F(MemoryMap, StoresOfWhatIsThereMarkNoSegment) {
    struct Case {
        uint32_t address, vram_offset;
        int framebuf, object;
        int bg_flags_if_changed;
    };
    const Case cases[] = {
        {0x00022000, 0x22000, 0, 0, 1},  {0x00006010, 0x06010, 0, 1, 14},
        {0x0007A002, 0x0E002, 0, 1, 14}, {0x00003000, 0x03000, 1, 0, 0},
        {0x0003E000, 0x3E000, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // Written straight into the buffer, past the bus, so that preparing the cell sets no flag.
        vram.buffer[c.vram_offset] = 0x5A;
        for (int& f : bgmap_dirty)
            f = 0;
        machine.framebuf_dirty = obj_dirty = 0;
        mem_write_byte(c.address, 0x5A);
        EXPECT_EQ(dirty_bg_count(), 0);
        EXPECT_EQ(machine.framebuf_dirty, c.framebuf);
        EXPECT_EQ(obj_dirty, c.object);
        // One bit different: marked as any store is.
        mem_write_byte(c.address, 0x5B);
        // The flags were not cleared again, since the first store should have left them all at
        // zero; the count is that of the second store alone.
        EXPECT_EQ(dirty_bg_count(), c.bg_flags_if_changed);
    }
}

// The page tables serve what the bus serves without a side effect: work RAM and the image with
// its mirrors, by the image's own size, and video memory's loads; every other place, and images
// whose mask does not map whole pages, are left to the bus.
TEST_F(MemoryMap, PageTablesReachWhatTheBusReaches) {
    struct Case {
        uint32_t image_size;
        bool image_paged;
    };
    // Pages are 0x10000 bytes, so the low 16 bits of the mask must all be set. Size 0x30000 has
    // the mask 0x2FFFF and qualifies, although bit 16 is missing; 0x18000 has 0x17FFF, whose
    // missing bit 15 makes the image repeat inside a page.
    const Case cases[] = {
        {0x10000, true}, {0x30000, true}, {0x100000, true}, {0x1000, false}, {0x18000, false}};
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image_size);
        reset_machine(patterned_image(c.image_size));
        for (uint32_t i = 0; i < 0x10000; i += 4)
            mem_write_word(0x05000000 + i, static_cast<uint32_t>(rng()));
        for (uint32_t i = 0; i < VRAM_SIZE; i += 4)
            mem_write_word(i, static_cast<uint32_t>(rng()));
        for (int i = 0; i < 20000; i++) {
            // Aligned to a word because the page is read with a plain memcpy, which does not align
            // the address as the bus does. The random top five bits also check that page_of
            // ignores them.
            const uint32_t address = static_cast<uint32_t>(rng()) & ~3u;
            const uint32_t region = (address >> 24) & 7;
            const uint8_t* page = load_pages[page_of(address)];
            // This holds for the frame buffers' pages as well only because nothing is being drawn
            // and no load watch is set here.
            const bool video_memory = region == 0 && (address & 0x00FFFFFF) < VRAM_SIZE;
            EXPECT_EQ(page != nullptr,
                      region == 5 || (region == 7 && c.image_paged) || video_memory)
                << address;
            // Only work RAM takes stores through a page. Stores elsewhere need the bus, for
            // instance to set the dirty flags or cart_ram_used.
            EXPECT_EQ(store_pages[page_of(address)] != nullptr, region == 5) << address;
            if (page == nullptr) continue;
            uint32_t word;
            memcpy(&word, page + (address & 0xFFFF), sizeof word);
            ASSERT_EQ(word, mem_read_word(address)) << std::hex << address;
        }
    }
    for (uint8_t* page : bus_only_pages)
        EXPECT_EQ(page, nullptr);
}

// The frame buffers' two pages serve loads while the console's VIP does not draw, and never
// while a load watch covers them; the rest of video memory meanwhile stays paged.
TEST_F(MemoryMap, FrameBufferPagesFollowTheDrawingAndTheWatches) {
    reset_machine(patterned_image(0x10000));
    // The watch lies in page 0, so on its own it takes away only that page, while drawing takes
    // away both.
    const BusWatch watch = {0x00000100, 0x00000101, false, true, 0};
    struct Case {
        bool drawing;
        int watches;
        bool page0, page1;
    };
    const Case cases[] = {
        {false, 0, true, true},
        {true, 0, false, false},
        {true, 1, false, false},
        {false, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.drawing) + " " + std::to_string(c.watches));
        bus_watch_set(&watch, c.watches);
        machine.vip_frame.drawing = c.drawing;
        // Setting the drawing field does not update the tables by itself; this call brings the
        // frame buffers' pages into line with it.
        memory_map_drawing_changed();
        EXPECT_EQ(load_pages[0] != nullptr, c.page0);
        EXPECT_EQ(load_pages[1] != nullptr, c.page1);
        EXPECT_EQ(load_pages[2], vram.buffer + 0x20000);
        EXPECT_EQ(load_pages[3], vram.buffer + 0x30000);
        EXPECT_EQ(store_pages[0], nullptr);
    }
    // Machine state and watches are shared by the tests, so both are put back for whichever runs
    // next.
    machine.vip_frame.drawing = 0;
    bus_watch_set(nullptr, 0);
}

TEST_F(MemoryMap, PortFormsReachTheSameSpace) {
    testing_support::load_program(R"(
start:  li 0x05000010, r10
        li 0x80808080, r1
        out.w r1, 0[r10]
        in.b 0[r10], r2
        in.h 2[r10], r3
        in.w 0[r10], r4
        ld.w 0[r10], r5
)");
    // Two li make four instructions, and the out, the three in forms and the ld make five, nine in
    // all.
    ASSERT_EQ(cpu_run(9, 1), CPU_COUNT_DONE); // each li is two instructions
    EXPECT_EQ(mem_read_word(0x05000010), 0x80808080u);
    // Each byte of the stored word has its top bit set, so a sign-extending load would give
    // 0xFFFFFF80 here. The in forms fill the upper bits with zeros.
    EXPECT_EQ(machine.cpu.r[2], 0x80u);
    EXPECT_EQ(machine.cpu.r[3], 0x8080u);
    EXPECT_EQ(machine.cpu.r[4], 0x80808080u);
    EXPECT_EQ(machine.cpu.r[5], 0x80808080u);
}

// The threshold itself passes: with 5, level 4 is dropped while 5 and 10 are written.
TEST(Log, LevelTestIsSigned) {
    capture_log(5);
    debug_log(4, log_stream, "\nfour");
    debug_log(5, log_stream, "\nfive %d", 5);
    debug_log(10, log_stream, "\nten");
    EXPECT_EQ(log_text(), "\nfive 5\nten");
}

} // namespace
