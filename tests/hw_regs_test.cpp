// The hardware control registers seen through the bus: power-on values, address decoding, the
// write masks, the timer, the keypad latch and its settings keys, the wider handlers.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "cpu/cpu.h"
#include "frame/options.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

#include <allegro.h>

using testing_support::capture_log;
using testing_support::log_text;

namespace {

// Reads and writes the control registers at 0x02000000 with the bus accessors, then compares three
// views of the result: the value read back, the raw fields of machine.hw_regs and the exact log
// text. The machine, Allegro's key array and emu_options are globals, so the fixture resets the
// first and releases the second before a test runs. The timer advances through cpu_run, so its
// tests step real instructions; the last two assemble small V810 programs instead. Log checks
// follow a fixed order: capture_log(level) starts an empty log, the access happens, log_text() is
// read before another access can add lines.
constexpr uint32_t CCR = 0x02000000, CCSR = 0x02000004, CDTR = 0x02000008, CDRR = 0x0200000C;
constexpr uint32_t SLB = 0x02000010, SHB = 0x02000014, TLB = 0x02000018, THB = 0x0200001C;
constexpr uint32_t TCR = 0x02000020, WCR = 0x02000024, SCR = 0x02000028;

// The key array outlives a test, so a key left down would turn up in the next test's keypad word.
void release_all_keys() {
    for (int k = 0; k < KEY_MAX; ++k)
        key[k] = 0;
}

class HwRegsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A zero halfword decodes as mov r0, r0, so this 64 KiB image lets the processor run
        // without touching memory or the registers under test.
        testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0));
        release_all_keys();
    }
    void TearDown() override { release_all_keys(); }
};

// Fills the one or two conversions of an expected log line. A format with a single %08x ignores v,
// and snprintf cuts a result longer than 95 characters.
std::string format(const char* text, uint32_t a, uint32_t v = 0) {
    char out[96];
    snprintf(out, sizeof out, text, a, v);
    return out;
}

// One instruction of the all-zero image (mov r0, r0) through the real loop: one timer step.
void step_timer() {
    // The assertion's early return leaves this helper only; the calling test goes on after a
    // failure.
    ASSERT_EQ(cpu_run(1, 1), CPU_COUNT_DONE);
}

// Joins two byte reads, THB as the high half. They give one consistent value because no
// instruction runs between them. With log capture on, the reads may log lines of their own.
uint16_t counter() {
    return static_cast<uint16_t>(mem_read_byte(THB) << 8 | mem_read_byte(TLB));
}

// 0x1234 is written as 0x34 to TLB, then 0x12 to THB. Both writes also change the reload value, so
// afterwards timer_reload equals the counter.
void set_counter(uint16_t value) {
    mem_write_byte(TLB, static_cast<uint8_t>(value));
    mem_write_byte(THB, static_cast<uint8_t>(value >> 8));
}

// The expected value is what the bus returns, which can differ from the stored field because some
// bits are forced to 1 on a read.
struct PowerOnCase {
    uint32_t address;
    const char* name;
    uint8_t value;
};
const PowerOnCase power_on_cases[] = {
    {CCR, "CCR", 0x6D}, {CCSR, "CCSR", 0xFF}, {CDTR, "CDTR", 0x00}, {CDRR, "CDRR", 0x00},
    {SLB, "SLB", 0x00}, {SHB, "SHB", 0x00},   {TLB, "TLB", 0xFF},   {THB, "THB", 0xFF},
    {TCR, "TCR", 0xE4}, {WCR, "WCR", 0xFC},   {SCR, "SCR", 0x4C},
};

TEST_F(HwRegsTest, PowerOnValuesAndReadLinesAtLevelThree) {
    for (const PowerOnCase& c : power_on_cases) {
        SCOPED_TRACE(c.name);
        capture_log(3);
        EXPECT_EQ(mem_read_byte(c.address), c.value);
        // The name is joined in first and the %08x stays in the string for format() to fill with
        // the address.
        EXPECT_EQ(
            log_text(),
            format((std::string("\nRead  BYTE HREG ") + c.name + " [%08x]").c_str(), c.address));
        // Level 3 still shows register reads; level 4 is the first that silences them.
        capture_log(4);
        mem_read_byte(c.address);
        EXPECT_EQ(log_text(), "");
    }
}

