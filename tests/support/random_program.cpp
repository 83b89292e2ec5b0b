/*
 * Builds assembly source from a seeded random generator, and separately turns the processor's
 * trace records into text. random_program lays out the reset jump, three interrupt vectors, the
 * register set-up, an endless loop of BODY random steps, the subroutines and the handlers. Writer
 * holds the generator, the text so far and the label counter. All random choices draw from that
 * one generator, so adding, removing or reordering a draw changes the rest of the program for a
 * given seed. trace_text does not use Writer: it reads the processor's global trace ring and
 * visited list.
 */
#include "tests/support/random_program.h"

#include <random>
#include <sstream>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "machine/machine.h"

namespace testing_support {

namespace {

// r20 and r22 point into work RAM, r21 at the hardware registers, r24 into a far mirror of the
// image; no random instruction writes them or r31 (the return address of the calls).
const int writable[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                        14, 15, 16, 17, 18, 19, 23, 25, 26, 27, 28, 29, 30};
// The calls draw a number below this and the definitions come from a loop over the same count, so
// every subroutine that is called exists.
constexpr int SUBROUTINES = 4;
// Counts calls of instruction(), not lines: a branch over three instructions is one step and
// writes five lines with its label.
constexpr int BODY = 160;

struct Writer {
    std::mt19937 rng;
    std::ostringstream out;
    int labels = 0;
    bool more = false; // r25 points into video memory, and video memory is read and written

    explicit Writer(uint32_t seed, bool more_kinds) : rng(seed), more(more_kinds) {}
    // Gives 0 to n - 1, and n must not be 0. The standard fixes mt19937's numbers but not how its
    // distributions use them, so a distribution here could give other programs with another
    // library.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    // For sources only: it can name any of the 32 registers, the pointers and r31 included,
    // because reading does not change them.
    std::string reg() { return "r" + std::to_string(below(32)); }
    // Draws again while the choice is r25 in a program that needs it as a pointer; the other
    // pointers are not in writable at all. A random destination must come from here, or a later
    // load or store could leave its memory area.
    std::string target() {
        for (;;) {
            const int r = writable[below(std::size(writable))];
            if (!more || r != 25) return "r" + std::to_string(r);
        }
    }
    std::string ram() { return below(2) ? "[r20]" : "[r22]"; }
    // Three reads in four go to work RAM and one to the image's mirror. Stores in ordinary steps
    // use ram() instead, so only the video memory group writes through r24.
    std::string readable() { return below(4) ? ram() : "[r24]"; }
    void line(const std::string& text) { out << "        " << text << "\n"; }

    // A write of value to a hardware register (offset from 0x02000000) in a random width.
    void hw_write(uint32_t offset, uint32_t value) {
        // This overwrites r19, which is allowed because it is in writable and nothing relies on
        // its value.
        line("movea " + std::to_string(value) + ", r0, r19");
        static const char* const stores[] = {"st.b", "out.b", "st.h", "out.w"};
        const char* op = stores[below(4)];
        // The width letter is at index 3 in "st.b" and at index 4 in "out.b". Byte stores keep the
        // offset and wider ones round it down to a multiple of four, so 0x1A would become 0x18.
        const uint32_t aligned = op[3] == 'b' || op[4] == 'b' ? offset : offset & ~3u;
        line(std::string(op) + " r19, " + std::to_string(aligned) + "[r21]");
    }

