// What the two interpreters share: the counted mode's run clock, the trace's stretch notes, the
// executed-address marks and the log lines of a run. Internal to cpu/.
#pragma once

#include <cstdint>

#include "bus/counted_timer.h"
#include "cpu/cpu.h"
#include "cpu/opcode_map.h"
#include "machine/machine_log.h"

// Inlined into the loops, whose clock and pc must stay in registers: a call that took their
// addresses would send every instruction's count to memory.
#if defined(__GNUC__)
#define ALWAYS_INLINE __attribute__((always_inline))
#else
#define ALWAYS_INLINE
#endif

namespace run_support {

// The length of an opcode map row, as a constant of the case that executes it.
consteval uint32_t length_of(uint32_t index) {
    return opcode_map[index].length;
}

constexpr uint32_t IMAGE_START = 0x07000000;
constexpr uint32_t LAST_INVALID_PC = 0x06FFFFFF;

// Exception codes entered in console mode.
constexpr uint32_t ZERO_DIVISION = 0xFF80;
constexpr uint32_t ILLEGAL_OPCODE = 0xFF90;
constexpr uint32_t TRAP_BASE = 0xFFA0;

inline void log_invalid_pc(uint32_t unreduced_pc) {
    machine_log(LOG_CPU, "\nPC Invalid %4x", unreduced_pc); // kept as is
}

inline void log_invalid_opcode(uint32_t pc, uint32_t word) {
    // kept as is (also the unassembler's line)
    machine_log(LOG_CPU, "\n%08lx\t\t%2x %2x  ;Invalid Opcode", static_cast<unsigned long>(pc),
                word & 0xFF, (word >> 8) & 0xFF);
}

// The timer while a run is under way. Instructions are counted in batches: the loop only counts
// `budget` down, and the timer and `remaining` learn how many instructions started when the
// batch is counted (at its end, and before anything meets the timer's registers). `budget` is
// the single deadline of the loop: instructions that may start before it must stop to do
// timer work.
struct RunClock {
    int32_t remaining; // instructions of the run not counted yet
    int32_t budget;    // instructions that may still start before the loop must stop
    int32_t batch;     // the budget when the instructions were last counted
    int32_t longest;   // the longest batch: 0 stops the loop at every instruction
};

inline void count_batch(RunClock& clock) {
    const int32_t started = clock.batch - clock.budget;
    timer_skip_steps(started);
    clock.remaining -= started;
    clock.batch = clock.budget;
}

// A new deadline: as many instructions as can run before the timer's next zero event, and no
// more than the longest batch.
inline void set_deadline(RunClock& clock) {
    const int32_t quiet = timer_quiet_steps();
    int32_t budget = clock.remaining < quiet ? clock.remaining : quiet;
    if (budget > clock.longest) budget = clock.longest;
    clock.budget = budget;
    clock.batch = budget;
}

// Instructions of the run started so far (the one whose timer step is done included).
inline int32_t instructions_started(const RunClock& clock, int32_t count) {
    return count - clock.remaining + clock.batch - clock.budget;
}

// The page tables a run reads and writes plain memory through; a logged run (threshold at
// LOG_BUS) takes the bus for everything, so that every access gets its line.
struct RunPages {
    uint8_t* const* loads;
    uint8_t* const* stores;
};

// Where a straight stretch of instructions began, and how many instructions came before it.
// Every stretch holds at least one instruction, so the last 100 instructions lie in the last
// 100 stretches at most. Only the count's low 32 bits are kept: the trace needs the stretches'
// lengths, and no stretch is that long (it ends at the image's end at the latest).
struct StretchStart {
    uint32_t pc;
    uint32_t started;
};
constexpr uint32_t STRETCH_NOTES = 128;

// The trace ring as recording every one of `started` instructions would have left it: walks the
// last stretches forward from their starts, as the run did.
void record_trace(const StretchStart* stretches, uint64_t stretch_count, int64_t started,
                  const uint8_t* image, uint32_t pc_mask);

// The notes of the runs since the trace ring was last brought up to date: the ring is rebuilt
// from them only when someone reads it (cpu_trace_sync).
struct PendingTrace {
    StretchStart stretches[STRETCH_NOTES];
    uint64_t stretch_count;
    int64_t started; // instructions of those runs
};
extern PendingTrace pending_trace;

// The executed-address marks for a run that records them ("-disasm"), or null when it does not.
uint8_t* recording_marks();

} // namespace run_support