TEST_F(HwRegsTest, AddressBitsZeroToOneAndSixToTwentyThreeAreNotDecoded) {
    // Bits 2 to 5 pick the register: 0x02FFFFE2 ends in 0xE2, and (0xE2 >> 2) & 0xF is 8, the slot
    // of TCR at 0x20. The last alias sets bit 27, which is ignored too. The log shows the plain
    // register address whichever alias was used.
    const uint32_t tcr_aliases[] = {0x02000021, 0x02000023, 0x02000060, 0x02FFFFE2, 0x0A000020};
    for (uint32_t address : tcr_aliases) {
        SCOPED_TRACE(address);
        capture_log(3);
        EXPECT_EQ(mem_read_byte(address), 0xE4);
        EXPECT_EQ(log_text(), "\nRead  BYTE HREG TCR [02000020]");
    }
    mem_write_byte(0x02ABCD67, 0x00); // WCR through a far mirror, byte 3 of the word
    EXPECT_EQ(machine.hw_regs.WCR, 0xFC);
    // 0x49 >> 2 is 0x12, whose low four bits are 2, the slot of CDTR at offset 8.
    mem_write_byte(0x02000049, 0xAB); // CDTR
    EXPECT_EQ(mem_read_byte(CDTR), 0xAB);
}

TEST_F(HwRegsTest, EmptySlotsReadZeroAndLogAnErrorAtLevelZero) {
    // Slots 11 to 15 have no register. The read also sets bits 20 and 1, which are not decoded, so
    // its error line must show the same address as the write's.
    for (uint32_t address = 0x0200002C; address <= 0x0200003C; address += 4) {
        SCOPED_TRACE(address);
        capture_log(0);
        EXPECT_EQ(mem_read_byte(address | 0x00100002), 0x00);
        mem_write_byte(address, 0xAB);
        EXPECT_EQ(log_text(), format("\nRead  BYTE HREG error [%08x]", address) +
                                  format("\nWrite  BYTE HREG error [%08x]:%04x ", address, 0xAB));
        capture_log(1);
        mem_read_byte(address);
        mem_write_byte(address, 0xAB);
        EXPECT_EQ(log_text(), "");
    }
}

// The stored byte is the raw field, read_back what the bus returns. For TCR, writing 0x00 stores
// 0xE0, because bits 5 to 7 are held at 1, and reads as 0xE4, because bit 2 reads as 1.
struct WriteCase {
    uint32_t address;
    const char* name;
    uint8_t written;
    uint8_t stored;
    uint8_t read_back;
};
const WriteCase write_cases[] = {
    {CCR, "CCR", 0xFF, 0xFD, 0xFD},   {CCR, "CCR", 0x00, 0x69, 0x6D},
    {CCSR, "CCSR", 0xFF, 0xFA, 0xFE}, {CCSR, "CCSR", 0x00, 0x60, 0x64},
    {CDTR, "CDTR", 0x5A, 0x5A, 0x5A}, {WCR, "WCR", 0x00, 0xFC, 0xFC},
    {WCR, "WCR", 0x03, 0xFF, 0xFF},   {TCR, "TCR", 0xFF, 0xF9, 0xFD},
    {TCR, "TCR", 0x00, 0xE0, 0xE4},   {SCR, "SCR", 0xFF, 0xFD, 0xFD},
    {SCR, "SCR", 0x00, 0x48, 0x4C},
};

TEST_F(HwRegsTest, WritesKeepTheWritableBitsAndLogAtLevelThree) {
    for (const WriteCase& c : write_cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.written));
        // Several registers appear in two rows. A reset makes the stored byte depend on this row's
        // write and not on what the row before left behind.
        testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0));
        capture_log(3);
        mem_write_byte(c.address, c.written);
        EXPECT_EQ(log_text(),
                  format((std::string("\nWrite  BYTE HCREG ") + c.name + " [%08x]:%02x ").c_str(),
                         c.address, c.written));
        // Treats the register fields as a byte array in address order from CCR, so TCR at 0x20 is
        // element 8. Reordering the fields or putting another between them breaks this lookup.
        const uint8_t* fields = &machine.hw_regs.CCR;
        EXPECT_EQ(fields[(c.address >> 2) & 0xF], c.stored);
        EXPECT_EQ(mem_read_byte(c.address), c.read_back);
        capture_log(4);
        mem_write_byte(c.address, c.written);
        EXPECT_EQ(log_text(), "");
    }
}

