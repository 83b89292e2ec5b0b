// The hardware control registers: link port, keypad, timer and wait control. The link port
// transfers nothing and wait control slows nothing; both only keep what is written.
#include "bus/hw_regs.h"

#include <cstdint>

#include "bus/console_timer.h"
#include "bus/keypad_hardware.h"
#include "cpu/cpu.h"
#include "machine/machine_log.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/warnings.h"

namespace {

// Address bits 0-1 and 6-23 are not decoded: every register repeats every 64 bytes and all four
// bytes of a word reach it.
constexpr uint32_t DECODE_MASK = 0x0200003C;

enum WriteEffect : uint8_t {
    WRITE_REFUSED, // read-only or empty slot: an error line, nothing stored
    WRITE_MASKED,  // register <- (v AND keep) OR set
    WRITE_TIMER_LOW,
    WRITE_TIMER_HIGH,
    WRITE_TCR,
    WRITE_SCR,
};

struct HwRegister {
    const char* name; // null for an empty slot
    uint8_t* storage;
    uint8_t read_or; // bits that always read as 1
    WriteEffect effect;
    uint8_t keep;
    uint8_t set;
};

// One row per decoded slot, (address >> 2) AND 15.
const HwRegister registers[16] = {
    {"CCR", &machine.hw_regs.CCR, 0x04, WRITE_MASKED, 0x94, 0x69},
    {"CCSR", &machine.hw_regs.CCSR, 0x04, WRITE_MASKED, 0x9A, 0x60},
    {"CDTR", &machine.hw_regs.CDTR, 0x00, WRITE_MASKED, 0xFF, 0x00},
    {"CDRR", &machine.hw_regs.CDRR, 0x00, WRITE_REFUSED, 0, 0},
    {"SLB", &machine.hw_regs.SLB, 0x00, WRITE_REFUSED, 0, 0},
    {"SHB", &machine.hw_regs.SHB, 0x00, WRITE_REFUSED, 0, 0},
    {"TLB", &machine.hw_regs.TLB, 0x00, WRITE_TIMER_LOW, 0, 0},
    {"THB", &machine.hw_regs.THB, 0x00, WRITE_TIMER_HIGH, 0, 0},
    {"TCR", &machine.hw_regs.TCR, 0x04, WRITE_TCR, 0, 0},
    {"WCR", &machine.hw_regs.WCR, 0x00, WRITE_MASKED, 0xFF, 0xFC},
    {"SCR", &machine.hw_regs.SCR, 0x4C, WRITE_SCR, 0, 0},
    {},
    {},
    {},
    {},
    {},
};

const HwRegister& find_register(uint32_t masked) {
    return registers[(masked >> 2) & 0x0F];
}

void write_tcr(uint8_t v) {
    machine.hw_regs.TCR = static_cast<uint8_t>((v & 0x1D) | TCR_READS_ONE);
    if (v & TCR_ZERO_CLEAR) {
        machine.hw_regs.TCR = static_cast<uint8_t>((v & 0x19) | TCR_READS_ONE);
        machine.hw_regs.TLB = static_cast<uint8_t>(machine.hw_regs.timer_reload);
        machine.hw_regs.THB = static_cast<uint8_t>(machine.hw_regs.timer_reload >> 8);
    }
}

void write_scr(uint8_t v) {
    machine.hw_regs.SCR = static_cast<uint8_t>((v & 0xB5) | 0x48);
    const bool latch = (v & SCR_HARDWARE_READ) ? !(v & SCR_ABORT) : (v & SCR_SOFTWARE_LATCH) != 0;
    if (!latch) return;
    const uint16_t word = keypad_read();
    machine.hw_regs.SLB = static_cast<uint8_t>(word);
    machine.hw_regs.SHB = static_cast<uint8_t>(word >> 8);
}

constexpr uint16_t SIGNATURE_BIT = 0x0002;

} // namespace

void hw_regs_power_on() {
    machine.hw_regs = HwRegs{0x6D, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xE4, 0xFC, 0x4C, 0};
}

