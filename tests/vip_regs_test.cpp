// The VIP register file seen through the bus: stored values, log lines and their levels, the
// status registers' fixed behaviour and the dirty flags raised for the renderer.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

using testing_support::capture_log;
using testing_support::log_text;

namespace {

// The canonical base address. Log lines for halfword accesses show addresses from here even when a
// mirror was used.
constexpr uint32_t VIP = 0x0005F800;

class VipRegsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0)); }
};

// Fills a format that takes an address and then a value, in that order. Text beyond 95 characters
// would be cut off; the register lines are well below that.
std::string line(const char* format, uint32_t address, uint32_t value) {
    char text[96];
    snprintf(text, sizeof text, format, address, value);
    return text;
}

// Every register with the levels of its read and write lines.
struct RegisterCase {
    uint32_t offset;
    const char* name;
    // A line of level L is captured by capture_log(L) and absent at L + 1. Reads and writes have
    // separate levels because they can differ: DPSTTS reads log at 4, its writes at 7.
    int read_level;
    int write_level;
    // False for INTPND, INTCLR, DPSTTS and XPSTTS, where a written 0x1234 must not be found by the
    // next read.
    bool stores; // a write is read back
};
const RegisterCase register_cases[] = {
    {0x00, "INTPND", 4, 4, false}, {0x02, "INTENB", 4, 4, true}, {0x04, "INTCLR", 4, 4, false},
    {0x20, "DPSTTS", 4, 7, false}, {0x22, "DPCTRL", 4, 7, true}, {0x24, "BRTA", 1, 1, true},
    {0x26, "BRTB", 1, 1, true},    {0x28, "BRTC", 1, 1, true},   {0x2A, "REST", 7, 8, true},
    {0x2E, "FRMCYC", 7, 8, true},  {0x30, "CTA", 8, 8, true},    {0x40, "XPSTTS", 3, 7, false},
    {0x42, "XPCTRL", 3, 7, true},  {0x44, "VER", 8, 8, true},    {0x48, "SPT0", 1, 1, true},
    {0x4A, "SPT1", 1, 1, true},    {0x4C, "SPT2", 1, 1, true},   {0x4E, "SPT3", 1, 1, true},
    {0x60, "GPLT0", 1, 1, true},   {0x62, "GPLT1", 1, 1, true},  {0x64, "GPLT2", 1, 1, true},
    {0x66, "GPLT3", 1, 1, true},   {0x68, "JPLT0", 1, 1, true},  {0x6A, "JPLT1", 1, 1, true},
    {0x6C, "JPLT2", 1, 1, true},   {0x6E, "JPLT3", 1, 1, true},  {0x70, "BKCOL", 1, 1, true},
};

std::string read_line(const RegisterCase& c, uint32_t value) {
    // INTPND's read line alone has three spaces after "Read".
    const std::string head = c.offset == 0x00 ? "\nRead   HWORD VIP " : "\nRead  HWORD VIP ";
    // The joined string is a temporary, but it lives until the end of the full expression, so the
    // pointer stays valid throughout the call to line.
    return line((head + c.name + " [%08x]:%04x ").c_str(), VIP + c.offset, value);
}

std::string write_line(const RegisterCase& c, uint32_t value) {
    return line((std::string("\nWrite  HWORD VIP ") + c.name + " [%08x]:%04x ").c_str(),
                VIP + c.offset, value);
}

TEST_F(VipRegsTest, EachRegisterLogsItsLinesAtItsLevelsAndStoresWhatItShould) {
    for (const RegisterCase& c : register_cases) {
        SCOPED_TRACE(c.name);
        // Each register starts from reset values, so the 0x0000 expected from those that do not
        // store cannot be upset by an earlier case.
        testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0));

        capture_log(c.write_level);
        mem_write_hword(VIP + c.offset, 0x1234);
        EXPECT_EQ(log_text(), write_line(c, 0x1234));
        // One level higher the same write must leave no text, which fixes the level exactly
        // instead of only setting a bound.
        capture_log(c.write_level + 1);
        mem_write_hword(VIP + c.offset, 0x1234);
        EXPECT_EQ(log_text(), "");

        // DPSTTS's stored value is what a read switches from; every other line shows the value.
        const uint16_t stored = c.stores ? 0x1234 : 0x0000;
        capture_log(c.read_level);
        const uint16_t value = mem_read_hword(VIP + c.offset);
        EXPECT_EQ(log_text(), read_line(c, stored));
        // DPSTTS is left out because its first read after reset returns 0x0040 while its line
        // shows the stored 0x0000.
        if (c.offset != 0x20) {
            EXPECT_EQ(value, stored);
        }
        capture_log(c.read_level + 1);
        mem_read_hword(VIP + c.offset);
        EXPECT_EQ(log_text(), "");
    }
}