TEST_F(HwRegsTest, ReadOnlyRegistersRefuseWritesWithAnErrorLine) {
    // The bus refuses writes to these three, so distinct values go straight into the fields; an
    // unchanged value afterwards proves the refusal.
    machine.hw_regs.CDRR = 0x11;
    machine.hw_regs.SLB = 0x22;
    machine.hw_regs.SHB = 0x33;
    capture_log(0);
    mem_write_byte(CDRR, 0xAB);
    mem_write_byte(SLB + 1, 0xAB);
    mem_write_byte(SHB, 0xAB);
    EXPECT_EQ(log_text(), "\nWrite  BYTE HREG error [0200000c]:00ab "
                          "\nWrite  BYTE HREG error [02000010]:00ab "
                          "\nWrite  BYTE HREG error [02000014]:00ab ");
    EXPECT_EQ(mem_read_byte(CDRR), 0x11);
    EXPECT_EQ(mem_read_byte(SLB), 0x22);
    EXPECT_EQ(mem_read_byte(SHB), 0x33);
}

TEST_F(HwRegsTest, CounterBytesSetTheCounterAndTheReloadValueTogether) {
    set_counter(0x1234);
    EXPECT_EQ(counter(), 0x1234);
    EXPECT_EQ(machine.hw_regs.timer_reload, 0x1234);
    // High byte first works as well: each write takes the other byte as it stands.
    mem_write_byte(THB, 0xAB);
    EXPECT_EQ(machine.hw_regs.timer_reload, 0xAB34);
    mem_write_byte(TLB, 0xCD);
    EXPECT_EQ(machine.hw_regs.timer_reload, 0xABCD);
    EXPECT_EQ(counter(), 0xABCD);
}

TEST_F(HwRegsTest, ControlWriteWithBitTwoReloadsTheCounterAndBitTwoIsNotKept) {
    set_counter(0x1234);
    // Bit 0 enables the timer, and with bit 4 clear a step takes 1 off: three steps bring 0x1234
    // to 0x1231.
    mem_write_byte(TCR, 0x01);
    for (int i = 0; i < 3; ++i)
        step_timer();
    EXPECT_EQ(counter(), 0x1231);

    // 0x05 adds bit 2 to the enable bit: the counter jumps back to 0x1234 while 0xE1 is stored.
    // The 5 in the 0xE5 read back comes from bit 2 reading as 1.
    mem_write_byte(TCR, 0x05);
    EXPECT_EQ(machine.hw_regs.TCR, 0xE1);
    EXPECT_EQ(mem_read_byte(TCR), 0xE5);
    EXPECT_EQ(counter(), 0x1234);

    step_timer();
    // The same control value without bit 2 leaves the running counter alone, so the step just
    // taken still shows.
    mem_write_byte(TCR, 0x01);
    EXPECT_EQ(machine.hw_regs.TCR, 0xE1);
    EXPECT_EQ(counter(), 0x1233);
}

TEST_F(HwRegsTest, DisabledTimerDoesNotCount) {
    set_counter(0x0002);
    mem_write_byte(TCR, 0x18); // interrupt and fast clock, but not enabled
    for (int i = 0; i < 5; ++i)
        step_timer();
    EXPECT_EQ(counter(), 0x0002);
    EXPECT_EQ(machine.hw_regs.TCR & 0x02, 0);
}

// Counter after each step and whether that step raised the zero status; the status is cleared
// by a TCR write before every step. Bit 3 of the control asks for an interrupt at each zero event.
struct TimerCase {
    // In these rows the zero status rises when the counter before the step is below twice the step
    // size. From 7 with step 5 it rises at 2, from 10 it does not at 5, and from 0 it rises on the
    // wrap to 0xFFFB. Bit 4 of the control selects step 5.
    const char* name;
    uint8_t control;
    uint16_t start;
    std::vector<std::pair<uint16_t, bool>> steps;
};
const TimerCase timer_cases[] = {
    {"step 1 from 2", 0x09, 2, {{1, false}, {0, true}, {0xFFFF, true}, {0xFFFE, false}}},
    {"step 5 from 7", 0x19, 7, {{2, true}, {0xFFFD, true}, {0xFFF8, false}}},
    {"step 5 from 10", 0x19, 10, {{5, false}, {0, true}, {0xFFFB, true}}},
    {"step 1 borrows", 0x09, 0x0100, {{0x00FF, false}}},
    {"step 5 from 0", 0x19, 0, {{0xFFFB, true}, {0xFFF6, false}}},
    {"no interrupt asked", 0x01, 1, {{0, true}, {0xFFFF, true}}},
};

