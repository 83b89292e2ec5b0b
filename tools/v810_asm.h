// A small V810 assembler: builds cartridge images from readable mnemonics, for the tests, the
// benchmarks and the demo cartridge.
//
// Syntax, one statement per line; ';' or "//" start a comment; "name:" defines a label.
//   Operands follow the V810 order, reg1 before reg2: "add r5, r6" is r6 <- r6 + r5.
//   register ops     mov add sub cmp shl shr sar mul div mulu divu or and xor not   rA, rB
//   5-bit immediate  mov add cmp shl shr sar setf  imm, rB     (chosen when the first operand is
//                    not a register); trap imm; ei; di; reti; halt
//   system regs      ldsr rB, psw     stsr psw, rB      (names eipc eipsw fepc fepsw ecr psw pir
//                    tkcw, or sr0-sr31)
//   16-bit immediate movea addi ori andi xori movhi  imm, rA, rB
//   memory           ld.b ld.h ld.w in.b in.h in.w caxi  disp[rA], rB
//                    st.b st.h st.w out.b out.h out.w    rB, disp[rA]
//   jumps            jmp [rA];  jr target;  jal target   (target is an address, usually a label)
//   branches         bv bl be bnh bn br blt ble bnv bnl bne bh bp bge bgt  target; nop
//                    (aliases bc bz bnc bnz)
//   floating point   cmpf.s cvt.ws cvt.sw addf.s subf.s mulf.s divf.s trnc.sw  rA, rB;
//                    fpp subop, rA, rB   (any sub-operation 0-63)
//   bit strings      sch0bsu sch0bsd sch1bsu sch1bsd orbsu andbsu xorbsu movbsu ornbsu andnbsu
//                    xornbsu notbsu;  bstr subop   (any sub-operation 0-31)
//   pseudo           li value, rB    (movhi + movea: any 32-bit value, always 8 bytes)
//   directives       .org address   .hword v, ...   .word v, ...   .byte v, ...
//                    .fill count[, byte]   .align n   .equ name, value
// Values are expressions of numbers (decimal, 0x hex, 'c'), labels and '.' (the address of the
// statement) joined by + and -.
// Addresses are bus addresses: the image starts at 0x07000000. ".org" of an address outside
// the image (the reset address 0xFFFFFFF0, the interrupt handlers 0xFFFFFE00 + 16 n) places the
// code where the processor's program-counter reduction finds it (the image size must then be a
// power of two).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace v810 {

constexpr uint32_t IMAGE_START = 0x07000000;

struct Assembled {
    std::vector<uint8_t> image;
    std::map<std::string, uint32_t> labels;
    std::string error; // "line N: ..." for the first error; empty on success

    bool ok() const { return error.empty(); }
    uint32_t label(const std::string& name) const; // 0 when unknown
};

Assembled assemble(std::string_view source, uint32_t image_size = 0x10000);

} // namespace v810
