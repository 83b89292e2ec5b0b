// Placeholder until the bit-string group lands.
#include "cpu/bitstring_ops.h"

const SubOp bitstring_ops[16] = {};
void bitstring_execute(uint32_t, uint32_t) {}