// Counts the level-1 request lines, accepted or refused. The search text must keep the log's own
// spelling, or the count stays 0.
int interrupt_requests(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("\nInt atempt 1"); at != std::string::npos;
         at = log.find("\nInt atempt 1", at + 1))
        ++n;
    return n;
}

TEST_F(HwRegsTest, TimerCountsDownWrapsAndRequestsItsInterruptAtEachZeroEvent) {
    for (const TimerCase& c : timer_cases) {
        SCOPED_TRACE(c.name);
        testing_support::reset_machine(std::vector<uint8_t>(0x10000, 0));
        machine.cpu.sysreg[SR_PSW] = PSW_NP; // requests are refused, so each one is only counted
        set_counter(c.start);
        for (const auto& [expected, zero] : c.steps) {
            // Clears the status of the previous step. Bit 2 is clear in every control value of the
            // table, so the counter is not reloaded and runs on from step to step.
            mem_write_byte(TCR, c.control);
            EXPECT_EQ(mem_read_byte(TCR) & 0x02, 0);
            // Starts the log after the control write, so that it covers this one step.
            capture_log(4);
            step_timer();
            EXPECT_EQ(interrupt_requests(log_text()), zero && (c.control & 0x08) ? 1 : 0);
            EXPECT_EQ(counter(), expected);
            EXPECT_EQ((mem_read_byte(TCR) & 0x02) != 0, zero) << expected;
        }
        // Passing zero never reloads the counter.
        EXPECT_EQ(machine.hw_regs.timer_reload, c.start);
    }
}

TEST_F(HwRegsTest, ZeroStatusStaysUntilTheNextControlWrite) {
    set_counter(1);
    mem_write_byte(TCR, 0x01);
    step_timer();
    step_timer();
    step_timer();
    EXPECT_EQ(counter(), 0xFFFE);
    // The steps pass 0, 0xFFFF and 0xFFFE. The third is no zero event, yet the status from the
    // earlier ones stays: stored 0xE1, plus status bit 1, plus bit 2 reading as 1, gives 0xE7.
    EXPECT_EQ(mem_read_byte(TCR), 0xE7);
    mem_write_byte(TCR, 0x03); // writing bit 1 does not set it
    EXPECT_EQ(mem_read_byte(TCR), 0xE5);
}

// The rows fit one rule: with bit 2 set the write latches if bit 0 is clear, and with bit 2 clear
// it latches if bit 5 is set. So 0x24 latches, 0x25 does not, and 0x21 does.
struct LatchCase {
    uint8_t written;
    bool latches;
};
const LatchCase latch_cases[] = {
    {0x04, true},  {0x05, false}, {0x20, true},  {0x00, false}, {0x21, true},
    {0x25, false}, {0x24, true},  {0x01, false}, {0x80, false}, {0xFF, false},
};

TEST_F(HwRegsTest, ControlWriteLatchesTheKeypadOnlyForItsStrobePatterns) {
    for (const LatchCase& c : latch_cases) {
        SCOPED_TRACE(static_cast<int>(c.written));
        // 0xAA and 0xBB cannot come from the M key alone, so they show that no latch took place. A
        // latch gives 0x06: the button's 0x04 and the signature's 0x02.
        machine.hw_regs.SLB = 0xAA;
        machine.hw_regs.SHB = 0xBB;
        key[KEY_M] = 1;
        mem_write_byte(SCR, c.written);
        EXPECT_EQ(mem_read_byte(SLB), c.latches ? 0x06 : 0xAA);
        EXPECT_EQ(mem_read_byte(SHB), c.latches ? 0x00 : 0xBB);
        // A latched word stays when the keys change, until the next strobe.
        key[KEY_M] = 0;
        EXPECT_EQ(mem_read_byte(SLB), c.latches ? 0x06 : 0xAA);
    }
    mem_write_byte(SCR, 0x04);
    EXPECT_EQ(mem_read_byte(SCR), 0x4C);
    EXPECT_EQ(mem_read_byte(SLB), 0x02);
}

// The fifteen rows cover every bit of the keypad word but 0x0002, the signature, which is set with
// no key down.
struct KeyCase {
    int scancode;
    uint16_t bit;
};
const KeyCase key_cases[] = {
    {KEY_W, 0x0001}, {KEY_M, 0x0004}, {KEY_N, 0x0008}, {KEY_H, 0x0010}, {KEY_G, 0x0020},
    {KEY_I, 0x0040}, {KEY_L, 0x0080}, {KEY_F, 0x0100}, {KEY_S, 0x0200}, {KEY_C, 0x0400},
    {KEY_E, 0x0800}, {KEY_B, 0x1000}, {KEY_V, 0x2000}, {KEY_J, 0x4000}, {KEY_COMMA, 0x8000},
};

