// Polling loops in console mode. A game that waits for its interrupt often spins on a flag in
// work RAM: a few instructions that load a word, test it and branch back. Until the next event
// on the clock nothing can change that word, so every pass ends in the state it began with. The
// passes left before the deadline are then counted instead of run: the processor's state and
// its cycle count come out exactly as if it had run them.
#pragma once

#include <cstdint>

// What a run remembers of the last loop it found: the branch that closes it, where it goes
// back to, whether the loop is a pure poll or can never be one (its code alone rules it out),
// the cycles of one pass (0 when its body is not straight code), and the cycle count at its last
// pass.
struct PollingLoop {
    uint32_t branch_pc;
    uint32_t target;
    bool pure;
    bool never;
    uint64_t pass;
    uint64_t last_pass;
};

// Whether the passes of polling loops are counted instead of run (on; tests compare both).
extern bool polling_loop_skipping;
// Passes counted instead of run since start-up, and loops whose code was looked at, for the
// tests.
extern uint64_t polling_loop_passes_skipped;
extern uint64_t polling_loop_analyses;

// Called at a taken backward conditional branch in console mode, after its cycles are counted.
// On the second pass in a row through the same pure loop, moves cycles on by as many whole
// passes as fit before deadline. Returns the new cycle count. A loop found `never` to be a poll
// stays so (the cartridge does not change): the caller may leave it alone while it is the one
// remembered, and it is not looked at again while the image stays, even after other loops.
uint64_t polling_loop_pass(PollingLoop& loop, uint32_t branch_pc, uint32_t target, uint64_t cycles,
                           uint64_t deadline, const uint8_t* image, uint32_t pc_mask,
                           const uint32_t* regs, uint8_t* const* loads);
