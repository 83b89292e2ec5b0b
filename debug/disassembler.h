// The V810 unassembler, the trace-ring listing, the exit listing and the dumps.
#pragma once

#include <cstdint>
#include <cstdio>

// Console mode's listing, when set: writes what a branch or call target is called (its address,
// or a name), appended to the branch's line; and the name of a place listed, for a "name:" line
// before it (null for none).
extern void (*listing_target)(uint32_t target, FILE* stream);
extern const char* (*listing_name_at)(uint32_t address);
// Lists count instructions from address; returns the address after the last one listed.
uint32_t disassemble(uint32_t address, int32_t count, FILE* stream);
// Lists the trace ring into the log, oldest first.
void pc_ring_dump();
// How every caller ends a run that stopped on an invalid pc (CPU_INVALID_PC): the trace ring
// into the log, the log closed, exit status 1; the save is written at exit.
[[noreturn]] void exit_on_invalid_pc();
// Lists every executed address recorded under "-disasm" into the log, ascending.
void visited_list_print();
void dump_registers();
void dump_memory(uint32_t address, int lines);