TEST_F(HwRegsTest, EachKeySetsItsButtonBitBesideTheSignatureBit) {
    uint16_t all = 0x0002;
    for (const KeyCase& c : key_cases) {
        SCOPED_TRACE(c.bit);
        key[c.scancode] = -1; // held keys read as -1
        mem_write_byte(SCR, 0x04);
        EXPECT_EQ(mem_read_byte(SHB) << 8 | mem_read_byte(SLB), c.bit | 0x0002);
        key[c.scancode] = 0;
        all |= c.bit;
    }
    // Held together, no combination is suppressed.
    for (const KeyCase& c : key_cases)
        key[c.scancode] = 1;
    EXPECT_EQ(keypad_read(), all);
    EXPECT_EQ(all, 0xFFFF);
    release_all_keys();
    EXPECT_EQ(keypad_read(), 0x0002);
}

TEST_F(HwRegsTest, DigitAndBraceKeysChangeTheSettingsWhenTheKeypadIsLatched) {
    // The fixture does not set these options, so the test gives them values that differ from what
    // the first keys ask for.
    emu_options.frame_skip = 2;
    emu_options.flip = 1;
    mem_write_byte(SCR, 0x04);
    EXPECT_EQ(emu_options.frame_skip, 2);
    EXPECT_EQ(emu_options.flip, 1);

    key[KEY_3] = 1;
    key[KEY_7] = 1;
    mem_write_byte(SCR, 0x05); // no latch, no settings
    EXPECT_EQ(emu_options.frame_skip, 2);
    mem_write_byte(SCR, 0x04);
    // With 3 and 7 held together the higher digit wins.
    EXPECT_EQ(emu_options.frame_skip, 7);
    EXPECT_EQ(mem_read_byte(SLB), 0x02); // settings keys are not buttons
    release_all_keys();

    key[KEY_0] = 1;
    key[KEY_OPENBRACE] = 1;
    mem_write_byte(SCR, 0x20);
    EXPECT_EQ(emu_options.frame_skip, 0);
    EXPECT_EQ(emu_options.flip, 0);
    key[KEY_CLOSEBRACE] = 1;
    mem_write_byte(SCR, 0x20);
    // With both braces held the closing one wins and flip becomes 1.
    EXPECT_EQ(emu_options.flip, 1);
    key[KEY_OPENBRACE] = 0;
    key[KEY_CLOSEBRACE] = 0;
    key[KEY_9] = 1;
    mem_write_byte(SCR, 0x20);
    EXPECT_EQ(emu_options.frame_skip, 9);
    EXPECT_EQ(emu_options.flip, 1);
}

TEST_F(HwRegsTest, WiderWritesPassTheLowByteWithAnExtraLineAtLevelZero) {
    capture_log(0);
    mem_write_hword(WCR, 0x1234);
    // Of 0x1234 the low byte 0x34 reaches the register; its two writable bits are 0 and the upper
    // six are held at 1, which gives 0xFC.
    EXPECT_EQ(machine.hw_regs.WCR, 0xFC);
    mem_write_word(0x02000058, 0x12345678); // TLB through a mirror
    EXPECT_EQ(machine.hw_regs.TLB, 0x78);
    EXPECT_EQ(machine.hw_regs.THB, 0xFF);
    // The wide line prints the address as the caller gave it, 02000058, while the byte line prints
    // the decoded one, 02000018.
    EXPECT_EQ(log_text(), "\nWrite  HWORD HReg [02000024]:1234 !!!!!!"
                          "\nWrite  BYTE HCREG WCR [02000024]:34 "
                          "\nWrite  WORD HReg [02000058]:12345678 !!!!!!"
                          "\nWrite  BYTE HCREG TLB [02000018]:78 ");
    capture_log(1);
    mem_write_hword(WCR, 0x0000);
    EXPECT_EQ(log_text(), "\nWrite  BYTE HCREG WCR [02000024]:00 ");
}

