// The keypad's hardware read on the console's clock (see the header).
#include "bus/keypad_hardware.h"

#include "machine/console_clock.h"
#include "bus/hw_regs.h"
#include "cpu/cpu.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t SCR_READS_ONE = 0x4C;
// The keys whose press requests the interrupt: all but A, B and the always-set signature bit.
constexpr uint16_t INTERRUPTING_KEYS = 0xFFF1;

void update_line() {
    set_interrupt_line(KEYPAD_INTERRUPT, machine.keypad.interrupt_pending &&
                                             !(machine.hw_regs.SCR & SCR_INTERRUPT_OFF));
}

void latch(uint16_t word) {
    machine.hw_regs.SLB = static_cast<uint8_t>(word);
    machine.hw_regs.SHB = static_cast<uint8_t>(word >> 8);
}

} // namespace

void keypad_hardware_reset() {
    machine.keypad = KeypadHardware{};
    clock_schedule(EVENT_KEYPAD, NEVER);
}

void keypad_hardware_write_scr(uint8_t v) {
    machine.hw_regs.SCR = static_cast<uint8_t>((v & 0xB5) | 0x48);
    // Masking the interrupt is how a handler acknowledges it.
    if (v & SCR_INTERRUPT_OFF) machine.keypad.interrupt_pending = 0;
    if (v & SCR_ABORT) {
        machine.keypad.busy = 0;
        clock_schedule(EVENT_KEYPAD, NEVER);
    } else if (v & SCR_HARDWARE_READ) {
        // A start while a read runs leaves it to finish: a program that starts a read on every
        // poll, without waiting, still gets each finished word.
        if (!machine.keypad.busy) {
            machine.keypad.busy = 1;
            machine.keypad.interrupt_pending = 0;
            clock_schedule(EVENT_KEYPAD, machine.clock.now + KEYPAD_READ_CYCLES);
        }
    } else if (v & SCR_SOFTWARE_LATCH) {
        latch(keypad_read());
    }
    update_line();
}

uint8_t keypad_hardware_read_scr() {
    return static_cast<uint8_t>((machine.hw_regs.SCR & ~SCR_BUSY) | SCR_READS_ONE |
                                (machine.keypad.busy ? SCR_BUSY : 0));
}

void keypad_hardware_event(uint64_t) {
    const uint16_t word = keypad_read();
    latch(word);
    machine.keypad.busy = 0;
    machine.keypad.interrupt_pending = (word & INTERRUPTING_KEYS) != 0;
    update_line();
}