namespace {

// The log's read of a wider access goes through here as well; only the access itself warns.
uint8_t read_byte(uint32_t address, bool warn) {
    const uint32_t a = address & DECODE_MASK;
    const HwRegister& reg = find_register(a);
    if (reg.name == nullptr) {
        // kept as is
        machine_log(LOG_BUS, "\nRead  BYTE HREG error [%08x]", a);
        return 0;
    }
    // kept as is
    machine_log(LOG_HW, "\nRead  BYTE HREG %s [%08x]", reg.name, a);
    if (console_mode()) {
        // The timer counts and the keypad reads on the console's clock.
        if (reg.effect == WRITE_TIMER_LOW || reg.effect == WRITE_TIMER_HIGH) console_timer_sync();
        if (reg.effect == WRITE_SCR) return keypad_hardware_read_scr();
        // The keys are not all in until the hardware read ends.
        if (warn && warnings.on && machine.keypad.busy &&
            (reg.storage == &machine.hw_regs.SLB || reg.storage == &machine.hw_regs.SHB))
            machine_warn(WARN_KEYPAD_READ_EARLY, machine.cpu.pc, address);
    }
    return static_cast<uint8_t>(*reg.storage | reg.read_or);
}

} // namespace

uint8_t hw_read_byte(uint32_t address) {
    return read_byte(address, true);
}

void hw_write_byte(uint32_t address, uint8_t value) {
    const uint32_t a = address & DECODE_MASK;
    const HwRegister& reg = find_register(a);
    if (reg.name == nullptr || reg.effect == WRITE_REFUSED) {
        // kept as is
        machine_log(LOG_BUS, "\nWrite  BYTE HREG error [%08x]:%04x ", a, value);
        return;
    }
    // kept as is
    machine_log(LOG_HW, "\nWrite  BYTE HCREG %s [%08x]:%02x ", reg.name, a, value);
    if (console_mode()) {
        switch (reg.effect) {
        case WRITE_TIMER_LOW: console_timer_write_low(value); return;
        case WRITE_TIMER_HIGH: console_timer_write_high(value); return;
        case WRITE_TCR: console_timer_write_tcr(value); return;
        case WRITE_SCR: keypad_hardware_write_scr(value); return;
        default: break;
        }
    }
    switch (reg.effect) {
    case WRITE_REFUSED: return;
    case WRITE_MASKED: *reg.storage = static_cast<uint8_t>((value & reg.keep) | reg.set); return;
    case WRITE_TIMER_LOW:
        machine.hw_regs.TLB = value;
        machine.hw_regs.timer_reload = static_cast<uint16_t>(machine.hw_regs.THB << 8 | value);
        return;
    case WRITE_TIMER_HIGH:
        machine.hw_regs.THB = value;
        machine.hw_regs.timer_reload = static_cast<uint16_t>(value << 8 | machine.hw_regs.TLB);
        return;
    case WRITE_TCR: write_tcr(value); return;
    case WRITE_SCR: write_scr(value); return;
    }
}

// The registers are one byte wide. Wider reads show the register's line twice because the byte
// is read once for the extra line and once for the result.
// The first read is made whatever the level, as it logs a line of its own.
uint16_t hw_read_hword(uint32_t address) {
    const uint8_t shown = read_byte(address, false);
    // kept as is
    machine_log(LOG_BUS, "\nRead  HWORD HReg [%08x]:%04x !!!!!!", address, shown);
    return read_byte(address, true);
}

uint32_t hw_read_word(uint32_t address) {
    const uint8_t shown = read_byte(address, false);
    // kept as is
    machine_log(LOG_BUS, "\nRead  WORD HReg [%08x]:%08x !!!!!!", address,
                static_cast<uint32_t>(shown));
    return read_byte(address, true);
}

void hw_write_hword(uint32_t address, uint16_t value) {
    // kept as is
    machine_log(LOG_BUS, "\nWrite  HWORD HReg [%08x]:%04x !!!!!!", address, value);
    hw_write_byte(address, static_cast<uint8_t>(value));
}

void hw_write_word(uint32_t address, uint32_t value) {
    // kept as is
    machine_log(LOG_BUS, "\nWrite  WORD HReg [%08x]:%08x !!!!!!", address, value);
    hw_write_byte(address, static_cast<uint8_t>(value));
}

void timer_zero_event() {
    machine.hw_regs.TCR |= TCR_ZERO_STATUS;
    if (machine.hw_regs.TCR & TCR_ZERO_INTERRUPT) cpu_interrupt(TIMER_INTERRUPT);
}

uint16_t keypad_read() {
    const uint16_t buttons = machine_host.keypad_word != nullptr ? machine_host.keypad_word() : 0;
    return static_cast<uint16_t>(buttons | SIGNATURE_BIT);
}