TEST_F(HwRegsTest, WiderReadsReadTheByteTwiceAndZeroExtendIt) {
    capture_log(0);
    EXPECT_EQ(mem_read_word(SCR), 0x0000004Cu);
    EXPECT_EQ(mem_read_hword(0x02000022), 0x00E4);
    // The wide line stands between the two byte reads. At level 3 it disappears, but the byte is
    // still read twice.
    EXPECT_EQ(log_text(), "\nRead  BYTE HREG SCR [02000028]"
                          "\nRead  WORD HReg [02000028]:0000004c !!!!!!"
                          "\nRead  BYTE HREG SCR [02000028]"
                          "\nRead  BYTE HREG TCR [02000020]"
                          "\nRead  HWORD HReg [02000022]:00e4 !!!!!!"
                          "\nRead  BYTE HREG TCR [02000020]");
    capture_log(3);
    mem_read_hword(TLB);
    EXPECT_EQ(log_text(), "\nRead  BYTE HREG TLB [02000018]\nRead  BYTE HREG TLB [02000018]");
}

// A program that sets the timer up with byte stores and lets it run out: the first zero event
// enters the level-1 handler before the instruction it would have run, the second one comes while
// the handler runs and is refused; RETI resumes the interrupted instruction.
TEST_F(HwRegsTest, TimerInterruptEntersTheLevelOneHandlerOfAProgram) {
    testing_support::load_program(R"(
        start:
            movhi 0x0200, r0, r10
            movea 2, r0, r11
            st.b r11, 0x18[r10]   ; TLB: the counter starts at 2
            st.b r0, 0x1C[r10]    ; THB
            ldsr r0, psw          ; accept interrupts
            movea 0x09, r0, r11
            st.b r11, 0x20[r10]   ; TCR: enabled, zero interrupt, step 1
            add 1, r12            ; the counter goes to 1 before this one
        resumed:
            add 1, r12            ; the counter reaches 0 before this one: the handler runs first
            add 1, r12
        idle:
            br idle

            .org 0xFFFFFE10
            movea 0x77, r0, r20   ; runs in place of the interrupted add
            ld.b 0x20[r10], r21   ; TCR with the zero status
            st.b r11, 0x20[r10]   ; rewriting TCR clears it
            in.b 0x20[r10], r22
            reti
    )");
    capture_log(4);
    // Eight instructions up to and including the first add, then one of the handler.
    cpu_run(9, 1);
    // The request before the second add was taken: the handler's first instruction ran as the
    // ninth instruction of the run.
    EXPECT_EQ(machine.cpu.r[20], 0x77u);
    EXPECT_EQ(machine.cpu.r[12], 1u);
    EXPECT_EQ(machine.cpu.sysreg[SR_ECR], 0x0000FE10u);
    // The remaining four handler instructions, RETI among them, and the two adds that bring r12 to
    // 3.
    cpu_run(6, 1);
    const std::string log = log_text();
    EXPECT_EQ(interrupt_requests(log), 2) << log;
    // Equal first and last positions mean there is no second accepted request, though two were
    // made.
    EXPECT_EQ(log.find("\nInt 1"), log.rfind("\nInt 1")) << "only one request is accepted";
    EXPECT_EQ(machine.cpu.r[21], 0xFFFFFFEFu); // ld.b sign-extends 0xEF (enabled, zero, interrupt)
    EXPECT_EQ(machine.cpu.r[22], 0xEDu);       // in.b zero-extends; bit 1 cleared, bit 2 reads as 1
    // RETI went back to the interrupted add, and the program went on from there.
    EXPECT_EQ(machine.cpu.r[12], 3u);
    EXPECT_EQ(machine.cpu.sysreg[SR_PSW] & (PSW_EP | PSW_ID), 0u);
}

// A program that strobes the keypad and reads the latched word with byte loads.
TEST_F(HwRegsTest, ProgramLatchesAndReadsTheKeypad) {
    testing_support::load_program(R"(
        start:
            movhi 0x0200, r0, r10
            movea 0x04, r0, r11
            st.b r11, 0x28[r10]   ; SCR: latch
            in.b 0x10[r10], r12   ; SLB
            in.b 0x14[r10], r13   ; SHB
            ld.b 0x28[r10], r14   ; SCR
        idle:
            br idle
    )");
    key[KEY_M] = -1;
    key[KEY_COMMA] = -1;
    // Six instructions, up to the SCR load. SHB is read with in.b because ld.b would sign-extend
    // its 0x80; the 0x4C of SCR has bit 7 clear, so ld.b leaves it as it is.
    cpu_run(6, 1);
    EXPECT_EQ(machine.cpu.r[12], 0x06u);
    EXPECT_EQ(machine.cpu.r[13], 0x80u);
    EXPECT_EQ(machine.cpu.r[14], 0x0000004Cu);
}

} // namespace
