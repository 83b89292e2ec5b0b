// The fast interpreter: the image's code decoded once into blocks of straight instructions,
// each block charged its instructions or cycles at its start, and the integer flags made only
// where something reads them. The switch of cpu/interpreter.cpp is its reference.
//
// A block starts where the loop comes back to its head (after a jump, a branch, an instruction
// that may change what the clock or the interrupts do) and holds the instructions up to the next
// such one, which ends it. The head charges the whole block when it fits before the deadline;
// when it does not, the block's first instruction runs alone, charged as the reference charges
// it, and the head looks again at the next one: an event is taken at the same instruction as
// there. An access that reaches the bus may move the deadline or add a wait: when the block may
// no longer fit (console mode) or the timer must be counted (an access to the registers in the
// default mode), the block's later instructions are given back and the block ends after it.
//
// An exit to a known pc (the end, a branch, JR, JAL, and JMP while it goes to the same place)
// keeps a link to the block it went to and enters it straight when the head would charge it
// whole; links live in the arena, so emptying it drops them with their blocks.
//
// Decoding also looks ahead within the block: an instruction whose flags are written again
// before anything reads them takes a plain form that makes none, and a few pairs that compilers
// write for one step (mov and a shift or add of what it moved, movhi and movea, cmp or add imm5
// and the branch on it) run as one.
//
// Only the image is decoded: the processor runs nothing else (any other pc is the invalid-PC
// stop), and the image changes only when another is installed, which drops every block.
#include <cstdlib>
#include <cstring>

#include "bus/hw_regs.h"
#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "bus/vram_layout.h"
#include "cpu/alu_flags.h"
#include "cpu/bitstring_ops.h"
#include "cpu/cpu.h"
#include "cpu/fpu_ops.h"
#include "cpu/instruction_cycles.h"
#include "cpu/opcode_map.h"
#include "cpu/polling_loops.h"
#include "cpu/run_support.h"
#include "machine/console_clock.h"
#include "machine/host.h"
#include "machine/machine.h"

#if defined(__GNUC__)

using namespace run_support;

