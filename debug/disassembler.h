// The V810 unassembler, the trace-ring listing, the exit listing and the dumps.
#pragma once

#include <cstdint>
#include <cstdio>

// Lists count instructions from address; returns the address after the last one listed.
uint32_t disassemble(uint32_t address, int32_t count, FILE* stream);
// Lists the trace ring into the log, oldest first.
void pc_ring_dump();
// Lists every executed address recorded under "-disasm" into the log, ascending.
void visited_list_print();
void visited_list_free();
void dump_registers();
void dump_memory(uint32_t address, int lines);
