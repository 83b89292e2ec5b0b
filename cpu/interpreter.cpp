// The V810 register file, the opcode map and the execution loop.
#include "cpu/cpu.h"

#include <cstdlib>
#include <cstring>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "cpu/alu_flags.h"
#include "cpu/bitstring_ops.h"
#include "cpu/fpu_ops.h"
#include "frame/log.h"
#include "frame/options.h"

CpuState cpu;
uint32_t pc_ring[PC_RING_SIZE];
int pc_ring_pos;
VisitedNode* visited_list;
int (*cpu_stop_check)() = nullptr;

// Indexed by ext_opcode: 0x00-0x3F the 6-bit opcode, 0x40-0x4F the branches by condition.
// kept as is
const OpcodeEntry opcode_table[80] = {
    // 0x00-0x0F: register to register
    {FMT_REG, "mov  "},
    {FMT_REG, "add  "},
    {FMT_REG, "sub  "},
    {FMT_REG, "cmp  "},
    {FMT_REG, "shl  "},
    {FMT_REG, "shr  "},
    {FMT_REG, "jmp  "},
    {FMT_REG, "sar  "},
    {FMT_REG, "mul  "},
    {FMT_REG, "div  "},
    {FMT_REG, "mulu "},
    {FMT_REG, "divu "},
    {FMT_REG, "or   "},
    {FMT_REG, "and  "},
    {FMT_REG, "xor  "},
    {FMT_REG, "not  "},
    // 0x10-0x1F: 5-bit immediate and system
    {FMT_IMM5, "mov  "},
    {FMT_IMM5, "add  "},
    {FMT_IMM5, "setf "},
    {FMT_IMM5, "cmp  "},
    {FMT_IMM5, "shl  "},
    {FMT_IMM5, "shr  "},
    {FMT_IMM5, "EI   "},
    {FMT_IMM5, "sar  "},
    {FMT_IMM5, "trap "},
    {FMT_NONE, "reti "},
    {FMT_NONE, "halt "},
    {FMT_INVALID, "???  "},
    {FMT_IMM5, "ldsr "},
    {FMT_IMM5, "stsr "},
    {FMT_IMM5, "DI   "},
    {FMT_BITSTR, "BSTR "},
    // 0x20-0x27: never selected (these first bytes are the conditional branches)
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    {FMT_INVALID, "???  "},
    // 0x28-0x2F: 16-bit immediate and jumps
    {FMT_IMM16, "movea"},
    {FMT_IMM16, "addi "},
    {FMT_JUMP26, "jr   "},
    {FMT_JUMP26, "jal  "},
    {FMT_IMM16, "ori  "},
    {FMT_IMM16, "andi "},
    {FMT_IMM16, "xori "},
    {FMT_IMM16, "movhi"},
    // 0x30-0x3F: loads, stores, ports and the floating-point group
    {FMT_LOAD, "ld.b "},
    {FMT_LOAD, "ld.h "},
    {FMT_INVALID, "muli "},
    {FMT_LOAD, "ld.w "},
    {FMT_STORE, "st.b "},
    {FMT_STORE, "st.h "},
    {FMT_INVALID, "maci "},
    {FMT_STORE, "st.w "},
    {FMT_LOAD, "in.b "},
    {FMT_LOAD, "in.h "},
    {FMT_LOAD, "caxi "},
    {FMT_LOAD, "in.w "},
    {FMT_STORE, "out.b"},
    {FMT_STORE, "out.h"},
    {FMT_EXT, "FPP  "},
    {FMT_STORE, "out.w"},
    // 0x40-0x4F: conditional branches, 0x40 + condition
    {FMT_BCOND, "bv   "},
    {FMT_BCOND, "bl   "},
    {FMT_BCOND, "be   "},
    {FMT_BCOND, "bnh  "},
    {FMT_BCOND, "bn   "},
    {FMT_BCOND, "br   "},
    {FMT_BCOND, "blt  "},
    {FMT_BCOND, "ble  "},
    {FMT_BCOND, "bnv  "},
    {FMT_BCOND, "bnl  "},
    {FMT_BCOND, "bne  "},
    {FMT_BCOND, "bh   "},
    {FMT_BCOND, "bp   "},
    {FMT_BCOND, "nop  "},
    {FMT_BCOND, "bge  "},
    {FMT_BCOND, "bgt  "},
};