TEST_F(VipRegsTest, DisplayStatusAlternatesAndItsLineShowsTheValueBeforeTheSwitch) {
    capture_log(4);
    // The stored value goes from 0 to 0x0040, then 0x003C, then 0x0040 again. Each read returns
    // the new value but logs the old one, so the log runs one step behind.
    EXPECT_EQ(mem_read_hword(0x0005F820), 0x0040);
    EXPECT_EQ(mem_read_hword(0x0005F820), 0x003C);
    EXPECT_EQ(mem_read_hword(0x0005F820), 0x0040);
    EXPECT_EQ(log_text(), "\nRead  HWORD VIP DPSTTS [0005f820]:0000 "
                          "\nRead  HWORD VIP DPSTTS [0005f820]:0040 "
                          "\nRead  HWORD VIP DPSTTS [0005f820]:003c ");
    // A write does not disturb the alternation.
    mem_write_hword(0x0005F820, 0x003C);
    // The third read left 0x0040 here. Had the write been stored, this would be 0x003C and the
    // next read would return 0x0040 a second time.
    EXPECT_EQ(machine.vip_regs.DPSTTS, 0x0040);
}

TEST_F(VipRegsTest, RegistersRepeatEvery128BytesAndLogTheCanonicalAddress) {
    capture_log(4);
    mem_write_hword(0x0004F802, 0x0008);
    EXPECT_EQ(machine.vip_regs.INTENB, 0x0008);
    EXPECT_EQ(log_text(), "\nWrite  HWORD VIP INTENB [0005f802]:0008 ");

    // The low seven bits select the register: 0xA4 & 0x7F is 0x24, so all four addresses reach
    // BRTA.
    const uint32_t mirrors[] = {0x00040024, 0x000400A4, 0x0005FFA4, 0x0004F824};
    for (uint32_t address : mirrors) {
        SCOPED_TRACE(address);
        capture_log(1);
        // The low half of the address serves as the value. It differs for each mirror (0x0024,
        // 0x00A4, 0xFFA4, 0xF824), so a value left by an earlier pass cannot match.
        mem_write_hword(address, static_cast<uint16_t>(address));
        EXPECT_EQ(machine.vip_regs.BRTA, static_cast<uint16_t>(address));
        EXPECT_EQ(mem_read_hword(0x0005F824), static_cast<uint16_t>(address));
        EXPECT_EQ(log_text(),
                  line("\nWrite  HWORD VIP BRTA [%08x]:%04x ", 0x0005F824, address & 0xFFFF) +
                      line("\nRead  HWORD VIP BRTA [%08x]:%04x ", 0x0005F824, address & 0xFFFF));
    }
}

TEST_F(VipRegsTest, InterruptClearDropsPendingBitsWhilePendingItselfIgnoresWrites) {
    // Set directly, since a bus write to INTPND is ignored. Writing 0x0010 to INTCLR then removes
    // just that bit: 0x4018 becomes 0x4008.
    machine.vip_regs.INTPND = 0x4018;
    mem_write_hword(0x0005F804, 0x0010);
    EXPECT_EQ(machine.vip_regs.INTPND, 0x4008);
    // All ones and all zeros are both tried, so neither setting nor clearing bits through this
    // address can go unnoticed.
    mem_write_hword(0x0005F800, 0xFFFF);
    mem_write_hword(0x0005F800, 0x0000);
    EXPECT_EQ(machine.vip_regs.INTPND, 0x4008);
    EXPECT_EQ(mem_read_hword(0x0005F800), 0x4008);

    capture_log(4);
    EXPECT_EQ(mem_read_hword(0x0005F804), 0x0000);
    EXPECT_EQ(log_text(), "\nRead  HWORD VIP INTCLR [0005f804]:0000 ");
    mem_write_hword(0x0005F804, 0xFFFF);
    EXPECT_EQ(machine.vip_regs.INTPND, 0x0000);
}

TEST_F(VipRegsTest, ReadingDrawingControlReportsDrawingFinished) {
    mem_write_hword(0x0005F842, 0x0002);
    mem_write_hword(0x0005F840, 0x1234); // XPSTTS is not writable
    // This has to come before the XPCTRL read below, which changes XPSTTS to 0xFFF0 as a side
    // effect.
    EXPECT_EQ(mem_read_hword(0x0005F840), 0x0000);
    capture_log(3);
    EXPECT_EQ(mem_read_hword(0x0005F842), 0x0002);
    // The line is written before the status changes.
    EXPECT_EQ(log_text(), "\nRead  HWORD VIP XPCTRL [0005f842]:0002 ");
    EXPECT_EQ(mem_read_hword(0x0005F840), 0xFFF0);
}

