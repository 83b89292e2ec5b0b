// The V810 unassembler, the trace-ring and exit listings, and the register and memory dumps.
//
// Everything here reads emulated memory through the bus, so a listing sees exactly what the
// processor would read at the same address (masking, mirrors, register ranges).
#include "debug/disassembler.h"

#include <cstdlib>

#include "bus/memory_map.h"
#include "cpu/bitstring_ops.h"
#include "cpu/cpu.h"
#include "cpu/fpu_ops.h"
#include "cpu/opcode_map.h"
#include "frame/log.h"
#include "machine/machine.h"

void (*listing_target)(uint32_t target, FILE* stream) = nullptr;
const char* (*listing_name_at)(uint32_t address) = nullptr;

namespace {

constexpr int OP_JMP = 0x06;
constexpr int OP_LDSR = 0x1C;
constexpr int OP_STSR = 0x1D;

// The printf conversions of the listing are the "long" ones; these keep the values 32-bit.
unsigned long hex32(uint32_t v) {
    return static_cast<unsigned long>(v);
}
long signed32(uint32_t v) {
    return static_cast<long>(static_cast<int32_t>(v));
}

// Writes one line for the instruction at a and returns its length.
uint32_t disassemble_one(uint32_t a, FILE* stream) {
    const uint32_t b0 = mem_peek_byte(a);
    const uint32_t b1 = mem_peek_byte(a + 1);
    const uint32_t b2 = mem_peek_byte(a + 2);
    const uint32_t b3 = mem_peek_byte(a + 3);
    const uint32_t h = b0 | (b1 << 8);
    const uint32_t l = b2 | (b3 << 8);
    const int index = static_cast<int>(opcode_index(b1));
    const int reg1 = static_cast<int>(h & 0x1F);
    const int reg2 = static_cast<int>((h >> 5) & 0x1F);
    const OpcodeEntry& entry = opcode_map[index];
    const char* name = entry.mnemonic;
    if (listing_name_at != nullptr) {
        if (const char* label = listing_name_at(a)) fprintf(stream, "\n%s:", label);
    }

    // kept as is
    switch (entry.format) {
    case FMT_REG:
        if (index == OP_JMP)
            fprintf(stream, "\n%08lx\t%s\t\t[$%d]", hex32(a), name, reg1);
        else
            fprintf(stream, "\n%08lx\t%s\t\t$%d, $%d", hex32(a), name, reg1, reg2);
        break;
    case FMT_IMM5:
        if (index == OP_LDSR)
            fprintf(stream, "\n%08lx\t%s\t\t $%d, $s%d", hex32(a), name, reg2, reg1);
        else if (index == OP_STSR)
            fprintf(stream, "\n%08lx\t%s\t\t $s%d, $%d", hex32(a), name, reg1, reg2);
        else
            fprintf(stream, "\n%08lx\t%s\t\t%ld, $%d", hex32(a), name, signed32(sign_extend_5(h)),
                    reg2);
        break;
    case FMT_BCOND:
        fprintf(stream, "\n%08lx\t%s\t\t%ld", hex32(a), name, signed32(branch_displacement(h)));
        if (listing_target != nullptr) listing_target(a + branch_displacement(h), stream);
        break;
    case FMT_JUMP26:
        fprintf(stream, "\n%08lx\t%s\t\t%ld", hex32(a), name, signed32(jump_displacement(h, l)));
        if (listing_target != nullptr) listing_target(a + jump_displacement(h, l), stream);
        break;
    case FMT_IMM16:
        fprintf(stream, "\n%08lx\t%s\t\t%x, $%d, $%d", hex32(a), name, static_cast<unsigned>(l),
                reg1, reg2);
        break;
    case FMT_LOAD:
        fprintf(stream, "\n%08lx\t%s\t\t%ld[$%d], $%d", hex32(a), name, signed32(sign_extend_16(l)),
                reg1, reg2);
        break;
    case FMT_NONE: fprintf(stream, "\n%08lx\t%s", hex32(a), name); break;
    case FMT_STORE:
        fprintf(stream, "\n%08lx\t%s\t\t$%d, %ld[$%d]", hex32(a), name, reg2,
                signed32(sign_extend_16(l)), reg1);
        break;
    case FMT_BITSTR:
        if (reg1 < 16)
            fprintf(stream, "\n%08lx\t%s, $%d", hex32(a), bitstring_ops[reg1].name, reg2);
        else
            fprintf(stream, "\n%08lx\tBError", hex32(a));
        break;
    case FMT_EXT: {
        const uint32_t sub = b3 >> 2;
        if (sub < 16)
            fprintf(stream, "\n%08lx\t%s  $%d, $%d", hex32(a), fpu_ops[sub].name, reg2, reg1);
        else
            fprintf(stream, "\n%08lx\tFError", hex32(a));
        break;
    }
    default:
        fprintf(stream, "\n%08lx\t\t%2x %2x  ;Invalid Opcode", hex32(a), static_cast<unsigned>(b0),
                static_cast<unsigned>(b1));
        break;
    }
    return entry.length;
}

} // namespace

uint32_t disassemble(uint32_t address, int32_t count, FILE* stream) {
    for (int32_t i = 0; i < count; ++i)
        address += disassemble_one(address, stream);
    return address;
}

void pc_ring_dump() {
    // The log may already be gone (a stop after shutdown began); the ring is then not listed, but
    // its position is kept either way.
    cpu_trace_sync();
    for (int i = 0; i < PC_RING_SIZE; ++i) {
        if (log_stream != nullptr) disassemble(pc_ring[pc_ring_pos], 1, log_stream);
        pc_ring_pos = pc_ring_next(pc_ring_pos);
    }
}

void exit_on_invalid_pc() {
    // The log may be set to drop the stop's own line: the terminal always learns why the run
    // ended, and where to look.
    fflush(stdout);
    // kept as is
    fprintf(stderr,
            "error: the program jumped outside the cartridge, to %08lx; its last %d "
            "instructions are listed in %s\n",
            hex32(invalid_pc_target), PC_RING_SIZE, log_place());
    pc_ring_dump();
    log_close();
    exit(1);
}

void visited_list_print() {
    visited_list_collect();
    if (log_stream == nullptr) return;
    for (const VisitedNode* node = visited_list; node != nullptr; node = node->next)
        disassemble(node->pc, 1, log_stream);
}

void dump_registers() {
    for (int n = 0; n < 32; n += 4)
        // kept as is
        printf("\n$%02d %08lx, $%02d %08lx, $%02d %08lx, $%02d %08lx", n, hex32(machine.cpu.r[n]),
               n + 1, hex32(machine.cpu.r[n + 1]), n + 2, hex32(machine.cpu.r[n + 2]), n + 3,
               hex32(machine.cpu.r[n + 3]));
    // kept as is
    printf("\n$PSW %08lx", hex32(machine.cpu.sysreg[SR_PSW]));
}

void dump_memory(uint32_t address, int lines) {
    for (int i = 0; i < lines; ++i) {
        const uint32_t b = address + 16u * static_cast<uint32_t>(i);
        // kept as is
        printf("\n%08lx", hex32(b));
        for (uint32_t offset = 0; offset < 16; offset += 8) {
            // Read one by one, upwards: some registers change on a read (DPSTTS, XPCTRL), and
            // the order of a call's arguments is not the order of the addresses.
            unsigned h[4];
            for (uint32_t k = 0; k < 4; ++k)
                h[k] = mem_peek_hword(b + offset + 2 * k);
            // kept as is
            printf("  %04x %04x %04x %04x", h[0], h[1], h[2], h[3]);
        }
    }
}