    // One random instruction (or a short group that does one thing).
    void instruction() {
        static const char* const reg_ops[] = {"mov",  "add", "sub", "cmp", "shl",
                                              "shr",  "sar", "mul", "div", "mulu",
                                              "divu", "or",  "and", "xor", "not"};
        static const char* const imm5_ops[] = {"mov", "add", "cmp", "shl", "shr", "sar", "setf"};
        static const char* const imm16_ops[] = {"movea", "addi", "ori", "andi", "xori", "movhi"};
        static const char* const loads[] = {"ld.b", "ld.h", "ld.w", "in.b", "in.h", "in.w"};
        static const char* const stores[] = {"st.b", "st.h", "st.w", "out.b", "out.h", "out.w"};
        static const char* const branches[] = {"bv",  "bl",  "be",  "bnh", "bn",
                                               "br",  "blt", "ble", "bnv", "bnl",
                                               "bne", "bh",  "bp",  "bge", "bgt"};
        static const char* const fpu_ops[] = {"cmpf.s", "cvt.ws", "cvt.sw", "addf.s",
                                              "subf.s", "mulf.s", "divf.s", "trnc.sw"};
        // Works as a percentage: the limits below are running totals, so the group between 30 and
        // 42 gets 12 steps in 100. The last group takes what is left.
        const uint32_t kind = below(100);
        // Without more, the test stops before below(8) and draws nothing. With it, about one step
        // in eight goes here and the kind already drawn is dropped.
        if (more && below(8) == 0) {
            // Video memory (its waits), the VIP's registers and the image, which ignores stores.
            static const char* const places[] = {"[r25]", "[r24]"};
            static const char* const ops[] = {"ld.w", "st.h", "ld.b", "st.w", "in.h", "st.b"};
            const char* op = ops[below(std::size(ops))];
            const std::string place = places[below(2)];
            // At most 0x7FC and a multiple of four, which suits every access width in ops.
            const uint32_t offset = below(0x800) & ~3u;
            // Only the store names begin with 's'. A store names its register before the address,
            // a load after it.
            if (op[0] == 's')
                line(std::string(op) + " " + reg() + ", " + std::to_string(offset) + place);
            else
                line(std::string(op) + " " + std::to_string(offset) + place + ", " + target());
            return;
        }
        if (kind < 30) {
            line(std::string(reg_ops[below(std::size(reg_ops))]) + " " + reg() + ", " + target());
        } else if (kind < 42) {
            // The 5-bit immediate is signed, -16 to 15: a draw of 5 gives -11. The cast must come
            // before the subtraction, as 5 - 16 in unsigned arithmetic wraps to 4294967285.
            line(std::string(imm5_ops[below(std::size(imm5_ops))]) + " " +
                 std::to_string(static_cast<int>(below(32)) - 16) + ", " + target());
        } else if (kind < 50) {
            line(std::string(imm16_ops[below(std::size(imm16_ops))]) + " " +
                 std::to_string(below(0x10000)) + ", " + reg() + ", " + target());
        } else if (kind < 60) {
            // The offset, 0 to 0xFFF, is not rounded, so halfword and word accesses get odd
            // addresses too. The highest address through r22 is 0x0500CFFF.
            line(std::string(loads[below(std::size(loads))]) + " " + std::to_string(below(0x1000)) +
                 readable() + ", " + target());
        } else if (kind < 70) {
            line(std::string(stores[below(std::size(stores))]) + " " + reg() + ", " +
                 std::to_string(below(0x1000)) + ram());
        } else if (kind < 76) {
            // The timer: small counts, so that zero events come often; any control bits.
            const uint32_t which = below(4);
            if (which == 0) hw_write(0x18, below(0x60));
            // Writes 1 in about one case of 16 and 0 otherwise, which keeps the counts small.
            if (which == 1) hw_write(0x1C, below(8) == 0 ? below(2) : 0);
            // Bit 0 ends up set in about 11 of 12 cases: the first draw sets it in five of six,
            // and the second in half of the rest.
            if (which == 2) hw_write(0x20, (below(6) ? 0x01 : 0) | below(0x20));
            if (which == 3) hw_write(0x28, below(0x100)); // SCR: a keypad latch or not
        } else if (kind < 81) {
            static const uint32_t registers[] = {0x18, 0x1C, 0x20, 0x28, 0x10};
            static const char* const hw_loads[] = {"ld.b", "in.b", "ld.h", "in.w"};
            const char* op = hw_loads[below(4)];
            line(std::string(op) + " " + std::to_string(registers[below(5)]) + "[r21], " +
                 target());
        } else if (kind < 89) {
            // A branch over up to three instructions, to a label of its own.
            const int label = labels++;
            // The label is new and lies ahead, so a taken branch only skips forward and the loop
            // still reaches its end. When n is 0 the branch leads to the next instruction.
            line(std::string(branches[below(std::size(branches))]) + " skip" +
                 std::to_string(label));
            for (uint32_t n = below(4); n > 0; n--)
                simple();
            out << "skip" << label << ":\n";
        } else if (kind < 92) {
            // The call puts its return address in r31. Subroutines and handlers make no calls
            // themselves, so that one register is enough.
            line("jal sub" + std::to_string(below(SUBROUTINES)));
        } else if (kind < 95) {
            line(std::string(fpu_ops[below(std::size(fpu_ops))]) + " " + reg() + ", " + target());
        } else {
            static const char* const others[] = {"ei",
                                                 "di",
                                                 "halt",
                                                 "trap 3",
                                                 "bstr 9",
                                                 ".hword 0x6C00",
                                                 ".hword 0xC800",
                                                 ".hword 0xD800",
                                                 "stsr psw, r23",
                                                 "caxi 0[r20], r1"};
            line(others[below(std::size(others))]);
        }
    }