TEST_F(VipRegsTest, OffsetsWithoutARegisterReadAllOnesAndLogAnErrorAtLevelZero) {
    // These offsets lie in the gaps of the register table, mostly next to a register: 0x2C, for
    // example, sits between REST at 0x2A and FRMCYC at 0x2E.
    const uint32_t offsets[] = {0x06, 0x1E, 0x2C, 0x32, 0x3E, 0x46, 0x50, 0x5E, 0x72, 0x7E};
    for (uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        capture_log(0);
        // Accessed through a mirror, yet the error line is expected to show the canonical address,
        // as the lines of real registers do.
        EXPECT_EQ(mem_read_hword(0x00040000 + offset), 0xFFFF);
        mem_write_hword(0x00040000 + offset, 0xABCD);
        EXPECT_EQ(log_text(),
                  line("\nRead  HWORD VIP error [%08x]:%04x ", VIP + offset, 0xFFFF) +
                      line("\nWrite  HWORD VIP error [%08x]:%04x ", VIP + offset, 0xABCD));
        capture_log(1);
        mem_read_hword(VIP + offset);
        mem_write_hword(VIP + offset, 0xABCD);
        EXPECT_EQ(log_text(), "");
    }
    // No register changed under the stray writes.
    const VipRegs zero{};
    // The registers are all zero after a reset, so comparing the whole structure also catches a
    // stray write that lands in a neighbouring register.
    EXPECT_EQ(memcmp(&machine.vip_regs, &zero, sizeof zero), 0);
}

TEST_F(VipRegsTest, ByteAccessesOnlyLeaveATrace) {
    mem_write_hword(0x0005F824, 0x0033);
    // The halfword write to BRTA has just raised this flag. It is cleared so that the check below
    // can tell whether the byte write raises it again.
    brightness_dirty = 0;
    capture_log(0);
    EXPECT_EQ(mem_read_byte(0x0005F825), 0xFF);
    mem_write_byte(0x0004F824, 0x12);
    // Byte lines show the address as it was accessed, 0004f824, without mapping it to the
    // canonical one. The read line shows 00 although the read returns 0xFF.
    EXPECT_EQ(log_text(), "\nRead  BYTE VIP [0005f825]:00 **************"
                          "\nWrite  BYTE VIP [0004f824]:12 **************");
    EXPECT_EQ(machine.vip_regs.BRTA, 0x0033);
    EXPECT_EQ(brightness_dirty, 0);
    // A byte read of DPSTTS does not switch it.
    mem_read_byte(0x0005F820);
    EXPECT_EQ(machine.vip_regs.DPSTTS, 0x0000);
}

TEST_F(VipRegsTest, WordAccessesAreTwoHalfwordWritesAndOneHalfwordRead) {
    capture_log(0);
    // The low half goes to the lower address: 0x0010 to BRTA, then 0x0020 to BRTB. The word line
    // comes first with the address as given, followed by two ordinary halfword lines with
    // canonical addresses.
    mem_write_word(0x0004F824, 0x00200010);
    EXPECT_EQ(machine.vip_regs.BRTA, 0x0010);
    EXPECT_EQ(machine.vip_regs.BRTB, 0x0020);
    EXPECT_EQ(brightness_dirty, 1);
    // Only BRTA is read, and its value is extended with zeros, so the 0x0020 in BRTB does not
    // appear. The word line is logged before that read and shows 00000000.
    EXPECT_EQ(mem_read_word(0x0005F824), 0x00000010u);
    EXPECT_EQ(log_text(), "\nWrite  WORD VIP [0004f824]:00200010 **************"
                          "\nWrite  HWORD VIP BRTA [0005f824]:0010 "
                          "\nWrite  HWORD VIP BRTB [0005f826]:0020 "
                          "\nRead  WORD VIP [0005f824]:00000000 **************"
                          "\nRead  HWORD VIP BRTA [0005f824]:0010 ");

    // The upper register is not read: a word read at XPSTTS leaves XPCTRL's side effect undone.
    EXPECT_EQ(mem_read_word(0x0005F840), 0u);
    // A read of XPCTRL would have left 0xFFF0 here.
    EXPECT_EQ(machine.vip_regs.XPSTTS, 0x0000);
}

