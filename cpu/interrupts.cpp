// Interrupt entry: a request is accepted at once or forgotten.
#include "machine/console_clock.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "machine/machine_log.h"
#include "machine/machine.h"
#include "machine/warnings.h"

namespace {

constexpr uint32_t HANDLER_BASE = 0xFFFFFE00;
constexpr uint32_t CAUSE_BASE = 0x0000FE00;
constexpr uint32_t HIGHEST_LEVEL = 15;

} // namespace

void cpu_interrupt(uint32_t level) {
    // kept as is
    machine_log(LOG_INT, "\nInt atempt %x", level);
    const uint32_t psw = machine.cpu.sysreg[SR_PSW];
    const uint32_t current_level = (psw & PSW_I_MASK) >> PSW_I_SHIFT;
    if (level > HIGHEST_LEVEL || (psw & (PSW_NP | PSW_EP | PSW_ID)) != 0 || level < current_level)
        return;
    // kept as is
    machine_log(LOG_CPU, "\nInt %x", level);

    machine.cpu.sysreg[SR_EIPC] = machine.cpu.pc;
    machine.cpu.sysreg[SR_EIPSW] = psw;
    machine.cpu.pc = HANDLER_BASE + 16 * level;
    machine.cpu.sysreg[SR_ECR] = CAUSE_BASE + 16 * level; // the whole register: FECC becomes 0
    // The I field cannot express 16, so level 15 leaves it at 15.
    const uint32_t new_level = level == HIGHEST_LEVEL ? HIGHEST_LEVEL : level + 1;
    machine.cpu.sysreg[SR_PSW] = (psw & ~PSW_I_MASK) | PSW_EP | PSW_ID | (new_level << PSW_I_SHIFT);
    // The handler finds every enabled VIP interrupt reported as pending.
    machine.vip_regs.INTPND = machine.vip_regs.INTENB;
}

// Console mode: requests are lines that stand until the device drops them, and the processor
// takes the highest one it may as soon as it may.

namespace {

constexpr uint32_t PSW_AE = 1u << 13;
constexpr uint32_t DUPLEXED_HANDLER = 0xFFFFFFD0;
// Exception codes "-warn" watches for.
constexpr uint32_t ZERO_DIVISION_CODE = 0xFF80;
constexpr uint32_t FLOAT_ZERO_DIVISION_CODE = 0xFF68;
constexpr uint32_t ILLEGAL_OPCODE_CODE = 0xFF90;

uint32_t handler_of(uint32_t code) {
    // The floating-point exceptions, 0xFF60 to 0xFF70, share one handler.
    if ((code & 0xFFE0) == 0xFF60) return 0xFFFFFF60;
    return 0xFFFF0000u | (code & 0xFFF0);
}

} // namespace

void set_interrupt_line(uint32_t level, bool on) {
    const uint32_t bit = 1u << level;
    const uint32_t before = machine.cpu.interrupt_lines;
    machine.cpu.interrupt_lines = on ? before | bit : before & ~bit;
    if (machine.cpu.interrupt_lines & ~before) clock_stop_now();
}

bool cpu_accept_interrupt() {
    const uint32_t psw = machine.cpu.sysreg[SR_PSW];
    if (!interrupt_acceptable(machine.cpu.interrupt_lines, psw) || machine.cpu.halted == 2)
        return false;
    const uint32_t level = 31 - static_cast<uint32_t>(__builtin_clz(machine.cpu.interrupt_lines));
    machine_log(LOG_CPU, "\nInt %x", level);
    machine.cpu.halted = 0;
    machine.cpu.sysreg[SR_EIPC] = machine.cpu.pc;
    machine.cpu.sysreg[SR_EIPSW] = psw;
    machine.cpu.pc = HANDLER_BASE + 16 * level;
    machine.cpu.sysreg[SR_ECR] =
        (machine.cpu.sysreg[SR_ECR] & 0xFFFF0000u) | (CAUSE_BASE + 16 * level);
    const uint32_t new_level = level == HIGHEST_LEVEL ? HIGHEST_LEVEL : level + 1;
    machine.cpu.sysreg[SR_PSW] =
        (psw & ~(PSW_I_MASK | PSW_AE)) | PSW_EP | PSW_ID | (new_level << PSW_I_SHIFT);
    return true;
}

uint32_t cpu_exception(uint32_t code, uint32_t return_pc) {
    if (code == ILLEGAL_OPCODE_CODE) machine_warn(WARN_ILLEGAL_OPCODE, return_pc, return_pc);
    if (code == ZERO_DIVISION_CODE || code == FLOAT_ZERO_DIVISION_CODE)
        machine_warn(WARN_ZERO_DIVISION, return_pc, return_pc);
    const uint32_t psw = machine.cpu.sysreg[SR_PSW];
    machine_log(LOG_CPU, "\nException %04x at %08x", code, return_pc);
    if (psw & PSW_NP) {
        // An exception while the fatal one is handled: the processor stops until a reset, and the
        // run ends here so the clock moves on without it.
        machine_log(LOG_CPU, "\nFatal exception %04x at %08x", code, return_pc);
        machine.cpu.halted = 2;
        clock_stop_now();
        return return_pc;
    }
    if (psw & PSW_EP) {
        machine.cpu.sysreg[SR_FEPC] = return_pc;
        machine.cpu.sysreg[SR_FEPSW] = psw;
        machine.cpu.sysreg[SR_ECR] = (machine.cpu.sysreg[SR_ECR] & 0xFFFF) | (code << 16);
        machine.cpu.sysreg[SR_PSW] = (psw & ~PSW_AE) | PSW_NP | PSW_ID;
        return DUPLEXED_HANDLER;
    }
    machine.cpu.sysreg[SR_EIPC] = return_pc;
    machine.cpu.sysreg[SR_EIPSW] = psw;
    machine.cpu.sysreg[SR_ECR] = (machine.cpu.sysreg[SR_ECR] & 0xFFFF0000u) | code;
    machine.cpu.sysreg[SR_PSW] = (psw & ~PSW_AE) | PSW_EP | PSW_ID;
    return handler_of(code);
}