namespace {

constexpr uint32_t IMAGE_START = 0x07000000;
constexpr uint32_t RESET_PC = 0xFFFFFFF0;
constexpr uint32_t LAST_INVALID_PC = 0x06FFFFFF;

// ext_opcode by the instruction's second byte: the conditional branches (100x xxxx) by their
// condition, everything else by its 6-bit opcode. A table, because the loop asks every time.
constexpr uint32_t ext_opcode_from_b1(uint32_t b1) {
    return (b1 & 0xE0) == 0x80 ? b1 >> 1 : b1 >> 2;
}
struct ExtOpcodeTable {
    uint8_t of[256];
    constexpr ExtOpcodeTable() : of{} {
        for (uint32_t b1 = 0; b1 < 256; b1++)
            of[b1] = static_cast<uint8_t>(ext_opcode_from_b1(b1));
    }
};
constexpr ExtOpcodeTable ext_opcode_table;
constexpr const uint8_t* ext_opcode_of = ext_opcode_table.of;

// Branch conditions that combine flags.
constexpr bool psw_lt(uint32_t psw) {
    return ((psw >> 1) ^ (psw >> 2)) & 1;
} // S xor OV
constexpr bool psw_z(uint32_t psw) {
    return psw & PSW_Z;
}
constexpr bool psw_cy(uint32_t psw) {
    return psw & PSW_CY;
}

// One mark per halfword of the cartridge image, for the executed-address listing; allocated at
// the first run that records, for the image then in place.
uint64_t* visited_marks;
uint32_t visited_marks_words;
const uint8_t* visited_marks_image;
uint32_t visited_marks_end;

void visited_marks_free() {
    free(visited_marks);
    visited_marks = nullptr;
    visited_marks_words = 0;
    visited_marks_image = nullptr;
    visited_marks_end = 0;
}

// The marks of the image in place, ready for a run that records its addresses. Marks made for
// another image would not fit this one: they are dropped.
uint64_t* visited_marks_for_run() {
    if (rom.buffer == nullptr) return nullptr;
    if (visited_marks == nullptr || visited_marks_image != rom.buffer ||
        visited_marks_end != rom.end) {
        visited_marks_free();
        visited_marks_words = (rom.end - IMAGE_START) / 2 / 64 + 1;
        visited_marks = static_cast<uint64_t*>(
            alloc_or_die(visited_marks_words * sizeof(uint64_t), "the executed-address marks"));
        visited_marks_image = rom.buffer;
        visited_marks_end = rom.end;
    }
    return visited_marks;
}

void log_invalid_pc(uint32_t unreduced_pc) {
    debug_log(LOG_CPU, log_stream, "\nPC Invalid %4x", unreduced_pc); // kept as is
}

void log_invalid_opcode(uint32_t pc, uint32_t word) {
    // kept as is (also the unassembler's line)
    debug_log(LOG_CPU, log_stream, "\n%08lx\t\t%2x %2x  ;Invalid Opcode",
              static_cast<unsigned long>(pc), word & 0xFF, (word >> 8) & 0xFF);
}

} // namespace

void pc_ring_record(uint32_t pc) {
    pc_ring[pc_ring_pos] = pc;
    if (++pc_ring_pos > PC_RING_SIZE - 1) pc_ring_pos = 0;
}

void visited_list_add(uint32_t address) {
    // Addresses outside the image never reach a listing: the program stops on them.
    if (rom.buffer == nullptr || address < IMAGE_START || address > rom.end) return;
    uint64_t* marks = visited_marks_for_run();
    const uint32_t half = (address - IMAGE_START) >> 1;
    marks[half >> 6] |= uint64_t{1} << (half & 63);
}

void visited_list_collect() {
    if (visited_marks == nullptr) return;
    // The marks and the list are both in ascending order: one merge pass keeps the list sorted
    // and free of duplicates, as inserting each address one at a time would.
    VisitedNode** link = &visited_list;
    for (uint32_t word = 0; word < visited_marks_words; word++) {
        uint64_t bits = visited_marks[word];
        while (bits != 0) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            const uint32_t address = IMAGE_START + ((word * 64 + bit) << 1);
            while (*link != nullptr && (*link)->pc < address)
                link = &(*link)->next;
            if (*link != nullptr && (*link)->pc == address) continue;
            // Allocated one at a time and released with free() by the listing's owner.
            VisitedNode* node =
                static_cast<VisitedNode*>(alloc_or_die(sizeof(VisitedNode), "the address list"));
            node->pc = address;
            node->next = *link;
            *link = node;
            link = &node->next;
        }
        visited_marks[word] = 0;
    }
}

