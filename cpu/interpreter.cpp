// Placeholder until the interpreter lands: keeps the start-up sequence linking.
#include "cpu/cpu.h"

CpuState cpu;
uint32_t pc_ring[PC_RING_SIZE];
int pc_ring_pos;
VisitedNode* visited_list;
const OpcodeEntry opcode_table[80] = {};

void pc_ring_record(uint32_t) {}
void visited_list_add(uint32_t) {}
void visited_list_collect() {}
void cpu_reset() {}
void cpu_run(int32_t, int) {}
void cpu_interrupt(uint32_t) {}
