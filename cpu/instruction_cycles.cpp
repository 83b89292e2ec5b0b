// The console's instruction cycle counts (see the header for the sources).
#include "cpu/instruction_cycles.h"

const uint8_t instruction_cycles[80] = {
    // 0x00-0x0F: mov add sub cmp shl shr jmp sar mul div mulu divu or and xor not
    1,
    1,
    1,
    1,
    1,
    1,
    3,
    1,
    13,
    38,
    13,
    36,
    1,
    1,
    1,
    1,
    // 0x10-0x1F: mov add setf cmp shl shr cli sar trap reti halt ??? ldsr stsr sei bstr
    // (halt waits for the next interrupt; the bit strings add the rest of their own count, so an
    // undefined sub-operation too costs a cycle)
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    15,
    10,
    1,
    1,
    1,
    1,
    1,
    1,
    // 0x20-0x27: illegal
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    // 0x28-0x2F: movea addi jr jal ori andi xori movhi
    1,
    1,
    3,
    3,
    1,
    1,
    1,
    1,
    // 0x30-0x3F: ld.b ld.h (muli) ld.w st.b st.h (maci) st.w in.b in.h caxi in.w out.b out.h
    // fpp out.w; a store costs 1 while the write buffer has room and 4 once it is full: the top
    // is taken. The floating-point group adds the rest of its own count.
    5,
    5,
    1,
    5,
    4,
    4,
    1,
    4,
    5,
    5,
    26,
    5,
    4,
    4,
    1,
    4,
    // 0x40-0x4F: the conditional branches, untaken
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
    1,
};

// cmpf.s, -, cvt.ws, cvt.sw, addf.s, subf.s, mulf.s, divf.s, xb, xh, rev, trnc.sw, mpyhw, -, -, -
const uint8_t fpu_cycles[16] = {10, 1, 16, 14, 28, 28, 30, 44, 1, 1, 1, 14, 9, 1, 1, 1};

uint32_t bitstring_move_cycles(uint32_t length, uint32_t words) {
    if (length == 0) return 20;
    if (words <= 1) return 49;
    if (words == 2) return 61;
    return 12 * words + 36;
}

uint32_t bitstring_search_cycles(uint32_t length, uint32_t words) {
    if (length == 0) return 15;
    if (words <= 1) return 31;
    return 3 * words + 51;
}