void visited_list_free() {
    while (visited_list != nullptr) {
        VisitedNode* head = visited_list;
        visited_list = head->next;
        free(head);
    }
}

void cpu_trace_reset() {
    memset(pc_ring, 0, sizeof pc_ring);
    pc_ring_pos = 0;
    visited_marks_free();
    visited_list_free();
}

void cpu_reset() {
    cpu.r[0] = 0;
    cpu.pc = RESET_PC;
    cpu.sysreg[SR_ECR] = 0x0000FFF0;
    cpu.sysreg[SR_PSW] = 0x00008000;
    cpu.sysreg[SR_PIR] = 0x00008300;
    cpu.sysreg[SR_TKCW] = 0x000000E0;
}

CpuStop cpu_run(int32_t count, int skip_stop_check) {
    // The hot state lives in locals: pc, PSW and the ring position are written back wherever
    // someone else may look at them (the timer's interrupt entry, LDSR/STSR, the sub-groups,
    // the exits).
    uint32_t* const R = cpu.r;
    uint32_t pc = cpu.pc;
    uint32_t psw = cpu.sysreg[SR_PSW];
    int ring_pos = pc_ring_pos;
    const uint8_t* const image = rom.buffer;
    const uint32_t pc_mask = rom.end & 0x07FFFFFE;
    int (*const stop_check)() = skip_stop_check == 0 ? cpu_stop_check : nullptr;
    // Under "-disasm" the mark is set in place: a call here would cost the loop its registers.
    uint64_t* const visit_marks = emu_options.disasm != 0 ? visited_marks_for_run() : nullptr;

    CpuStop stop = CPU_COUNT_DONE;
    for (int32_t remaining = count; remaining > 0; remaining--) {
        if (stop_check != nullptr && stop_check() != 0) {
            stop = CPU_STOP_REQUESTED;
            break;
        }
        // The timer step; only its zero event may enter an interrupt handler, so only then does
        // the state go back to memory.
        if ((hw_regs.TCR & 0x01) && timer_count_down()) {
            cpu.pc = pc;
            cpu.sysreg[SR_PSW] = psw;
            timer_zero_event();
            pc = cpu.pc;
            psw = cpu.sysreg[SR_PSW];
        }
        const uint32_t unreduced_pc = pc;
        pc &= pc_mask;
        pc_ring[ring_pos] = pc;
        ring_pos = ring_pos == PC_RING_SIZE - 1 ? 0 : ring_pos + 1;
        if (pc <= LAST_INVALID_PC) {
            log_invalid_pc(unreduced_pc);
            stop = CPU_INVALID_PC;
            break;
        }
        if (visit_marks != nullptr) { // pc now lies inside the image
            const uint32_t half = (pc - IMAGE_START) >> 1;
            visit_marks[half >> 6] |= uint64_t{1} << (half & 63);
        }

        // The image buffer carries 4 bytes of zero padding, so the fetch at its last halfword
        // stays inside it and reads a second halfword of 0.
        uint32_t word;
        memcpy(&word, image + (pc - IMAGE_START), sizeof word);
        R[0] = 0;
        const uint32_t ext_opcode = ext_opcode_of[(word >> 8) & 0xFF];
        const uint32_t reg1 = word & 0x1F; // also imm5, regID and the bit-string sub-operation
        const uint32_t reg2 = (word >> 5) & 0x1F;
        const uint32_t imm16 = word >> 16; // also disp16

        switch (ext_opcode) {
        // Register to register: reg2 <- reg2 op reg1.
        case 0x00: // mov
            pc += 2;
            R[reg2] = R[reg1];
            break;
        case 0x01: { // add
            pc += 2;
            const uint32_t a = R[reg2], b = R[reg1], sum = a + b;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_add(a, b, sum));
            R[reg2] = sum;
            break;
        }
        case 0x02: { // sub
            pc += 2;
            const uint32_t a = R[reg2], b = R[reg1], difference = a - b;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_sub(a, b, difference));
            R[reg2] = difference;
            break;
        }
        case 0x03: { // cmp
            pc += 2;
            const uint32_t a = R[reg2], b = R[reg1];
            psw = psw_with_flags(psw, PSW_FLAGS, flags_sub(a, b, a - b));
            break;
        }
        case 0x04: { // shl
            pc += 2;
            const uint32_t value = R[reg2], n = R[reg1] & 31, result = value << n;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shl(value, n, result));
            R[reg2] = result;
            break;
        }
        case 0x05: { // shr
            pc += 2;
            const uint32_t value = R[reg2], n = R[reg1] & 31, result = value >> n;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, n, result));
            R[reg2] = result;
            break;
        }
        case 0x06: // jmp [reg1]
            pc = R[reg1] & ~1u;
            break;
        case 0x07: { // sar
            pc += 2;
            const uint32_t value = R[reg2], n = R[reg1] & 31;
            const uint32_t result = static_cast<uint32_t>(static_cast<int32_t>(value) >> n);
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, n, result));
            R[reg2] = result;
            break;
        }
        case 0x08: { // mul: high word to r30 first, so reg2 = r30 keeps the low word
            pc += 2;
            const int64_t product =
                int64_t{static_cast<int32_t>(R[reg1])} * int64_t{static_cast<int32_t>(R[reg2])};
            const uint32_t low = static_cast<uint32_t>(product);
            const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
            R[30] = high;
            R[reg2] = low;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(low) | mul_overflow(high, reg2 == 30));
            break;
        }
        case 0x09: { // div: by zero changes nothing
            pc += 2;
            const uint32_t dividend = R[reg2], divisor = R[reg1];
            if (divisor == 0) break;
            uint32_t quotient, remainder;
            if (div_overflow(dividend, divisor)) {
                // -2^31 / -1 does not fit (and would trap on the host): the quotient wraps
                // to -2^31 and the remainder is 0.
                quotient = 0x80000000u;
                remainder = 0;
            } else {
                const int32_t s_dividend = static_cast<int32_t>(dividend);
                const int32_t s_divisor = static_cast<int32_t>(divisor);
                quotient = static_cast<uint32_t>(s_dividend / s_divisor);
                remainder = static_cast<uint32_t>(s_dividend % s_divisor);
            }
            R[30] = remainder;
            R[reg2] = quotient;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(quotient) | div_overflow(dividend, divisor));
            break;
        }
        case 0x0A: { // mulu
            pc += 2;
            const uint64_t product = uint64_t{R[reg1]} * uint64_t{R[reg2]};
            const uint32_t low = static_cast<uint32_t>(product);
            const uint32_t high = static_cast<uint32_t>(product >> 32);
            R[30] = high;
            R[reg2] = low;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                                 flags_zs(low) | mulu_overflow(high, reg2 == 30));
            break;
        }
        case 0x0B: { // divu: by zero changes nothing
            pc += 2;
            const uint32_t dividend = R[reg2], divisor = R[reg1];
            if (divisor == 0) break;
            const uint32_t quotient = dividend / divisor;
            R[30] = dividend % divisor;
            R[reg2] = quotient;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(quotient));
            break;
        }
        case 0x0C: { // or
            pc += 2;
            const uint32_t result = R[reg2] | R[reg1];
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x0D: { // and
            pc += 2;
            const uint32_t result = R[reg2] & R[reg1];
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x0E: { // xor
            pc += 2;
            const uint32_t result = R[reg2] ^ R[reg1];
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x0F: { // not
            pc += 2;
            const uint32_t result = ~R[reg1];
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }

        // 5-bit immediate forms and the system instructions.
        case 0x10: // mov imm5
            pc += 2;
            R[reg2] = sign_extend_5(reg1);
            break;
        case 0x11: { // add imm5
            pc += 2;
            const uint32_t a = R[reg2], b = sign_extend_5(reg1), sum = a + b;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_add(a, b, sum));
            R[reg2] = sum;
            break;
        }
        case 0x12: // setf: not carried out
            pc += 2;
            break;
        case 0x13: { // cmp imm5
            pc += 2;
            const uint32_t a = R[reg2], b = sign_extend_5(reg1);
            psw = psw_with_flags(psw, PSW_FLAGS, flags_sub(a, b, a - b));
            break;
        }
        case 0x14: { // shl imm5 (the count is not sign-extended)
            pc += 2;
            const uint32_t value = R[reg2], result = value << reg1;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shl(value, reg1, result));
            R[reg2] = result;
            break;
        }
        case 0x15: { // shr imm5
            pc += 2;
            const uint32_t value = R[reg2], result = value >> reg1;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, reg1, result));
            R[reg2] = result;
            break;
        }
        case 0x16: // EI
            pc += 2;
            psw &= ~PSW_ID;
            break;
        case 0x17: { // sar imm5
            pc += 2;
            const uint32_t value = R[reg2];
            const uint32_t result = static_cast<uint32_t>(static_cast<int32_t>(value) >> reg1);
            psw = psw_with_flags(psw, PSW_FLAGS, flags_shr(value, reg1, result));
            R[reg2] = result;
            break;
        }
        case 0x18: // trap: no exception is entered
            pc += 2;
            // kept as is
            debug_log(LOG_CPU, log_stream, "\nUnhandled opcode! trap");
            break;
        case 0x19: // reti: NP selects the fatal-exception pair
            if (psw & PSW_NP) {
                pc = cpu.sysreg[SR_FEPC];
                psw = cpu.sysreg[SR_FEPSW];
            } else {
                pc = cpu.sysreg[SR_EIPC];
                psw = cpu.sysreg[SR_EIPSW];
            }
            break;
        case 0x1A: // halt: does not wait
            pc += 2;
            // kept as is
            debug_log(LOG_CPU, log_stream, "\nUnhandled opcode! halt");
            break;
        case 0x1B: // ???
            log_invalid_opcode(pc, word);
            pc += 2;
            break;
        case 0x1C: // ldsr reg2, regID
            pc += 2;
            cpu.sysreg[SR_PSW] = psw;
            cpu.sysreg[reg1] = R[reg2];
            psw = cpu.sysreg[SR_PSW];
            break;
        case 0x1D: // stsr regID, reg2
            pc += 2;
            cpu.sysreg[SR_PSW] = psw;
            R[reg2] = cpu.sysreg[reg1];
            break;
        case 0x1E: // DI
            pc += 2;
            psw |= PSW_ID;
            break;
        case 0x1F: // BSTR: the group's handlers only report
            pc += 2;
            // kept as is
            debug_log(LOG_CPU, log_stream, "\nBitStr");
            cpu.pc = pc;
            cpu.sysreg[SR_PSW] = psw;
            bitstring_execute(reg1, reg2);
            psw = cpu.sysreg[SR_PSW];
            break;

        // Never selected: these first bytes decode as conditional branches.
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
            log_invalid_opcode(pc, word);
            pc += 2;
            break;

        // 16-bit immediate forms (reg1 is only read) and the jumps.
        case 0x28: // movea
            pc += 4;
            R[reg2] = R[reg1] + sign_extend_16(imm16);
            break;
        case 0x29: { // addi
            pc += 4;
            const uint32_t a = R[reg1], b = sign_extend_16(imm16), sum = a + b;
            psw = psw_with_flags(psw, PSW_FLAGS, flags_add(a, b, sum));
            R[reg2] = sum;
            break;
        }
        case 0x2A: // jr
            pc += sign_extend_26(((word & 0x3FF) << 16) | imm16) & ~1u;
            break;
        case 0x2B: // jal
            R[31] = pc + 4;
            pc += sign_extend_26(((word & 0x3FF) << 16) | imm16) & ~1u;
            break;
        case 0x2C: { // ori
            pc += 4;
            const uint32_t result = R[reg1] | imm16;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x2D: { // andi: the zero-extended immediate clears the sign
            pc += 4;
            const uint32_t result = R[reg1] & imm16;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x2E: { // xori
            pc += 4;
            const uint32_t result = R[reg1] ^ imm16;
            psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
            R[reg2] = result;
            break;
        }
        case 0x2F: // movhi
            pc += 4;
            R[reg2] = R[reg1] + (imm16 << 16);
            break;

        // Loads, stores and ports: address reg1 + disp16, aligned down to the width.
        case 0x30: // ld.b
            pc += 4;
            R[reg2] = sign_extend_8(mem_read_byte(R[reg1] + sign_extend_16(imm16)));
            break;
        case 0x31: // ld.h
            pc += 4;
            R[reg2] = sign_extend_16(mem_read_hword((R[reg1] + sign_extend_16(imm16)) & ~1u));
            break;
        case 0x32: // muli
            log_invalid_opcode(pc, word);
            pc += 2;
            break;
        case 0x33: // ld.w
            pc += 4;
            R[reg2] = mem_read_word((R[reg1] + sign_extend_16(imm16)) & ~3u);
            break;
        case 0x34: // st.b
            pc += 4;
            mem_write_byte(R[reg1] + sign_extend_16(imm16), static_cast<uint8_t>(R[reg2]));
            break;
        case 0x35: // st.h
            pc += 4;
            mem_write_hword((R[reg1] + sign_extend_16(imm16)) & ~1u,
                            static_cast<uint16_t>(R[reg2]));
            break;
        case 0x36: // maci
            log_invalid_opcode(pc, word);
            pc += 2;
            break;
        case 0x37: // st.w
            pc += 4;
            mem_write_word((R[reg1] + sign_extend_16(imm16)) & ~3u, R[reg2]);
            break;
        case 0x38: // in.b
            pc += 4;
            R[reg2] = port_in_byte(R[reg1] + sign_extend_16(imm16)) & 0xFF;
            break;
        case 0x39: // in.h
            pc += 4;
            R[reg2] = port_in_hword((R[reg1] + sign_extend_16(imm16)) & ~1u) & 0xFFFF;
            break;
        case 0x3A: // caxi: not carried out
            pc += 4;
            break;
        case 0x3B: // in.w
            pc += 4;
            R[reg2] = port_in_word((R[reg1] + sign_extend_16(imm16)) & ~3u);
            break;
        case 0x3C: // out.b
            pc += 4;
            port_out_byte(R[reg1] + sign_extend_16(imm16), static_cast<uint8_t>(R[reg2]));
            break;
        case 0x3D: // out.h
            pc += 4;
            port_out_hword((R[reg1] + sign_extend_16(imm16)) & ~1u, static_cast<uint16_t>(R[reg2]));
            break;
        case 0x3E: // FPP: the group dispatches on bits 15-10 of the second halfword
            pc += 4;
            cpu.pc = pc;
            cpu.sysreg[SR_PSW] = psw;
            fpu_execute(imm16 >> 10, reg2, reg1);
            psw = cpu.sysreg[SR_PSW];
            break;
        case 0x3F: // out.w
            pc += 4;
            port_out_word((R[reg1] + sign_extend_16(imm16)) & ~3u, R[reg2]);
            break;

        // Conditional branches: pc + disp9 when taken, else the next instruction.
        case 0x40: pc += (psw & PSW_OV) ? sign_extend_9(word & 0x1FE) : 2; break; // bv
        case 0x41: pc += psw_cy(psw) ? sign_extend_9(word & 0x1FE) : 2; break;    // bl
        case 0x42: pc += psw_z(psw) ? sign_extend_9(word & 0x1FE) : 2; break;     // be
        case 0x43:                                                                // bnh
            pc += (psw_cy(psw) || psw_z(psw)) ? sign_extend_9(word & 0x1FE) : 2;
            break;
        case 0x44: pc += (psw & PSW_S) ? sign_extend_9(word & 0x1FE) : 2; break; // bn
        case 0x45: pc += sign_extend_9(word & 0x1FE); break;                     // br
        case 0x46: pc += psw_lt(psw) ? sign_extend_9(word & 0x1FE) : 2; break;   // blt
        case 0x47:                                                               // ble
            pc += (psw_lt(psw) || psw_z(psw)) ? sign_extend_9(word & 0x1FE) : 2;
            break;
        case 0x48: pc += !(psw & PSW_OV) ? sign_extend_9(word & 0x1FE) : 2; break; // bnv
        case 0x49: pc += !psw_cy(psw) ? sign_extend_9(word & 0x1FE) : 2; break;    // bnl
        case 0x4A: pc += !psw_z(psw) ? sign_extend_9(word & 0x1FE) : 2; break;     // bne
        case 0x4B:                                                                 // bh
            pc += !(psw_cy(psw) || psw_z(psw)) ? sign_extend_9(word & 0x1FE) : 2;
            break;
        case 0x4C: pc += !(psw & PSW_S) ? sign_extend_9(word & 0x1FE) : 2; break; // bp
        case 0x4D: pc += 2; break;                                                // nop
        case 0x4E: pc += !psw_lt(psw) ? sign_extend_9(word & 0x1FE) : 2; break;   // bge
        case 0x4F:                                                                // bgt
            pc += !(psw_lt(psw) || psw_z(psw)) ? sign_extend_9(word & 0x1FE) : 2;
            break;
        default: // ext_opcode_of gives at most 0x4F
            __builtin_unreachable();
        }
    }
    cpu.pc = pc;
    cpu.sysreg[SR_PSW] = psw;
    pc_ring_pos = ring_pos;
    return stop;
}