namespace {

// One decoded instruction. A block is a head (op BLOCK_HEAD), its instructions and an end
// (op BLOCK_END), one after another. The head holds the block's count in `after`, its cycles in
// `imm`, its cycles but the last one's in `after_cycles` and its start in `pc`; the end holds in
// `pc` where the program goes on after the block's last instruction, when that one does not jump.
// The exits (the end, and a last instruction that branches or jumps) learn in `next` the block
// they last went to, which the run enters straight when it starts at the pc gone to.
struct Decoded {
    uint8_t op;            // the opcode map row, or one of the two below
    uint8_t reg1;          // also imm5, regID and the sub-operation of the groups
    uint8_t reg2;          //
    uint8_t cycles;        // console mode: instruction_cycles of the row
    uint8_t after;         // instructions of the block after this one
    mutable uint8_t loop;  // a branch: LOOP_SELF, LOOP_NO_POLL
    uint16_t after_cycles; // their cycles
    uint32_t imm;          // the operand as the row uses it (sign-extended, shifted, a step; the
                           // first halfword of an invalid opcode)
    uint32_t pc;           // where the instruction lies
    mutable const Decoded* next; // an exit's last block, null until it has gone to one
    const void* handler;         // op's code in the loop that last ran the cache (Handlers)
};
// A block's last instruction that branches back to the block's start: the trace then needs no
// note each time round (a stretch that goes on past such a branch went back to its start).
constexpr uint8_t LOOP_SELF = 1;
// A backward branch whose loop the loop finder ruled out, for as long as the image stays.
constexpr uint8_t LOOP_NO_POLL = 2;
constexpr uint8_t BLOCK_HEAD = 80;
constexpr uint8_t BLOCK_END = 81;

// The plain forms of the flag-setting rows: the same result with no flags made, for an
// instruction whose flags the block overwrites before anything can read them.
enum PlainForm : uint8_t {
    PLAIN_ADD = 82,
    PLAIN_SUB,
    PLAIN_CMP, // nothing left to do
    PLAIN_SHL,
    PLAIN_SHR,
    PLAIN_SAR,
    PLAIN_OR,
    PLAIN_AND,
    PLAIN_XOR,
    PLAIN_NOT,
    PLAIN_ADD_IMM5,
    PLAIN_CMP_IMM5,
    PLAIN_SHL_IMM5,
    PLAIN_SHR_IMM5,
    PLAIN_SAR_IMM5,
    PLAIN_ADDI,
    PLAIN_ORI,
    PLAIN_ANDI,
    PLAIN_XORI,
    // Pairs run as one (a mov and a plain row that works on what it moved, movhi and movea
    // making one constant), as compilers write one three-operand step; the second instruction
    // stays decoded behind the first and is only stepped over.
    MOV_SHL_IMM5,
    MOV_SHR_IMM5,
    MOV_SAR_IMM5,
    MOV_ADD_IMM5,
    MOV_ADD,
    MOVHI_MOVEA,
    // cmp (register or imm5) and the conditional branch after it, by the branch's condition:
    // the condition follows from the two operands straight.
    CMP_BRANCH,
    CMP_IMM5_BRANCH = CMP_BRANCH + 16,
    // add imm5 (a loop's count) and the conditional branch after it, by condition.
    ADD_IMM5_BRANCH = CMP_IMM5_BRANCH + 16,
    HANDLER_COUNT = ADD_IMM5_BRANCH + 16
};

// What a row does to the flags, for the block's flag liveness.
enum FlagEffect : uint8_t {
    FLAGS_KEPT,    // neither reads nor writes them
    FLAGS_WRITTEN, // writes Z, S, OV and CY, reads none
    FLAGS_ZSO,     // writes Z, S and OV, keeps CY
    FLAGS_READ,    // may read any of them, or the block may stop after it (a bus access)
};

struct FlagRow {
    uint8_t op, plain;
    FlagEffect effect;
};
constexpr FlagRow FLAG_ROWS[] = {
    {0x01, PLAIN_ADD, FLAGS_WRITTEN},      {0x02, PLAIN_SUB, FLAGS_WRITTEN},
    {0x03, PLAIN_CMP, FLAGS_WRITTEN},      {0x04, PLAIN_SHL, FLAGS_WRITTEN},
    {0x05, PLAIN_SHR, FLAGS_WRITTEN},      {0x07, PLAIN_SAR, FLAGS_WRITTEN},
    {0x0C, PLAIN_OR, FLAGS_ZSO},           {0x0D, PLAIN_AND, FLAGS_ZSO},
    {0x0E, PLAIN_XOR, FLAGS_ZSO},          {0x0F, PLAIN_NOT, FLAGS_ZSO},
    {0x11, PLAIN_ADD_IMM5, FLAGS_WRITTEN}, {0x13, PLAIN_CMP_IMM5, FLAGS_WRITTEN},
    {0x14, PLAIN_SHL_IMM5, FLAGS_WRITTEN}, {0x15, PLAIN_SHR_IMM5, FLAGS_WRITTEN},
    {0x17, PLAIN_SAR_IMM5, FLAGS_WRITTEN}, {0x29, PLAIN_ADDI, FLAGS_WRITTEN},
    {0x2C, PLAIN_ORI, FLAGS_ZSO},          {0x2D, PLAIN_ANDI, FLAGS_ZSO},
    {0x2E, PLAIN_XORI, FLAGS_ZSO},
};

// Rows that leave the flags alone; every other row not in FLAG_ROWS counts as reading them.
constexpr bool keeps_flags(uint32_t op) {
    switch (op) {
    case 0x00: // mov
    case 0x10: // mov imm5
    case 0x1E: // DI
    case 0x28: // movea
    case 0x2F: // movhi
    case 0x4D: // nop
        return true;
    default: return false;
    }
}

struct FlagTables {
    FlagEffect effect[HANDLER_COUNT];
    uint8_t plain[HANDLER_COUNT]; // the plain form of a row, or the row itself
    uint8_t full[HANDLER_COUNT];  // the row a plain or paired form came from, or the row itself
};
constexpr FlagTables make_flag_tables() {
    FlagTables t{};
    for (uint32_t op = 0; op < HANDLER_COUNT; op++) {
        t.effect[op] = keeps_flags(op) ? FLAGS_KEPT : FLAGS_READ;
        t.plain[op] = t.full[op] = static_cast<uint8_t>(op);
    }
    for (const FlagRow& row : FLAG_ROWS) {
        t.effect[row.op] = row.effect;
        t.plain[row.op] = row.plain;
        t.full[row.plain] = row.op;
    }
    for (uint32_t op = MOV_SHL_IMM5; op <= MOV_ADD; op++)
        t.full[op] = 0x00;
    t.full[MOVHI_MOVEA] = 0x2F;
    for (uint32_t cond = 0; cond < 16; cond++) {
        t.full[CMP_BRANCH + cond] = 0x03;
        t.full[CMP_IMM5_BRANCH + cond] = 0x13;
        t.full[ADD_IMM5_BRANCH + cond] = 0x11;
    }
    return t;
}
constexpr FlagTables flag_tables = make_flag_tables();

// The longest block: its counts stay small, and a run of data decoded as code stays cheap.
constexpr uint32_t BLOCK_MAX = 64;

// The decoded blocks of the installed image: one pointer per halfword of the image to the
// block that starts there, and the blocks in one arena. A full arena is emptied whole.
constexpr uint32_t ARENA_SLOTS = 1u << 18;
struct BlockCache {
    Decoded** start;    // by (pc - IMAGE_START) / 2, null where no block starts yet
    uint32_t halfwords; // of the image the index covers
    Decoded* arena;     // ARENA_SLOTS slots
    uint32_t used;      // slots of the arena taken
    uint32_t installs;  // rom_installs when the index was made
    const uint8_t* image;
    // The code of each op, for the form of the loop (counted or console, recording or not)
    // whose handlers the decoded instructions hold.
    const void* const* handlers;
};
BlockCache blocks;

void blocks_free() {
    free(blocks.start);
    free(blocks.arena);
    blocks = {};
}

// The cache of the image in place, empty when another was installed since. False without
// memory, when the run falls back on the reference.
bool blocks_ready() {
    if (blocks.start != nullptr && blocks.installs == rom_installs && blocks.image == rom.buffer)
        return true;
    blocks_free();
    if (rom.buffer == nullptr) return false;
    const uint32_t halfwords = (rom.end - IMAGE_START) / 2 + 1;
    blocks.start = static_cast<Decoded**>(calloc(halfwords, sizeof(Decoded*)));
    blocks.arena = static_cast<Decoded*>(malloc(ARENA_SLOTS * sizeof(Decoded)));
    if (blocks.start == nullptr || blocks.arena == nullptr) {
        blocks_free();
        return false;
    }
    blocks.halfwords = halfwords;
    blocks.installs = rom_installs;
    blocks.image = rom.buffer;
    return true;
}

// Rows that end their block: they move pc anywhere, may enter an exception, change what the
// clock or the interrupts do, or charge cycles of their own.
constexpr bool ends_block(uint32_t op) {
    switch (op) {
    case 0x06: // jmp
    case 0x09: // div
    case 0x0B: // divu
    case 0x16: // EI
    case 0x18: // trap
    case 0x19: // reti
    case 0x1A: // halt
    case 0x1B: // ???
    case 0x1C: // ldsr
    case 0x1F: // BSTR
    case 0x2A: // jr
    case 0x2B: // jal
    case 0x32: // muli
    case 0x36: // maci
    case 0x3A: // caxi
    case 0x3E: // FPP
        return true;
    default: return (op >= 0x20 && op <= 0x27) || is_conditional_branch(op);
    }
}

// Rows that write reg2: one that writes r0 ends its block, so that r0 is made 0 again at the
// next head, before the next instruction reads it.
constexpr bool writes_reg2(uint32_t op) {
    switch (op) {
    case 0x06:
    case 0x03:
    case 0x13:
    case 0x16:
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x1F:
    case 0x2A:
    case 0x2B:
    case 0x32:
    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
    case 0x3C:
    case 0x3D:
    case 0x3F: return false;
    default: return op < 0x40 && !(op >= 0x20 && op <= 0x27);
    }
}

// The operand of a row, worked out once.
uint32_t operand_of(uint32_t op, uint32_t word) {
    const uint32_t reg1 = word & 0x1F, imm16 = word >> 16;
    switch (opcode_map[op].format) {
    case FMT_IMM5: return op == 0x10 || op == 0x11 || op == 0x13 ? sign_extend_5(reg1) : reg1;
    case FMT_BCOND: return branch_displacement(word);
    case FMT_JUMP26: return jump_displacement(word, imm16) & ~1u;
    case FMT_IMM16:
        if (op == 0x28 || op == 0x29) return sign_extend_16(imm16);
        if (op == 0x2F) return imm16 << 16;
        return imm16;
    case FMT_LOAD:
    case FMT_STORE: return sign_extend_16(imm16);
    case FMT_INVALID: return word & 0xFFFF;
    default: return imm16;
    }
}

// The loop's form changed (from a counted run to a console one, say): every decoded
// instruction takes the new form's code for its op.
void retarget_blocks(const void* const* handlers) {
    for (uint32_t i = 0; i < blocks.used; i++)
        blocks.arena[i].handler = handlers[blocks.arena[i].op];
    blocks.handlers = handlers;
}

// Decodes the block that starts at pc (in the image) into the arena.
Decoded* decode_block(uint32_t pc, uint32_t pc_mask) {
    if (blocks.used + BLOCK_MAX + 2 > ARENA_SLOTS) {
        memset(blocks.start, 0, blocks.halfwords * sizeof(Decoded*));
        blocks.used = 0;
    }
    Decoded* const head = blocks.arena + blocks.used;
    Decoded* const first = head + 1;
    uint32_t n = 0, end = pc;
    for (uint32_t at = pc;;) {
        uint32_t word;
        // The image carries 4 bytes of padding: a fetch at its last halfword stays inside.
        memcpy(&word, rom.buffer + (at - IMAGE_START), sizeof word);
        const uint32_t op = opcode_index_of[(word >> 8) & 0xFF];
        const uint32_t reg2 = (word >> 5) & 0x1F;
        Decoded& d = first[n++];
        d.op = static_cast<uint8_t>(op);
        d.reg1 = static_cast<uint8_t>(word & 0x1F);
        d.reg2 = static_cast<uint8_t>(reg2);
        d.cycles = instruction_cycles[op];
        d.imm = operand_of(op, word);
        d.pc = at;
        d.next = nullptr;
        d.loop = is_conditional_branch(op) && at + d.imm == pc ? LOOP_SELF : 0;
        end = at + opcode_map[op].length;
        if (ends_block(op) || (reg2 == 0 && writes_reg2(op)) || n == BLOCK_MAX) break;
        // The next instruction must lie in the image as it is, unreduced: a step past the
        // image's end is left to the head.
        if (end > rom.end || (end & pc_mask) != end) break;
        at = end;
    }
    // Backwards from the block's end, where anything may read the flags: an instruction whose
    // flags are all written again before a reader takes its plain form. A logic row keeps CY,
    // so it only needs Z, S and OV dead. Every bus access counts as a reader, as the block may
    // stop after it; a run alone takes the full form again (GO_ALONE).
    bool zso_live = true, cy_live = true;
    for (uint32_t i = n; i-- > 0;) {
        Decoded& d = first[i];
        switch (flag_tables.effect[d.op]) {
        case FLAGS_KEPT: break;
        case FLAGS_WRITTEN:
            if (!zso_live && !cy_live) d.op = flag_tables.plain[d.op];
            zso_live = cy_live = false;
            break;
        case FLAGS_ZSO:
            if (!zso_live) d.op = flag_tables.plain[d.op];
            zso_live = false;
            break;
        case FLAGS_READ: zso_live = cy_live = true; break;
        }
    }
    // The pairs. The second's plain form means its flags are not read; a register form must not
    // read the register the mov wrote.
    for (uint32_t i = 0; i + 1 < n; i++) {
        Decoded& d = first[i];
        const Decoded& second = first[i + 1];
        uint8_t pair = 0;
        if (d.op == 0x00 && second.reg2 == d.reg2) {
            switch (second.op) {
            case PLAIN_SHL_IMM5: pair = MOV_SHL_IMM5; break;
            case PLAIN_SHR_IMM5: pair = MOV_SHR_IMM5; break;
            case PLAIN_SAR_IMM5: pair = MOV_SAR_IMM5; break;
            case PLAIN_ADD_IMM5: pair = MOV_ADD_IMM5; break;
            case PLAIN_ADD: pair = second.reg1 != d.reg2 ? MOV_ADD : 0; break;
            default: break;
            }
        } else if (d.op == 0x2F && second.op == 0x28 && second.reg1 == d.reg2 &&
                   second.reg2 == d.reg2) {
            pair = MOVHI_MOVEA;
        } else if ((d.op == 0x03 || d.op == 0x13 || d.op == 0x11) &&
                   is_conditional_branch(second.op)) {
            const uint32_t base = d.op == 0x03   ? CMP_BRANCH
                                  : d.op == 0x13 ? CMP_IMM5_BRANCH
                                                 : ADD_IMM5_BRANCH;
            pair = static_cast<uint8_t>(base + (second.op & 15));
        }
        if (pair != 0) {
            d.op = pair;
            i++;
        }
    }
    uint32_t later = 0, later_cycles = 0;
    for (uint32_t i = n; i-- > 0;) {
        first[i].after = static_cast<uint8_t>(later);
        first[i].after_cycles = static_cast<uint16_t>(later_cycles);
        later++;
        later_cycles += first[i].cycles;
    }
    *head = {};
    head->op = BLOCK_HEAD;
    head->pc = pc;
    head->after = static_cast<uint8_t>(n);
    head->imm = later_cycles;
    head->after_cycles = static_cast<uint16_t>(later_cycles - first[n - 1].cycles);
    first[n] = {};
    first[n].op = BLOCK_END;
    first[n].pc = end;
    for (uint32_t i = 0; i <= n + 1; i++)
        head[i].handler = blocks.handlers[head[i].op];
    blocks.used += n + 2;
    blocks.start[(pc - IMAGE_START) >> 1] = head;
    return head;
}

// The lazy flags: the last flag-setting instruction's kind, operands and result. Z and S always
// follow from the result; OV and CY from the kind.
enum FlagKind : uint32_t {
    FLAGS_IN_PSW, // PSW holds them
    FLAGS_ADD,    // a + b
    FLAGS_SUB,    // a - b
    FLAGS_LOGIC,  // Z and S of the result, OV cleared, CY kept
};

// PSW with the lazy flags made.
ALWAYS_INLINE inline uint32_t flags_made(uint32_t psw, uint32_t kind, uint32_t a, uint32_t result) {
    switch (kind) {
    case FLAGS_ADD: return psw_with_flags(psw, PSW_FLAGS, flags_add(a, result - a, result));
    case FLAGS_SUB: return psw_with_flags(psw, PSW_FLAGS, flags_sub(a, a - result, result));
    case FLAGS_LOGIC: return psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(result));
    default: return psw;
    }
}

