// Interrupt entry: a request is accepted at once or forgotten.
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "frame/log.h"

namespace {

constexpr uint32_t HANDLER_BASE = 0xFFFFFE00;
constexpr uint32_t CAUSE_BASE = 0x0000FE00;
constexpr uint32_t HIGHEST_LEVEL = 15;

} // namespace

void cpu_interrupt(uint32_t level) {
    // kept as is
    debug_log(LOG_INT, log_stream, "\nInt atempt %x", level);
    const uint32_t psw = cpu.sysreg[SR_PSW];
    const uint32_t current_level = (psw & PSW_I_MASK) >> PSW_I_SHIFT;
    if (level > HIGHEST_LEVEL || (psw & (PSW_NP | PSW_EP | PSW_ID)) != 0 || level < current_level)
        return;
    // kept as is
    debug_log(LOG_CPU, log_stream, "\nInt %x", level);

    cpu.sysreg[SR_EIPC] = cpu.pc;
    cpu.sysreg[SR_EIPSW] = psw;
    cpu.pc = HANDLER_BASE + 16 * level;
    cpu.sysreg[SR_ECR] = CAUSE_BASE + 16 * level; // the whole register: FECC becomes 0
    // The I field cannot express 16, so level 15 leaves it at 15.
    const uint32_t new_level = level == HIGHEST_LEVEL ? HIGHEST_LEVEL : level + 1;
    cpu.sysreg[SR_PSW] = (psw & ~PSW_I_MASK) | PSW_EP | PSW_ID | (new_level << PSW_I_SHIFT);
    // The handler finds every enabled VIP interrupt reported as pending.
    vip_regs.INTPND = vip_regs.INTENB;
}
