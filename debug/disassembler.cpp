// Placeholder until the unassembler lands.
#include "debug/disassembler.h"

uint32_t disassemble(uint32_t address, int32_t, FILE*) { return address; }
void pc_ring_dump() {}
void visited_list_print() {}
void visited_list_free() {}
void dump_registers() {}
void dump_memory(uint32_t, int) {}