    // Arithmetic only: what a branch skips or a subroutine does.
    void simple() {
        static const char* const ops[] = {"add", "sub", "xor", "or", "and", "shl", "sar", "mov"};
        line(std::string(ops[below(std::size(ops))]) + " " + reg() + ", " + target());
    }
};

} // namespace

std::string random_program(uint32_t seed, bool more) {
    Writer w(seed, more);
    // The processor begins at 0xFFFFFFF0 after a reset. The interrupt vectors written next are 16
    // bytes apart for each level, so level 4 is at 0xFFFFFE40, and each holds only a jump.
    w.out << "        .org 0xFFFFFFF0\n        jr start\n";
    // Handlers for the keypad (0), the timer (1) and the VIP (4) interrupts.
    for (uint32_t level : {0u, 1u, 4u})
        w.out << "        .org " << 0xFFFFFE00u + 16 * level << "\n        jr handler" << level
              << "\n";
    w.out << "        .org 0x07000000\nstart:\n";
    w.line("li 0x05000000, r20");
    w.line("li 0x02000000, r21");
    w.line("li 0x0500C000, r22");
    w.line("li 0x07F30000, r24");
    for (int r : writable)
        w.line("li " + std::to_string(w.rng()) + ", r" + std::to_string(r));
    // Must follow the loop above, which has just given r25 a random value.
    if (more) w.line("li 0x0001F000, r25");
    // Clears the status register, and with it the bits that hold interrupts back. It comes after
    // the pointers are set because the handlers store through r20.
    w.line("ldsr r0, psw");
    w.out << "loop:\n";
    for (int i = 0; i < BODY; i++)
        w.instruction();
    w.line("jr loop");
    for (int s = 0; s < SUBROUTINES; s++) {
        w.out << "sub" << s << ":\n";
        for (uint32_t n = 1 + w.below(4); n > 0; n--)
            w.simple();
        w.line("jmp [r31]");
    }
    for (uint32_t level : {0u, 1u, 4u}) {
        w.out << "handler" << level << ":\n";
        // Each level stores to a word of its own, so an interrupt shows in memory: level 4 writes
        // r5 to 0x05000110.
        w.line("st.w r" + std::to_string(level + 1) + ", " + std::to_string(0x100 + 4 * level) +
               "[r20]");
        for (uint32_t n = 1 + w.below(3); n > 0; n--)
            w.simple();
        // The timer's handler sometimes restarts the count, as games do.
        if (level == 1 && w.below(2)) w.hw_write(0x20, 0x0D | (w.below(2) << 4));
        w.line("reti");
    }
    return w.out.str();
}

std::string trace_text() {
    cpu_trace_sync();
    std::ostringstream out;
    // The position is in decimal, as std::hex comes after it, and the addresses that follow are
    // hexadecimal. The ring is printed in storage order, so the position is part of what two runs
    // must agree on.
    out << "trace " << pc_ring_pos << std::hex;
    for (uint32_t pc : pc_ring)
        out << " " << pc;
    visited_list_collect();
    out << "\nvisited";
    for (const VisitedNode* n = visited_list; n != nullptr; n = n->next)
        out << " " << n->pc;
    out << "\n";
    return out.str();
}

} // namespace testing_support