// PSW with the lazy CY made, the only flag the logic rule keeps (the others are left stale).
ALWAYS_INLINE inline uint32_t carry_made(uint32_t psw, uint32_t kind, uint32_t a, uint32_t result) {
    switch (kind) {
    case FLAGS_ADD: return (psw & ~PSW_CY) | (result < a ? PSW_CY : 0);
    case FLAGS_SUB: return (psw & ~PSW_CY) | (a < a - result ? PSW_CY : 0);
    default: return psw;
    }
}

// A branch or SETF condition under the lazy flags: Z and S straight from the last result.
ALWAYS_INLINE inline bool lazy_condition(uint32_t cond, uint32_t psw, uint32_t kind, uint32_t a,
                                         uint32_t result) {
    if (kind != FLAGS_IN_PSW) {
        const bool negated = (cond & 8) != 0;
        if ((cond & 7) == 2) return (result == 0) != negated;
        if ((cond & 7) == 4) return ((result >> 31) != 0) != negated;
        if ((cond & 7) == 5) return !negated;
        psw = flags_made(psw, kind, a, result);
    }
    return condition_holds(cond, psw);
}

// A branch or SETF condition on the flags of a - b, from a and b.
ALWAYS_INLINE inline bool sub_condition(uint32_t cond, uint32_t a, uint32_t b) {
    bool holds = true;
    switch (cond & 7) {
    case 0: holds = (((a ^ b) & (a ^ (a - b))) >> 31) != 0; break;             // OV
    case 1: holds = a < b; break;                                              // CY
    case 2: holds = a == b; break;                                             // Z
    case 3: holds = a <= b; break;                                             // CY or Z
    case 4: holds = ((a - b) >> 31) != 0; break;                               // S
    case 5: holds = true; break;                                               // always
    case 6: holds = static_cast<int32_t>(a) < static_cast<int32_t>(b); break;  // S xor OV
    case 7: holds = static_cast<int32_t>(a) <= static_cast<int32_t>(b); break; // or Z
    }
    return (cond & 8) ? !holds : holds;
}

// The same for the flags of a + b.
ALWAYS_INLINE inline bool add_condition(uint32_t cond, uint32_t a, uint32_t b) {
    return condition_holds(cond, flags_add(a, b, a + b));
}

template <typename T> T bus_read(uint32_t address) {
    if constexpr (sizeof(T) == 1)
        return mem_read_byte(address);
    else if constexpr (sizeof(T) == 2)
        return mem_read_hword(address);
    else
        return mem_read_word(address);
}

template <typename T> void bus_write(uint32_t address, T value) {
    if constexpr (sizeof(T) == 1)
        mem_write_byte(address, value);
    else if constexpr (sizeof(T) == 2)
        mem_write_hword(address, value);
    else
        mem_write_word(address, value);
}

// The loop's hot state (pc, PSW, the lazy flags, the instruction running) is handled by the
// macros below rather than by lambdas: a lambda that captures it, once another lambda calls it,
// leaves it in memory for the whole loop.
// No breakpoint: pc is always even.
constexpr uint32_t NO_BREAK = 1;