struct DirtyCase {
    uint32_t offset;
    // Expected flag values after one write to a freshly reset machine. The bgmaps value applies to
    // every background segment alike.
    int brightness, bg_palette, obj_palette, obj, bgmaps;
};
// A GPLT write marks the background palette and all segments, and a JPLT write the object palette
// and the objects. BKCOL marks both palettes but neither segments nor objects. The last two rows
// of registers, and offset 0x06 which has none, must raise nothing.
const DirtyCase dirty_cases[] = {
    {0x24, 1, 0, 0, 0, 0}, {0x26, 1, 0, 0, 0, 0}, {0x28, 1, 0, 0, 0, 0}, {0x48, 0, 0, 0, 1, 0},
    {0x4E, 0, 0, 0, 1, 0}, {0x60, 0, 1, 0, 0, 1}, {0x64, 0, 1, 0, 0, 1}, {0x66, 0, 1, 0, 0, 1},
    {0x68, 0, 0, 1, 1, 0}, {0x6A, 0, 0, 1, 1, 0}, {0x6E, 0, 0, 1, 1, 0}, {0x70, 0, 1, 1, 0, 0},
    {0x00, 0, 0, 0, 0, 0}, {0x02, 0, 0, 0, 0, 0}, {0x22, 0, 0, 0, 0, 0}, {0x2A, 0, 0, 0, 0, 0},
    {0x30, 0, 0, 0, 0, 0}, {0x42, 0, 0, 0, 0, 0}, {0x44, 0, 0, 0, 0, 0}, {0x06, 0, 0, 0, 0, 0},
};

TEST_F(VipRegsTest, WritesRaiseTheDirtyFlagsOfWhatTheRegisterFeeds) {
    for (const DirtyCase& c : dirty_cases) {
        SCOPED_TRACE(c.offset);
        // The flags have to start at zero, or one raised by the previous case would be counted
        // against this register.
        testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0));
        mem_write_hword(VIP + c.offset, 0x00E4);
        EXPECT_EQ(brightness_dirty, c.brightness);
        EXPECT_EQ(bg_palette_dirty, c.bg_palette);
        EXPECT_EQ(obj_palette_dirty, c.obj_palette);
        EXPECT_EQ(obj_dirty, c.obj);
        for (int n = 0; n < BG_SEGMENT_COUNT; ++n)
            EXPECT_EQ(bgmap_dirty[n], c.bgmaps) << n;
        EXPECT_EQ(machine.framebuf_dirty, 0);
    }
}

TEST_F(VipRegsTest, VersionReadsZeroUntilWritten) {
    EXPECT_EQ(mem_read_hword(0x0005F844), 0x0000);
    mem_write_hword(0x0005F844, 0x0002);
    EXPECT_EQ(mem_read_hword(0x0005F844), 0x0002);
}

// A program reaching the registers with the processor's own loads and stores.
TEST_F(VipRegsTest, ProgramLoadsAndStoresReachTheRegisters) {
    // Order matters here: the two DPSTTS loads see successive values of its alternation, and
    // XPCTRL must be loaded before XPSTTS for the latter to read 0xFFF0. The base address is
    // 0x00060000 - 0x800 = 0x0005F800.
    testing_support::load_program(R"(
        start:
            movhi 0x0006, r0, r10
            movea -0x800, r10, r10 ; 0x0005F800
            ld.h 0x20[r10], r11    ; DPSTTS
            ld.h 0x20[r10], r12
            li 0x00200010, r13
            st.w r13, 0x24[r10]    ; BRTA and BRTB
            ld.w 0x24[r10], r14
            ld.h 0x42[r10], r15    ; XPCTRL: drawing reads as finished afterwards
            ld.h 0x40[r10], r16    ; XPSTTS, sign-extended
            in.h 0x40[r10], r17    ; zero-extended
            ld.b 0x26[r10], r18    ; bytes read all ones
            st.h r13, 0x04[r10]    ; INTCLR 0x0010
        idle:
            br idle
    )");
    machine.vip_regs.INTPND = 0x4018;
    // The run has to get as far as the final st.h, whose effect on INTPND is checked last. The
    // loop at idle gives the processor somewhere harmless to stay after that.
    cpu_run(13, 1);
    EXPECT_EQ(machine.cpu.r[11], 0x0040u);
    EXPECT_EQ(machine.cpu.r[12], 0x003Cu);
    EXPECT_EQ(machine.vip_regs.BRTA, 0x0010);
    EXPECT_EQ(machine.vip_regs.BRTB, 0x0020);
    EXPECT_EQ(brightness_dirty, 1);
    EXPECT_EQ(machine.cpu.r[14], 0x00000010u);
    // The same 0xFFF0 is loaded twice: ld.h copies bit 15 upwards, giving 0xFFFFFFF0, while in.h
    // fills the upper half with zeros.
    EXPECT_EQ(machine.cpu.r[16], 0xFFFFFFF0u);
    EXPECT_EQ(machine.cpu.r[17], 0x0000FFF0u);
    // The byte read gives 0xFF, which ld.b extends by its sign to all ones.
    EXPECT_EQ(machine.cpu.r[18], 0xFFFFFFFFu);
    // st.h stores only the low half of r13, 0x0010, so INTCLR drops that one bit from 0x4018.
    EXPECT_EQ(machine.vip_regs.INTPND, 0x4008);
}

} // namespace
