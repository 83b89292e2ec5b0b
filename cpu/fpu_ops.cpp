// Placeholder until the floating-point group lands.
#include "cpu/fpu_ops.h"

void subop_no_effect(uint32_t, uint32_t) {}
const SubOp fpu_ops[16] = {};
void fpu_execute(uint32_t, uint32_t, uint32_t) {}