// break_at (counted mode): the run also ends before the instruction there, or right after it when
// an interrupt entered within the same step ran it first (as single steps would see it); every
// instruction then goes through the head.
template <bool recording, bool console>
CpuStop run_blocks(int32_t count, int skip_stop_check, uint32_t break_at) {
    uint32_t* const R = machine.cpu.r;
    uint32_t pc = machine.cpu.pc;
    uint32_t psw = machine.cpu.sysreg[SR_PSW];
    // The second operand of the lazy flags follows from the first and the result.
    uint32_t flag_kind = FLAGS_IN_PSW, flag_a = 0, flag_result = 0;
    PendingTrace& notes = pending_trace;
    uint64_t stretch_count = notes.stretch_count;
    const int64_t started_before = notes.started;
    const uint32_t notes_base = static_cast<uint32_t>(started_before);
    // Counted mode: what the trace counts up to the batch's start, so that the instructions
    // before an instruction are this less the budget left (set with every new deadline).
    int64_t trace_base = started_before;
    const uint8_t* const image = rom.buffer;
    const uint32_t pc_mask = rom.end & 0x07FFFFFE;
    Decoded** const block_start = blocks.start;
    int (*const stop_check)() = skip_stop_check == 0 ? machine_host.stop_requested : nullptr;
    uint8_t* const visit_marks = recording ? recording_marks() : nullptr;
    const uintptr_t visit_base =
        reinterpret_cast<uintptr_t>(visit_marks) - (uintptr_t{IMAGE_START} >> 1);

    CpuStop stop = CPU_COUNT_DONE;
    // The instruction that asks is one of the batch.
    RunClock clock{count, 0, 0,
                   break_at != NO_BREAK    ? 0
                   : stop_check != nullptr ? CPU_STOP_CHECK_BATCH - 1
                                           : INT32_MAX};
    int32_t next_stop_check = 0; // instructions started when the stop check is asked next
    // With break_at: where the last instruction lay (each runs alone then).
    uint32_t ran_alone = NO_BREAK;
    uint64_t cycles = console ? machine.clock.now : 0;
    int32_t console_started = 0;
    const RunPages pages = debug_level > LOG_BUS ? RunPages{load_pages, store_pages}
                                                 : RunPages{bus_only_pages, bus_only_pages};
    // Console mode's stores into video memory may skip the bus (not in a logged run).
    [[maybe_unused]] const bool direct_vram = pages.stores != bus_only_pages;
    // The instruction running and, for one run alone, its copy and an end.
    const Decoded* e = nullptr;
    Decoded alone[2] = {};
    alone[1].op = BLOCK_END;

#define SET_DEADLINE()                                                                             \
    do {                                                                                           \
        set_deadline(clock);                                                                       \
        trace_base = started_before + count - clock.remaining + clock.batch;                       \
    } while (0)
// Instructions of the run started so far.
#define STARTED() (console ? console_started : instructions_started(clock, count))
// An instruction that may unmask a standing request ends the run when the request would now be
// taken.
#define RECHECK_INTERRUPTS()                                                                       \
    do {                                                                                           \
        if constexpr (console) {                                                                   \
            if (interrupt_acceptable(machine.cpu.interrupt_lines, psw)) clock_stop_now();          \
        }                                                                                          \
    } while (0)
#define MAKE_FLAGS()                                                                               \
    do {                                                                                           \
        psw = flags_made(psw, flag_kind, flag_a, flag_result);                                     \
        flag_kind = FLAGS_IN_PSW;                                                                  \
    } while (0)
#define HOLDS(cond) lazy_condition(cond, psw, flag_kind, flag_a, flag_result)
#define SET_ADD(a, b)                                                                              \
    ({                                                                                             \
        flag_a = (a);                                                                              \
        flag_result = flag_a + (b);                                                                \
        flag_kind = FLAGS_ADD;                                                                     \
        flag_result;                                                                               \
    })
#define SET_SUB(a, b)                                                                              \
    ({                                                                                             \
        flag_a = (a);                                                                              \
        flag_result = flag_a - (b);                                                                \
        flag_kind = FLAGS_SUB;                                                                     \
        flag_result;                                                                               \
    })
// CY is kept: it must be in PSW first.
#define SET_LOGIC(value)                                                                           \
    ({                                                                                             \
        const uint32_t result_ = (value);                                                          \
        psw = carry_made(psw, flag_kind, flag_a, flag_result);                                     \
        flag_kind = FLAGS_LOGIC;                                                                   \
        flag_result = result_;                                                                     \
    })
// The whole state back in memory, for anything outside the loop that looks at it.
// The shifts: CY made at once, OV cleared, Z and S left to the result (as the logic rule
// leaves them).
#define SHIFTED(result, carry)                                                                     \
    ({                                                                                             \
        psw = (psw & ~(PSW_OV | PSW_CY)) | ((carry) ? PSW_CY : 0);                                 \
        flag_kind = FLAGS_LOGIC;                                                                   \
        flag_result = (result);                                                                    \
    })
#define SHIFT_LEFT(value, count)                                                                   \
    ({                                                                                             \
        const uint32_t value_ = (value), n_ = (count);                                             \
        SHIFTED(value_ << n_, n_ != 0 && ((value_ >> (32 - n_)) & 1));                             \
    })
#define SHIFT_RIGHT(value, count)                                                                  \
    ({                                                                                             \
        const uint32_t value_ = (value), n_ = (count);                                             \
        SHIFTED(value_ >> n_, n_ != 0 && ((value_ >> (n_ - 1)) & 1));                              \
    })
#define SHIFT_RIGHT_ARITHMETIC(value, count)                                                       \
    ({                                                                                             \
        const uint32_t value_ = (value), n_ = (count);                                             \
        SHIFTED(static_cast<uint32_t>(static_cast<int32_t>(value_) >> n_),                         \
                n_ != 0 && ((value_ >> (n_ - 1)) & 1));                                            \
    })
#define SAVE_STATE()                                                                               \
    do {                                                                                           \
        MAKE_FLAGS();                                                                              \
        machine.cpu.pc = pc;                                                                       \
        machine.cpu.sysreg[SR_PSW] = psw;                                                          \
        if constexpr (console) machine.clock.now = cycles;                                         \
    } while (0)
#define ENTER_EXCEPTION(code, return_pc)                                                           \
    do {                                                                                           \
        const uint32_t return_pc_ = (return_pc);                                                   \
        SAVE_STATE();                                                                              \
        pc = cpu_exception(code, return_pc_);                                                      \
        psw = machine.cpu.sysreg[SR_PSW];                                                          \
    } while (0)
// Runs the instruction at e alone: the block ends after it.
#define GO_ALONE()                                                                                 \
    do {                                                                                           \
        alone[1].pc = e[1].pc;                                                                     \
        alone[1].next = nullptr;                                                                   \
        alone[0] = *e;                                                                             \
        alone[0].op = flag_tables.full[e->op];                                                     \
        alone[0].handler = handlers[alone[0].op];                                                  \
        alone[0].after = 0;                                                                        \
        alone[0].after_cycles = 0;                                                                 \
        e = alone;                                                                                 \
    } while (0)
// Console mode, after an access: when the clock, charged with the whole block, stands past the
// deadline, the block's later instructions are given back and it ends after this one.
#define GIVE_BACK_IF_LATE()                                                                        \
    do {                                                                                           \
        if (cycles > machine.clock.deadline) {                                                     \
            cycles -= e->after_cycles;                                                             \
            console_started -= e->after;                                                           \
            GO_ALONE();                                                                            \
        }                                                                                          \
    } while (0)
// An access that reaches the bus. Console mode: the clock goes back to memory at this
// instruction (video memory adding its wait); when the clock, charged with the whole block, then
// stands past the deadline (which the access may have moved), the block's last instruction is no
// longer sure to start before it: the block's later instructions are given back and the block
// ends after this one. Video memory's loads come here in console mode even where they have a
// page, for their wait. The default mode: an access to the hardware registers finds the
// timer counted up to this instruction, and the block ends after it, as the deadline may move.
#define BUS_ACCESS(address, wait, access)                                                          \
    do {                                                                                           \
        if constexpr (console) {                                                                   \
            if (is_vip_address(address)) cycles += (wait);                                         \
            machine.clock.now = cycles - e->after_cycles;                                          \
            /* What the bus tells under -warn names the instruction. */                            \
            machine.cpu.pc = e->pc;                                                                \
            access;                                                                                \
            GIVE_BACK_IF_LATE();                                                                   \
        } else {                                                                                   \
            if (hw_address(address)) {                                                             \
                clock.budget += e->after;                                                          \
                GO_ALONE();                                                                        \
                count_batch(clock);                                                                \
            }                                                                                      \
            access;                                                                                \
        }                                                                                          \
    } while (0)
#define LOAD(T, address_value)                                                                     \
    ({                                                                                             \
        const uint32_t address_ = (address_value);                                                 \
        T value_;                                                                                  \
        const uint8_t* const page_ = pages.loads[page_of(address_)];                               \
        if (page_ != nullptr && !(console && is_vip_address(address_)))                            \
            memcpy(&value_, page_ + (address_ & 0xFFFF), sizeof value_);                           \
        else if (page_ != nullptr) /* video memory's page: its wait still moves the clock */       \
            BUS_ACCESS(address_, VIP_MEMORY_READ_WAIT,                                             \
                       memcpy(&value_, page_ + (address_ & 0xFFFF), sizeof value_));               \
        else                                                                                       \
            BUS_ACCESS(address_, VIP_MEMORY_READ_WAIT, value_ = bus_read<T>(address_));            \
        value_;                                                                                    \
    })
// A write that moves the timer's zero event (TLB, THB, TCR) sets a new deadline.
#define STORE(T, address_value, stored)                                                            \
    do {                                                                                           \
        const uint32_t address_ = (address_value);                                                 \
        const T value_ = static_cast<T>(stored);                                                   \
        if (uint8_t* page_ = pages.stores[page_of(address_)]) {                                    \
            memcpy(page_ + (address_ & 0xFFFF), &value_, sizeof value_);                           \
        } else if (console && direct_vram && (address_ & 0x07FFFFFF) < VRAM_SIZE &&                \
                   vram_direct_stores != nullptr) {                                                \
            /* Video memory out of a drawing: its wait, the store and its marks, no call. */       \
            const uint32_t offset_ = address_ & 0x07FFFFFF;                                        \
            cycles += VIP_MEMORY_WRITE_WAIT;                                                       \
            vram_store_marked<T>(vram_direct_stores + offset_, offset_, value_);                   \
            GIVE_BACK_IF_LATE();                                                                   \
        } else {                                                                                   \
            BUS_ACCESS(address_, VIP_MEMORY_WRITE_WAIT, bus_write<T>(address_, value_));           \
            if (!console && hw_address(address_) && hw_timer_register(address_)) SET_DEADLINE();   \
        }                                                                                          \
    } while (0)

    // clang-format off
    static const void* const handlers[HANDLER_COUNT] = {
        &&op_0x00, &&op_0x01, &&op_0x02, &&op_0x03, &&op_0x04, &&op_0x05, &&op_0x06, &&op_0x07,
        &&op_0x08, &&op_0x09, &&op_0x0A, &&op_0x0B, &&op_0x0C, &&op_0x0D, &&op_0x0E, &&op_0x0F,
        &&op_0x10, &&op_0x11, &&op_0x12, &&op_0x13, &&op_0x14, &&op_0x15, &&op_0x16, &&op_0x17,
        &&op_0x18, &&op_0x19, &&op_0x1A, &&op_0x1B, &&op_0x1C, &&op_0x1D, &&op_0x1E, &&op_0x1F,
        &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20, &&op_0x20,
        &&op_0x28, &&op_0x29, &&op_0x2A, &&op_0x2B, &&op_0x2C, &&op_0x2D, &&op_0x2E, &&op_0x2F,
        &&op_0x30, &&op_0x31, &&op_0x32, &&op_0x33, &&op_0x34, &&op_0x35, &&op_0x36, &&op_0x37,
        &&op_0x38, &&op_0x39, &&op_0x3A, &&op_0x3B, &&op_0x3C, &&op_0x3D, &&op_0x3E, &&op_0x3F,
        &&op_0x40, &&op_0x41, &&op_0x42, &&op_0x43, &&op_0x44, &&op_0x45, &&op_0x46, &&op_0x47,
        &&op_0x48, &&op_0x49, &&op_0x4A, &&op_0x4B, &&op_0x4C, &&op_0x4D, &&op_0x4E, &&op_0x4F,
        &&head, &&block_end,
        // The plain forms, in PlainForm's order (cmp's are nop's, addi's is movea's).
        &&plain_add, &&plain_sub, &&op_0x4D, &&plain_shl, &&plain_shr, &&plain_sar,
        &&plain_or, &&plain_and, &&plain_xor, &&plain_not,
        &&plain_add_imm5, &&op_0x4D, &&plain_shl_imm5, &&plain_shr_imm5, &&plain_sar_imm5,
        &&op_0x28, &&plain_ori, &&plain_andi, &&plain_xori,
        // The pairs, in the same order.
        &&mov_shl_imm5, &&mov_shr_imm5, &&mov_sar_imm5, &&mov_add_imm5, &&mov_add, &&movhi_movea,
        // cmp and a branch by condition (13, the nop's, is never paired).
        &&cmp_branch_0, &&cmp_branch_1, &&cmp_branch_2, &&cmp_branch_3,
        &&cmp_branch_4, &&cmp_branch_5, &&cmp_branch_6, &&cmp_branch_7,
        &&cmp_branch_8, &&cmp_branch_9, &&cmp_branch_10, &&cmp_branch_11,
        &&cmp_branch_12, &&op_0x4D, &&cmp_branch_14, &&cmp_branch_15,
        &&cmp_imm5_branch_0, &&cmp_imm5_branch_1, &&cmp_imm5_branch_2, &&cmp_imm5_branch_3,
        &&cmp_imm5_branch_4, &&cmp_imm5_branch_5, &&cmp_imm5_branch_6, &&cmp_imm5_branch_7,
        &&cmp_imm5_branch_8, &&cmp_imm5_branch_9, &&cmp_imm5_branch_10, &&cmp_imm5_branch_11,
        &&cmp_imm5_branch_12, &&op_0x4D, &&cmp_imm5_branch_14, &&cmp_imm5_branch_15,
        &&add_imm5_branch_0, &&add_imm5_branch_1, &&add_imm5_branch_2, &&add_imm5_branch_3,
        &&add_imm5_branch_4, &&add_imm5_branch_5, &&add_imm5_branch_6, &&add_imm5_branch_7,
        &&add_imm5_branch_8, &&add_imm5_branch_9, &&add_imm5_branch_10, &&add_imm5_branch_11,
        &&add_imm5_branch_12, &&op_0x4D, &&add_imm5_branch_14, &&add_imm5_branch_15,
    };
    // clang-format on
    static_assert(sizeof handlers / sizeof handlers[0] == HANDLER_COUNT);
    if (blocks.handlers != handlers) retarget_blocks(handlers);
    alone[1].handler = &&block_end;

// The next instruction of the block, or the head after the block's last.
#define NEXT                                                                                       \
    do {                                                                                           \
        ++e;                                                                                       \
        if constexpr (recording) {                                                                 \
            if (e->op != BLOCK_END) MARK(e->pc);                                                   \
        }                                                                                          \
        goto * e->handler;                                                                         \
    } while (0)
// Under "-disasm": the instruction about to start is marked, in place (pc lies in the image).
#define MARK(at) (*reinterpret_cast<uint8_t*>(visit_base + ((at) >> 1)) = 1)
// After an instruction that ends its block.
#define END_BLOCK goto head
// After an exit that goes to a known pc: the block it last went to, when it starts there, is
// charged and entered as the head would (the same deadline and budget, the same notes and marks)
// without the head's look-up; else the exit is linked to the block decoded at pc, if there is one
// yet, and the head goes on. An exit whose pc never changes (all but JMP) is linked only to the
// block at that pc, so its link needs no check. r0 is made 0 only by the block's end (ends): an
// instruction that writes r0 ends its block, so no other exit comes after one. A branch back to
// its own block's start goes round without a new note (noted false): the trace's stretch then
// goes on round the loop.
#define CHAIN(exit, moves, ends, noted)                                                            \
    do {                                                                                           \
        const Decoded* const exit_ = (exit);                                                       \
        const Decoded* const next_ = exit_->next;                                                  \
        if (next_ != nullptr && (!(moves) || next_->pc == pc)) {                                   \
            if constexpr (console) {                                                               \
                if (cycles + next_->after_cycles >= machine.clock.deadline) END_BLOCK;             \
                if (noted)                                                                         \
                    notes.stretches[stretch_count++ % STRETCH_NOTES] = {                           \
                        pc, notes_base + static_cast<uint32_t>(console_started)};                  \
                cycles += next_->imm;                                                              \
                console_started += static_cast<int32_t>(next_->after);                             \
            } else {                                                                               \
                if (static_cast<uint32_t>(clock.budget) < next_->after) END_BLOCK;                 \
                if (noted)                                                                         \
                    notes.stretches[stretch_count++ % STRETCH_NOTES] = {                           \
                        pc, static_cast<uint32_t>(trace_base - clock.budget)};                     \
                clock.budget -= static_cast<int32_t>(next_->after);                                \
            }                                                                                      \
            if (ends) R[0] = 0;                                                                    \
            e = next_ + 1;                                                                         \
            if constexpr (recording) MARK(pc);                                                     \
            goto * e->handler;                                                                     \
        }                                                                                          \
        /* Linked to the block decoded at pc, if any yet: the head then enters it. */              \
        if (pc > LAST_INVALID_PC && (pc & pc_mask) == pc)                                          \
            exit_->next = block_start[(pc - IMAGE_START) >> 1];                                    \
        END_BLOCK;                                                                                 \
    } while (0)
// Taken and not taken are two paths, each with its own exit: the branch's own link, or the
// end's.
#define BRANCH(cond) BRANCH_ON(HOLDS(cond))
#define BRANCH_ON(holds)                                                                           \
    do {                                                                                           \
        pc = e->pc;                                                                                \
        if (!(holds)) {                                                                            \
            pc += length_of(0x40);                                                                 \
            CHAIN(e + 1, false, false, true);                                                      \
        }                                                                                          \
        if constexpr (console) {                                                                   \
            cycles += BRANCH_TAKEN_EXTRA;                                                          \
            const uint32_t step = e->imm;                                                          \
            if (static_cast<int32_t>(step) <= 0 && !(e->loop & LOOP_NO_POLL)) {                    \
                cycles = polling_loop_pass(polling, pc, pc + step, cycles, machine.clock.deadline, \
                                           image, pc_mask, R, pages.loads);                        \
                if (polling.never && polling.branch_pc == pc) e->loop |= LOOP_NO_POLL;             \
            }                                                                                      \
        }                                                                                          \
        pc += e->imm;                                                                              \
        CHAIN(e, false, false, !(e->loop & LOOP_SELF));                                            \
    } while (0)

    [[maybe_unused]] PollingLoop polling{};

head:
    // The counted mode's deadline, as the reference meets it: this instruction's timer step is
    // done here, and only its zero event may enter an interrupt handler.
    {
        bool counted_here = false;
        if constexpr (console) {
            if (cycles >= machine.clock.deadline) goto run_end;
        } else if (clock.budget == 0) {
            count_batch(clock);
            if (clock.remaining <= 0) goto run_end;
            if (break_at != NO_BREAK && ((pc & pc_mask) == break_at || ran_alone == break_at))
                goto run_end;
            if (stop_check != nullptr && STARTED() >= next_stop_check) {
                next_stop_check = STARTED() + CPU_STOP_CHECK_BATCH;
                if (stop_check() != 0) {
                    stop = CPU_STOP_REQUESTED;
                    goto run_end;
                }
            }
            if (timer_due()) {
                SAVE_STATE();
                timer_zero_event();
                pc = machine.cpu.pc;
                psw = machine.cpu.sysreg[SR_PSW];
            }
            clock.remaining -= 1;
            SET_DEADLINE();
            counted_here = true;
            ran_alone = pc & pc_mask;
        }
        const uint32_t unreduced_pc = pc;
        pc &= pc_mask;
        // The instructions before this one.
        const int64_t before =
            console ? started_before + console_started : trace_base - clock.budget - counted_here;
        notes.stretches[stretch_count++ % STRETCH_NOTES] = {pc, static_cast<uint32_t>(before)};
        if (pc <= LAST_INVALID_PC) {
            if constexpr (console)
                console_started++;
            else if (!counted_here)
                clock.budget--;
            log_invalid_pc(unreduced_pc);
            invalid_pc_target = unreduced_pc;
            if constexpr (!console) count_batch(clock);
            stop = CPU_INVALID_PC;
            goto run_end;
        }
        const Decoded* block = block_start[(pc - IMAGE_START) >> 1];
        if (block == nullptr) block = decode_block(pc, pc_mask);
        R[0] = 0;
        e = block + 1;
        const uint32_t n = block->after;
        bool whole;
        if constexpr (console) {
            whole = cycles + block->after_cycles < machine.clock.deadline;
            if (whole) {
                cycles += block->imm;
                console_started += static_cast<int32_t>(n);
            } else {
                cycles += e->cycles;
                console_started++;
            }
        } else {
            whole = !counted_here && static_cast<uint32_t>(clock.budget) >= n;
            if (whole)
                clock.budget -= static_cast<int32_t>(n);
            else if (!counted_here)
                clock.budget--;
        }
        if (!whole) GO_ALONE();
        if constexpr (recording) MARK(pc);
        goto * e->handler;
    }

    // Register to register: reg2 <- reg2 op reg1.
op_0x00: // mov
    R[e->reg2] = R[e->reg1];
    NEXT;
op_0x01: // add
    R[e->reg2] = SET_ADD(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x02: // sub
    R[e->reg2] = SET_SUB(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x03: // cmp
    SET_SUB(R[e->reg2], R[e->reg1]);
    NEXT;
op_0x04: // shl
    R[e->reg2] = SHIFT_LEFT(R[e->reg2], R[e->reg1] & 31);
    NEXT;
op_0x05: // shr
    R[e->reg2] = SHIFT_RIGHT(R[e->reg2], R[e->reg1] & 31);
    NEXT;
op_0x06: // jmp [reg1]: its link is kept while it goes to the same pc
    pc = R[e->reg1] & ~1u;
    CHAIN(e, true, false, true);
op_0x07: // sar
    R[e->reg2] = SHIFT_RIGHT_ARITHMETIC(R[e->reg2], R[e->reg1] & 31);
    NEXT;
op_0x08 : { // mul: high word to r30 first, so reg2 = r30 keeps the low word
    const uint32_t reg2 = e->reg2;
    const int64_t product =
        int64_t{static_cast<int32_t>(R[e->reg1])} * int64_t{static_cast<int32_t>(R[reg2])};
    const uint32_t low = static_cast<uint32_t>(product);
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
    R[30] = high;
    R[reg2] = low;
    MAKE_FLAGS();
    psw =
        psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV, flags_zs(low) | mul_overflow(high, reg2 == 30));
    NEXT;
}
op_0x09 : { // div: by zero changes nothing (console mode: the exception)
    pc = e->pc + length_of(0x09);
    const uint32_t dividend = R[e->reg2], divisor = R[e->reg1];
    if (divisor == 0) {
        if constexpr (console) ENTER_EXCEPTION(ZERO_DIVISION, pc - 2);
        END_BLOCK;
    }
    uint32_t quotient, remainder;
    if (div_overflow(dividend, divisor)) {
        // -2^31 / -1 does not fit (and would trap on the host): the quotient wraps to -2^31 and
        // the remainder is 0.
        quotient = 0x80000000u;
        remainder = 0;
    } else {
        const int32_t s_dividend = static_cast<int32_t>(dividend);
        const int32_t s_divisor = static_cast<int32_t>(divisor);
        quotient = static_cast<uint32_t>(s_dividend / s_divisor);
        remainder = static_cast<uint32_t>(s_dividend % s_divisor);
    }
    R[30] = remainder;
    R[e->reg2] = quotient;
    MAKE_FLAGS();
    psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                         flags_zs(quotient) | div_overflow(dividend, divisor));
    END_BLOCK;
}
op_0x0A : { // mulu
    const uint32_t reg2 = e->reg2;
    const uint64_t product = uint64_t{R[e->reg1]} * uint64_t{R[reg2]};
    const uint32_t low = static_cast<uint32_t>(product);
    const uint32_t high = static_cast<uint32_t>(product >> 32);
    R[30] = high;
    R[reg2] = low;
    MAKE_FLAGS();
    psw = psw_with_flags(psw, PSW_Z | PSW_S | PSW_OV,
                         flags_zs(low) | mulu_overflow(high, reg2 == 30));
    NEXT;
}
op_0x0B : { // divu: by zero changes nothing (console mode: the exception)
    pc = e->pc + length_of(0x0B);
    const uint32_t dividend = R[e->reg2], divisor = R[e->reg1];
    if (divisor == 0) {
        if constexpr (console) ENTER_EXCEPTION(ZERO_DIVISION, pc - 2);
        END_BLOCK;
    }
    R[30] = dividend % divisor;
    R[e->reg2] = SET_LOGIC(dividend / divisor); // OV cleared: the quotient always fits
    END_BLOCK;
}
op_0x0C: // or
    R[e->reg2] = SET_LOGIC(R[e->reg2] | R[e->reg1]);
    NEXT;
op_0x0D: // and
    R[e->reg2] = SET_LOGIC(R[e->reg2] & R[e->reg1]);
    NEXT;
op_0x0E: // xor
    R[e->reg2] = SET_LOGIC(R[e->reg2] ^ R[e->reg1]);
    NEXT;
op_0x0F: // not
    R[e->reg2] = SET_LOGIC(~R[e->reg1]);
    NEXT;

    // 5-bit immediate forms and the system instructions.
op_0x10: // mov imm5
    R[e->reg2] = e->imm;
    NEXT;
op_0x11: // add imm5
    R[e->reg2] = SET_ADD(R[e->reg2], e->imm);
    NEXT;
op_0x12: // setf: not carried out (console mode: reg2 <- the condition)
    if constexpr (console) R[e->reg2] = HOLDS(e->reg1 & 15) ? 1 : 0;
    NEXT;
op_0x13: // cmp imm5
    SET_SUB(R[e->reg2], e->imm);
    NEXT;
op_0x14: // shl imm5 (the count is not sign-extended)
    R[e->reg2] = SHIFT_LEFT(R[e->reg2], e->imm);
    NEXT;
op_0x15: // shr imm5
    R[e->reg2] = SHIFT_RIGHT(R[e->reg2], e->imm);
    NEXT;
op_0x16: // EI
    pc = e->pc + length_of(0x16);
    psw &= ~PSW_ID;
    RECHECK_INTERRUPTS();
    END_BLOCK;
op_0x17: // sar imm5
    R[e->reg2] = SHIFT_RIGHT_ARITHMETIC(R[e->reg2], e->imm);
    NEXT;
op_0x18: // trap: no exception is entered (console mode: it is)
    pc = e->pc + length_of(0x18);
    if constexpr (console) {
        ENTER_EXCEPTION(TRAP_BASE + (e->reg1 & 0x1F), pc);
        END_BLOCK;
    }
    machine_log(LOG_CPU, "\nUnhandled opcode! trap");
    END_BLOCK;
op_0x19: // reti: NP selects the fatal-exception pair
    if (psw & PSW_NP) {
        pc = machine.cpu.sysreg[SR_FEPC];
        psw = machine.cpu.sysreg[SR_FEPSW];
    } else {
        pc = machine.cpu.sysreg[SR_EIPC];
        psw = machine.cpu.sysreg[SR_EIPSW];
    }
    flag_kind = FLAGS_IN_PSW;
    RECHECK_INTERRUPTS();
    END_BLOCK;
op_0x1A: // halt: does not wait (console mode: until the next interrupt)
    pc = e->pc + length_of(0x1A);
    if constexpr (console) {
        machine.cpu.halted = 1;
        clock_stop_now();
        END_BLOCK;
    }
    machine_log(LOG_CPU, "\nUnhandled opcode! halt");
    END_BLOCK;
op_0x1B: // ???
op_0x20: // 0x20-0x27 are never selected: these first bytes decode as conditional branches
op_0x32: // muli
op_0x36: // maci
    pc = e->pc;
    log_invalid_opcode(pc, e->imm);
    if constexpr (console) {
        ENTER_EXCEPTION(ILLEGAL_OPCODE, pc);
        END_BLOCK;
    }
    pc += 2;
    END_BLOCK;
op_0x1C: // ldsr reg2, regID
    pc = e->pc + length_of(0x1C);
    MAKE_FLAGS();
    machine.cpu.sysreg[SR_PSW] = psw;
    machine.cpu.sysreg[e->reg1] = R[e->reg2];
    psw = machine.cpu.sysreg[SR_PSW];
    RECHECK_INTERRUPTS();
    END_BLOCK;
op_0x1D: // stsr regID, reg2
    MAKE_FLAGS();
    machine.cpu.sysreg[SR_PSW] = psw;
    R[e->reg2] = machine.cpu.sysreg[e->reg1];
    NEXT;
op_0x1E: // DI
    psw |= PSW_ID;
    NEXT;
op_0x1F: // BSTR: the group's handlers only report (console mode: carried out)
    pc = e->pc;
    if constexpr (console) {
        if (!bitstring_defined(e->reg1)) {
            ENTER_EXCEPTION(ILLEGAL_OPCODE, pc);
            END_BLOCK;
        }
        // The head charged the first cycle of the group's own count.
        cycles -= 1;
        SAVE_STATE();
        // Cut short at the deadline, it stays at its own address and goes on from its registers
        // when run again, after any interrupt.
        const uint64_t budget =
            machine.clock.deadline > cycles ? machine.clock.deadline - cycles : 0;
        bool done = false;
        cycles += bitstring_run(e->reg1, budget, &done);
        if (done) pc += length_of(0x1F);
        psw = machine.cpu.sysreg[SR_PSW];
        END_BLOCK;
    }
    pc += length_of(0x1F);
    machine_log(LOG_CPU, "\nBitStr");
    SAVE_STATE();
    bitstring_execute(e->reg1, e->reg2);
    psw = machine.cpu.sysreg[SR_PSW];
    END_BLOCK;

    // 16-bit immediate forms (reg1 is only read) and the jumps.
op_0x28: // movea
    R[e->reg2] = R[e->reg1] + e->imm;
    NEXT;
op_0x29: // addi
    R[e->reg2] = SET_ADD(R[e->reg1], e->imm);
    NEXT;
op_0x2A: // jr
    pc = e->pc + e->imm;
    CHAIN(e, false, false, true);
op_0x2B: // jal
    R[31] = e->pc + length_of(0x2B);
    pc = e->pc + e->imm;
    CHAIN(e, false, false, true);
op_0x2C: // ori
    R[e->reg2] = SET_LOGIC(R[e->reg1] | e->imm);
    NEXT;
op_0x2D: // andi: the zero-extended immediate clears the sign
    R[e->reg2] = SET_LOGIC(R[e->reg1] & e->imm);
    NEXT;
op_0x2E: // xori
    R[e->reg2] = SET_LOGIC(R[e->reg1] ^ e->imm);
    NEXT;
op_0x2F: // movhi
    R[e->reg2] = R[e->reg1] + e->imm;
    NEXT;

    // Loads, stores and ports: address reg1 + disp16, aligned down to the width.
op_0x30: // ld.b
    R[e->reg2] = sign_extend_8(LOAD(uint8_t, R[e->reg1] + e->imm));
    NEXT;
op_0x31: // ld.h
    R[e->reg2] = sign_extend_16(LOAD(uint16_t, (R[e->reg1] + e->imm) & ~1u));
    NEXT;
op_0x33: // ld.w
    R[e->reg2] = LOAD(uint32_t, (R[e->reg1] + e->imm) & ~3u);
    NEXT;
op_0x34: // st.b
    STORE(uint8_t, R[e->reg1] + e->imm, R[e->reg2]);
    NEXT;
op_0x35: // st.h
    STORE(uint16_t, (R[e->reg1] + e->imm) & ~1u, R[e->reg2]);
    NEXT;
op_0x37: // st.w
    STORE(uint32_t, (R[e->reg1] + e->imm) & ~3u, R[e->reg2]);
    NEXT;
op_0x38: // in.b
    R[e->reg2] = LOAD(uint8_t, R[e->reg1] + e->imm);
    NEXT;
op_0x39: // in.h
    R[e->reg2] = LOAD(uint16_t, (R[e->reg1] + e->imm) & ~1u);
    NEXT;
op_0x3A: // caxi: not carried out (console mode: compare and exchange)
    pc = e->pc + length_of(0x3A);
    if constexpr (console) {
        const uint32_t address = (R[e->reg1] + e->imm) & ~3u;
        const uint32_t found = LOAD(uint32_t, address);
        const uint32_t expected = R[e->reg2];
        SET_SUB(expected, found);
        STORE(uint32_t, address, found == expected ? R[30] : found);
        R[e->reg2] = found;
    }
    END_BLOCK;
op_0x3B: // in.w
    R[e->reg2] = LOAD(uint32_t, (R[e->reg1] + e->imm) & ~3u);
    NEXT;
op_0x3C: // out.b
    STORE(uint8_t, R[e->reg1] + e->imm, R[e->reg2]);
    NEXT;
op_0x3D: // out.h
    STORE(uint16_t, (R[e->reg1] + e->imm) & ~1u, R[e->reg2]);
    NEXT;
op_0x3E: // FPP: the group dispatches on bits 15-10 of the second halfword
    pc = e->pc + length_of(0x3E);
    SAVE_STATE();
    if constexpr (console) {
        const uint32_t subop = e->imm >> 10;
        const uint32_t code = fpu_console_execute(subop, e->reg2, e->reg1);
        psw = machine.cpu.sysreg[SR_PSW];
        if (code == 0)
            cycles += fpu_cycles[subop] - 1u; // the head charged the first
        else
            ENTER_EXCEPTION(code, pc - 4);
        END_BLOCK;
    }
    fpu_execute(e->imm >> 10, e->reg2, e->reg1);
    psw = machine.cpu.sysreg[SR_PSW];
    END_BLOCK;
op_0x3F: // out.w
    STORE(uint32_t, (R[e->reg1] + e->imm) & ~3u, R[e->reg2]);
    NEXT;

    // Conditional branches: pc + disp9 when taken, else the next instruction.
op_0x40:
    BRANCH(0x0); // bv
op_0x41:
    BRANCH(0x1); // bl
op_0x42:
    BRANCH(0x2); // be
op_0x43:
    BRANCH(0x3); // bnh
op_0x44:
    BRANCH(0x4); // bn
op_0x45:
    BRANCH(0x5); // br
op_0x46:
    BRANCH(0x6); // blt
op_0x47:
    BRANCH(0x7); // ble
op_0x48:
    BRANCH(0x8); // bnv
op_0x49:
    BRANCH(0x9); // bnl
op_0x4A:
    BRANCH(0xA); // bne
op_0x4B:
    BRANCH(0xB); // bh
op_0x4C:
    BRANCH(0xC); // bp
op_0x4D:         // nop
    NEXT;
op_0x4E:
    BRANCH(0xE); // bge
op_0x4F:
    BRANCH(0xF); // bgt

    // The plain forms: the result alone.
plain_add:
    R[e->reg2] += R[e->reg1];
    NEXT;
plain_sub:
    R[e->reg2] -= R[e->reg1];
    NEXT;
plain_shl:
    R[e->reg2] <<= R[e->reg1] & 31;
    NEXT;
plain_shr:
    R[e->reg2] >>= R[e->reg1] & 31;
    NEXT;
plain_sar:
    R[e->reg2] = static_cast<uint32_t>(static_cast<int32_t>(R[e->reg2]) >> (R[e->reg1] & 31));
    NEXT;
plain_or:
    R[e->reg2] |= R[e->reg1];
    NEXT;
plain_and:
    R[e->reg2] &= R[e->reg1];
    NEXT;
plain_xor:
    R[e->reg2] ^= R[e->reg1];
    NEXT;
plain_not:
    R[e->reg2] = ~R[e->reg1];
    NEXT;
plain_add_imm5:
    R[e->reg2] += e->imm;
    NEXT;
plain_shl_imm5:
    R[e->reg2] <<= e->imm;
    NEXT;
plain_shr_imm5:
    R[e->reg2] >>= e->imm;
    NEXT;
plain_sar_imm5:
    R[e->reg2] = static_cast<uint32_t>(static_cast<int32_t>(R[e->reg2]) >> e->imm);
    NEXT;
plain_ori:
    R[e->reg2] = R[e->reg1] | e->imm;
    NEXT;
plain_andi:
    R[e->reg2] = R[e->reg1] & e->imm;
    NEXT;
plain_xori:
    R[e->reg2] = R[e->reg1] ^ e->imm;
    NEXT;

    // The pairs: both results, and the second instruction stepped over as started.
#define STEP_OVER_SECOND                                                                           \
    do {                                                                                           \
        ++e;                                                                                       \
        if constexpr (recording) MARK(e->pc);                                                      \
    } while (0)
#define PAIR_NEXT                                                                                  \
    do {                                                                                           \
        STEP_OVER_SECOND;                                                                          \
        NEXT;                                                                                      \
    } while (0)
mov_shl_imm5:
    R[e->reg2] = R[e->reg1] << e[1].imm;
    PAIR_NEXT;
mov_shr_imm5:
    R[e->reg2] = R[e->reg1] >> e[1].imm;
    PAIR_NEXT;
mov_sar_imm5:
    R[e->reg2] = static_cast<uint32_t>(static_cast<int32_t>(R[e->reg1]) >> e[1].imm);
    PAIR_NEXT;
mov_add_imm5:
    R[e->reg2] = R[e->reg1] + e[1].imm;
    PAIR_NEXT;
mov_add:
    R[e->reg2] = R[e->reg1] + R[e[1].reg1];
    PAIR_NEXT;
movhi_movea:
    R[e->reg2] = R[e->reg1] + e->imm + e[1].imm;
    PAIR_NEXT;

    // cmp or add imm5 and its branch: the flags kept as the first keeps them, the condition
    // from the operands.
#define FLAG_BRANCH_PAIR(label, cond, second_operand, step, condition)                             \
    label : {                                                                                      \
        const uint32_t b_ = (second_operand);                                                      \
        step;                                                                                      \
        STEP_OVER_SECOND;                                                                          \
        BRANCH_ON(condition(cond, flag_a, b_));                                                    \
    }
#define BRANCH_PAIRS(cond)                                                                         \
    FLAG_BRANCH_PAIR(cmp_branch_##cond, cond, R[e->reg1], SET_SUB(R[e->reg2], b_), sub_condition)  \
    FLAG_BRANCH_PAIR(cmp_imm5_branch_##cond, cond, e->imm, SET_SUB(R[e->reg2], b_), sub_condition) \
    FLAG_BRANCH_PAIR(add_imm5_branch_##cond, cond, e->imm, R[e->reg2] = SET_ADD(R[e->reg2], b_),   \
                     add_condition)
    BRANCH_PAIRS(0)
    BRANCH_PAIRS(1)
    BRANCH_PAIRS(2)
    BRANCH_PAIRS(3)
    BRANCH_PAIRS(4)
    BRANCH_PAIRS(5)
    BRANCH_PAIRS(6)
    BRANCH_PAIRS(7)
    BRANCH_PAIRS(8)
    BRANCH_PAIRS(9)
    BRANCH_PAIRS(10)
    BRANCH_PAIRS(11)
    BRANCH_PAIRS(12)
    BRANCH_PAIRS(14)
    BRANCH_PAIRS(15)
#undef BRANCH_PAIRS
#undef FLAG_BRANCH_PAIR
#undef PAIR_NEXT
#undef STEP_OVER_SECOND

block_end:
    pc = e->pc;
    CHAIN(e, false, true, true);

run_end:
    SAVE_STATE();
    notes.stretch_count = stretch_count;
    notes.started = started_before + STARTED();
    return stop;
#undef NEXT
#undef MARK
#undef END_BLOCK
#undef CHAIN
#undef BRANCH
#undef BRANCH_ON
#undef STARTED
#undef RECHECK_INTERRUPTS
#undef MAKE_FLAGS
#undef HOLDS
#undef SET_ADD
#undef SET_SUB
#undef SET_LOGIC
#undef SAVE_STATE
#undef SHIFTED
#undef SHIFT_LEFT
#undef SHIFT_RIGHT
#undef SHIFT_RIGHT_ARITHMETIC
#undef ENTER_EXCEPTION
#undef GO_ALONE
#undef BUS_ACCESS
#undef GIVE_BACK_IF_LATE
#undef LOAD
#undef STORE
#undef SET_DEADLINE
}

} // namespace

#endif

void cpu_blocks_release() {
#if defined(__GNUC__)
    blocks_free();
#endif
}

// The reference where the compiler has no label values, or when asked for.
CpuStop cpu_run_untraced(int32_t count, int skip_stop_check) {
#if defined(__GNUC__)
    if (!cpu_reference_interpreter && blocks_ready()) {
        return recording_marks() != nullptr
                   ? run_blocks<true, false>(count, skip_stop_check, NO_BREAK)
                   : run_blocks<false, false>(count, skip_stop_check, NO_BREAK);
    }
#endif
    return cpu_run_switch(count, skip_stop_check);
}

CpuStop cpu_run(int32_t count, int skip_stop_check) {
    const CpuStop stop = cpu_run_untraced(count, skip_stop_check);
    cpu_trace_sync();
    return stop;
}

CpuStop cpu_run_to(uint32_t target, int32_t count) {
    CpuStop stop;
#if defined(__GNUC__)
    if (!cpu_reference_interpreter && blocks_ready()) {
        stop = recording_marks() != nullptr ? run_blocks<true, false>(count, 0, target)
                                            : run_blocks<false, false>(count, 0, target);
        cpu_trace_sync();
        return stop;
    }
#endif
    // The reference, one instruction at a time.
    stop = CPU_COUNT_DONE;
    for (int32_t i = 0; i < count && stop == CPU_COUNT_DONE; i++) {
        if ((machine.cpu.pc & (rom.end & 0x07FFFFFE)) == target) break;
        stop = cpu_run_switch(1, 0);
        if (pc_ring[(pc_ring_pos + PC_RING_SIZE - 1) % PC_RING_SIZE] == target) break;
    }
    return stop;
}

CpuStop cpu_run_console() {
#if defined(__GNUC__)
    if (!cpu_reference_interpreter && blocks_ready())
        return recording_marks() != nullptr ? run_blocks<true, true>(0, 1, NO_BREAK)
                                            : run_blocks<false, true>(0, 1, NO_BREAK);
#endif
    return cpu_run_console_switch();
}
