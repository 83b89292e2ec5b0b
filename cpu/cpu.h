// The V810 processor: register file, execution loop and interrupt entry (the opcode map is
// cpu/opcode_map.h).
#pragma once

#include <bit>
#include <cstdint>

struct CpuState {
    uint32_t r[32];
    uint32_t pc;
    uint32_t sysreg[32];
    // Console mode: the devices' request lines (bit n: a request of level n stands) and the halt
    // state (1 after HALT until an interrupt is taken; 2 after a fatal fault).
    uint32_t interrupt_lines;
    int halted;
};

// System register numbers as LDSR and STSR use them.
enum SysReg : int {
    SR_EIPC = 0,
    SR_EIPSW = 1,
    SR_FEPC = 2,
    SR_FEPSW = 3,
    SR_ECR = 4,
    SR_PSW = 5,
    SR_PIR = 6,
    SR_TKCW = 7
};

// PSW bits the processor interprets.
constexpr uint32_t PSW_Z = 1u << 0;
constexpr uint32_t PSW_S = 1u << 1;
constexpr uint32_t PSW_OV = 1u << 2;
constexpr uint32_t PSW_CY = 1u << 3;
constexpr uint32_t PSW_ID = 1u << 12;
constexpr uint32_t PSW_EP = 1u << 14;
constexpr uint32_t PSW_NP = 1u << 15;
constexpr int PSW_I_SHIFT = 16;
constexpr uint32_t PSW_I_MASK = 0xFu << PSW_I_SHIFT;

// Sign extension of a field whose higher bits are zero.
constexpr uint32_t sign_extend_bits(uint32_t value, int width) {
    const uint32_t top = 1u << (width - 1);
    return (value ^ top) - top;
}
constexpr uint32_t sign_extend_5(uint32_t v) {
    return sign_extend_bits(v & 0x1F, 5);
}
constexpr uint32_t sign_extend_8(uint32_t v) {
    return sign_extend_bits(v & 0xFF, 8);
}
constexpr uint32_t sign_extend_9(uint32_t v) {
    return sign_extend_bits(v & 0x1FF, 9);
}
constexpr uint32_t sign_extend_14(uint32_t v) {
    return sign_extend_bits(v & 0x3FFF, 14);
}
constexpr uint32_t sign_extend_16(uint32_t v) {
    return sign_extend_bits(v & 0xFFFF, 16);
}
constexpr uint32_t sign_extend_26(uint32_t v) {
    return sign_extend_bits(v & 0x3FFFFFF, 26);
}

// The trace of the last 100 executed instruction addresses.
constexpr int PC_RING_SIZE = 100;
extern uint32_t pc_ring[PC_RING_SIZE];
extern int pc_ring_pos; // the slot the next record overwrites (the oldest entry once full)
// The slot after pos: the loop and the listing both advance this way.
constexpr int pc_ring_next(int pos) {
    return pos == PC_RING_SIZE - 1 ? 0 : pos + 1;
}

// Executed addresses under "-disasm". Recording is constant-time (a mark per halfword of the
// image); visited_list_collect builds the sorted, duplicate-free linked list from the marks.
struct VisitedNode {
    uint32_t pc;
    VisitedNode* next;
};
extern VisitedNode* visited_list;
// Whether runs mark the addresses they execute; set by the front end ("-disasm").
extern bool record_executed_addresses;
void visited_list_collect();
void visited_list_free();

// Empties the trace ring and forgets every executed-address mark and list entry.
void cpu_trace_reset();

// Why cpu_run returned. The core only reports; its caller lists, saves and ends as it sees fit.
enum CpuStop {
    CPU_COUNT_DONE,     // every instruction asked for was executed
    CPU_STOP_REQUESTED, // the stop check (ESC, a stop signal) asked the run to end
    CPU_INVALID_PC,     // the program counter left the image: "PC Invalid" is in the log
};

// Where the program counter went, as the program set it, when a run stopped with CPU_INVALID_PC.
extern uint32_t invalid_pc_target;

// The power-on values of the registers the processor defines; every other register keeps its
// value.
void cpu_reset();
// Executes up to count instructions, the trace ring brought up to date at the end. With
// skip_stop_check 0, the host's stop_requested is asked before the first instruction and then
// every CPU_STOP_CHECK_BATCH instructions (well under a millisecond).
constexpr int32_t CPU_STOP_CHECK_BATCH = 4096;
CpuStop cpu_run(int32_t count, int skip_stop_check);
// The same run, leaving the trace ring to be rebuilt when someone reads it (cpu_trace_sync): for
// the frame loop, which runs short stretches all the time and reads the ring only at a stop.
CpuStop cpu_run_untraced(int32_t count, int skip_stop_check);
// Runs as cpu_run(count, 0) does, up to the instruction at target (an address of the image in
// the form pc has, reduced by the image's mask): the run ends before it, or right after it when
// an interrupt entered in the same step ran it first. For the monitor's breakpoint.
CpuStop cpu_run_to(uint32_t target, int32_t count);
// Frees the decoded blocks; the next run decodes the image again. For the end of a cartridge.
void cpu_blocks_release();
// Brings the trace ring up to date with the runs made since it last was: every reader of pc_ring
// calls it first.
void cpu_trace_sync();
// The same run through the portable switch, the reference interpreter that the block
// interpreter of cpu_run must equal: for the tests and benchmarks that compare the two. It asks
// stop_requested before every instruction.
CpuStop cpu_run_switch(int32_t count, int skip_stop_check);
// Makes cpu_run and cpu_run_console run the reference instead (for the tests that compare).
extern bool cpu_reference_interpreter;
// Requests an interrupt; accepted at once or forgotten.
// The console's interrupt levels that its devices request.
constexpr uint32_t KEYPAD_INTERRUPT = 0;
constexpr uint32_t TIMER_INTERRUPT = 1;
constexpr uint32_t VIP_INTERRUPT = 4;

void cpu_interrupt(uint32_t level);

// Console mode. The processor runs on the console's clock until its deadline, charging every
// instruction its cycles; the devices hold interrupt request lines, which stand until they drop
// them, and exceptions are entered as the processor does.
CpuStop cpu_run_console();
// The same through the portable switch, the reference.
CpuStop cpu_run_console_switch();
// Raises or drops the request of a level; a new request stops the processor's current run.
void set_interrupt_line(uint32_t level, bool on);
// Whether the highest of the standing requests in lines would be taken under psw: none of NP,
// EP and ID set and its level at least PSW's I field.
constexpr bool interrupt_acceptable(uint32_t lines, uint32_t psw) {
    if (lines == 0) return false;
    const uint32_t level = static_cast<uint32_t>(std::bit_width(lines)) - 1;
    return (psw & (PSW_NP | PSW_EP | PSW_ID)) == 0 && level >= (psw & PSW_I_MASK) >> PSW_I_SHIFT;
}
// Takes the highest standing request if the processor accepts it now; true when taken.
bool cpu_accept_interrupt();
// Enters the exception of the code (0xFF80 zero division, 0xFF90 illegal opcode, 0xFFA0 + n
// TRAP n, ...) with return_pc saved; returns the handler's address to continue at.
uint32_t cpu_exception(uint32_t code, uint32_t return_pc);
