// The V810 assembler: two passes over the lines, the first for label addresses.
#include "tools/v810_asm.h"

#include <cctype>
#include <cstdlib>
#include <optional>

namespace v810 {

namespace {

// Turns assembly text into an image by walking the same source twice with one shared address
// counter. Each pass strips comments and hands a line to statement, which takes off leading labels
// and sends the rest to instruction or directive; these read operands through evaluate and the
// register parsers, and their bytes end in emit_byte. The first pass only moves the address and
// records labels, and the second, run only if the first had no error, writes the bytes. Both
// passes must therefore advance the address equally for each statement, whatever the label values
// are. The first error is kept and ends the pass after the current line.
enum class Kind {
    Reg,       // op rA, rB  (or imm5 form for the dual opcodes)
    Jmp,       // jmp [rA]
    Imm5Only,  // setf imm, rB
    Trap,      // trap imm
    NoOperand, // ei di reti halt (opcode with zero fields)
    Ldsr,
    Stsr,
    Imm16,
    Load,
    Store,
    Jump26,
    Branch,
    Nop,
    Fpu,
    Fpp,
    BitStr,
    Bstr,
    Li,
};

// One row per spelling. The kind selects the operand parsing and encoding in instruction, and the
// other fields supply the numbers that go into it.
struct Mnemonic {
    const char* name;
    Kind kind;
    // Pseudo-instruction li leaves this at 0 and names its two real opcodes in its own case.
    int opcode;    // 6-bit opcode, or the branch condition
    // Where present, it is the register opcode plus 0x10: add is 0x01 with registers and 0x11 with
    // an immediate. The value -1 makes a non-register first operand an error.
    int imm5_form; // opcode of the 5-bit immediate form, or -1
    int subop;     // sub-operation of the groups
};

// Searched from the top by exact lower-case name. Aliases are separate rows with the same
// condition, such as bl and bc with 1, and nop is a branch row with condition 13.
const Mnemonic mnemonics[] = {
    {"mov", Kind::Reg, 0x00, 0x10, 0},       {"add", Kind::Reg, 0x01, 0x11, 0},
    {"sub", Kind::Reg, 0x02, -1, 0},         {"cmp", Kind::Reg, 0x03, 0x13, 0},
    {"shl", Kind::Reg, 0x04, 0x14, 0},       {"shr", Kind::Reg, 0x05, 0x15, 0},
    {"jmp", Kind::Jmp, 0x06, -1, 0},         {"sar", Kind::Reg, 0x07, 0x17, 0},
    {"mul", Kind::Reg, 0x08, -1, 0},         {"div", Kind::Reg, 0x09, -1, 0},
    {"mulu", Kind::Reg, 0x0A, -1, 0},        {"divu", Kind::Reg, 0x0B, -1, 0},
    {"or", Kind::Reg, 0x0C, -1, 0},          {"and", Kind::Reg, 0x0D, -1, 0},
    {"xor", Kind::Reg, 0x0E, -1, 0},         {"not", Kind::Reg, 0x0F, -1, 0},
    {"setf", Kind::Imm5Only, 0x12, -1, 0},   {"ei", Kind::NoOperand, 0x16, -1, 0},
    {"trap", Kind::Trap, 0x18, -1, 0},       {"reti", Kind::NoOperand, 0x19, -1, 0},
    {"halt", Kind::NoOperand, 0x1A, -1, 0},  {"ldsr", Kind::Ldsr, 0x1C, -1, 0},
    {"stsr", Kind::Stsr, 0x1D, -1, 0},       {"di", Kind::NoOperand, 0x1E, -1, 0},
    {"movea", Kind::Imm16, 0x28, -1, 0},     {"addi", Kind::Imm16, 0x29, -1, 0},
    {"jr", Kind::Jump26, 0x2A, -1, 0},       {"jal", Kind::Jump26, 0x2B, -1, 0},
    {"ori", Kind::Imm16, 0x2C, -1, 0},       {"andi", Kind::Imm16, 0x2D, -1, 0},
    {"xori", Kind::Imm16, 0x2E, -1, 0},      {"movhi", Kind::Imm16, 0x2F, -1, 0},
    {"ld.b", Kind::Load, 0x30, -1, 0},       {"ld.h", Kind::Load, 0x31, -1, 0},
    {"ld.w", Kind::Load, 0x33, -1, 0},       {"st.b", Kind::Store, 0x34, -1, 0},
    {"st.h", Kind::Store, 0x35, -1, 0},      {"st.w", Kind::Store, 0x37, -1, 0},
    {"in.b", Kind::Load, 0x38, -1, 0},       {"in.h", Kind::Load, 0x39, -1, 0},
    {"caxi", Kind::Load, 0x3A, -1, 0},       {"in.w", Kind::Load, 0x3B, -1, 0},
    {"out.b", Kind::Store, 0x3C, -1, 0},     {"out.h", Kind::Store, 0x3D, -1, 0},
    {"out.w", Kind::Store, 0x3F, -1, 0},     {"bv", Kind::Branch, 0, -1, 0},
    {"bl", Kind::Branch, 1, -1, 0},          {"bc", Kind::Branch, 1, -1, 0},
    {"be", Kind::Branch, 2, -1, 0},          {"bz", Kind::Branch, 2, -1, 0},
    {"bnh", Kind::Branch, 3, -1, 0},         {"bn", Kind::Branch, 4, -1, 0},
    {"br", Kind::Branch, 5, -1, 0},          {"blt", Kind::Branch, 6, -1, 0},
    {"ble", Kind::Branch, 7, -1, 0},         {"bnv", Kind::Branch, 8, -1, 0},
    {"bnl", Kind::Branch, 9, -1, 0},         {"bnc", Kind::Branch, 9, -1, 0},
    {"bne", Kind::Branch, 10, -1, 0},        {"bnz", Kind::Branch, 10, -1, 0},
    {"bh", Kind::Branch, 11, -1, 0},         {"bp", Kind::Branch, 12, -1, 0},
    {"nop", Kind::Nop, 13, -1, 0},           {"bge", Kind::Branch, 14, -1, 0},
    {"bgt", Kind::Branch, 15, -1, 0},        {"cmpf.s", Kind::Fpu, 0x3E, -1, 0},
    {"cvt.ws", Kind::Fpu, 0x3E, -1, 2},      {"cvt.sw", Kind::Fpu, 0x3E, -1, 3},
    {"addf.s", Kind::Fpu, 0x3E, -1, 4},      {"subf.s", Kind::Fpu, 0x3E, -1, 5},
    {"mulf.s", Kind::Fpu, 0x3E, -1, 6},      {"divf.s", Kind::Fpu, 0x3E, -1, 7},
    {"trnc.sw", Kind::Fpu, 0x3E, -1, 11},    {"fpp", Kind::Fpp, 0x3E, -1, 0},
    {"sch0bsu", Kind::BitStr, 0x1F, -1, 0},  {"sch0bsd", Kind::BitStr, 0x1F, -1, 1},
    {"sch1bsu", Kind::BitStr, 0x1F, -1, 2},  {"sch1bsd", Kind::BitStr, 0x1F, -1, 3},
    {"orbsu", Kind::BitStr, 0x1F, -1, 8},    {"andbsu", Kind::BitStr, 0x1F, -1, 9},
    {"xorbsu", Kind::BitStr, 0x1F, -1, 10},  {"movbsu", Kind::BitStr, 0x1F, -1, 11},
    {"ornbsu", Kind::BitStr, 0x1F, -1, 12},  {"andnbsu", Kind::BitStr, 0x1F, -1, 13},
    {"xornbsu", Kind::BitStr, 0x1F, -1, 14}, {"notbsu", Kind::BitStr, 0x1F, -1, 15},
    {"bstr", Kind::Bstr, 0x1F, -1, 0},       {"li", Kind::Li, 0, -1, 0},
};

// The position in this list is the register number that need_sysreg returns, so psw gives 5; the
// order must not change.
const char* const sysreg_names[] = {"eipc", "eipsw", "fepc", "fepsw", "ecr", "psw", "pir", "tkcw"};

// The cast to unsigned char matters because tolower is undefined for negative values other than
// EOF, which a signed char can hold. Label names do not pass through here and stay case-sensitive.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also removes the carriage return left at the end of a line when the source uses CR LF endings.
// Text made only of blanks gives an empty string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b])))
        b++;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
        e--;
    return std::string(s.substr(b, e - b));
}

// Splits operands at top-level commas.
std::vector<std::string> split_operands(const std::string& text) {
    std::vector<std::string> parts;
    // Blank text means no operands at all, which lets nop or reti pass a count of 0; without this
    // test the final push would give them one empty operand.
    if (trim(text).empty()) return parts;
    std::string current;
    bool in_quote = false;
    for (char c : text) {
        // A comma between quotes belongs to a character value, so ',' stays one operand.
        if (c == '\'') in_quote = !in_quote;
        if (c == ',' && !in_quote) {
            parts.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last piece is kept even when empty: "r1," gives two operands, and the empty one is then
    // rejected by whatever parses it.
    parts.push_back(trim(current));
    return parts;
}

// State of one assembly, kept across both passes. The labels gathered by the first pass are what
// the second resolves against.
struct Assembler {
    uint32_t image_size;
    std::vector<uint8_t> image;
    std::map<std::string, uint32_t> labels;
    std::string error;
    int line_number = 0;
    // While false, unknown labels count as 0, branch reach is not checked and no byte is stored.
    bool final_pass = false;
    uint32_t address = IMAGE_START; // the address of the statement being assembled

    void fail(const std::string& message) {
        // Keeps only the first message, since later ones may just follow from it. It does not stop
        // the caller, so parsers return a stand-by value such as 0 and the loops test error
        // themselves.
        if (error.empty()) error = "line " + std::to_string(line_number) + ": " + message;
    }

    // Maps a bus address to its image offset as the processor's pc reduction does.
    std::optional<uint32_t> offset_of(uint32_t a) {
        // The comparison is made on the difference, so adding the size to the start address cannot
        // overflow 32 bits.
        if (a >= IMAGE_START && a - IMAGE_START < image_size) return a - IMAGE_START;
        // Masking is a true remainder only for a power of two; for other sizes an address outside
        // the image has no offset.
        if ((image_size & (image_size - 1)) != 0) return std::nullopt;
        // With a 0x10000-byte image, 0xFFFFFFF0 maps to offset 0xFFF0.
        return a & (image_size - 1);
    }

    void emit_byte(uint8_t b) {
        // The range is tested only when a byte is to be stored; the first pass just counts.
        if (final_pass) {
            auto off = offset_of(address);
            if (!off) {
                fail("address outside the image");
                return;
            }
            image[*off] = b;
        }
        // Advances in both passes, which is what keeps the labels of the first pass valid in the
        // second.
        address++;
    }
    // Stores the low byte first, as the processor is little-endian. Bits above the low 16 are
    // dropped, so callers can pass wider values.
    void emit_hword(uint32_t h) {
        emit_byte(h & 0xFF);
        emit_byte((h >> 8) & 0xFF);
    }

    // Returns nothing rather than failing, because instruction uses the result to choose between
    // the register and the immediate form. Names that merely start with r, such as "reset", and
    // numbers above 31 are therefore left to be read as expressions.
    std::optional<int> parse_register(const std::string& text) {
        std::string t = lower(trim(text));
        if (t.size() < 2 || t[0] != 'r') return std::nullopt;
        char* end = nullptr;
        long n = strtol(t.c_str() + 1, &end, 10);
        // The digit test on the first character rejects signs and blanks that strtol would accept,
        // as in "r+5".
        if (*end != '\0' || n < 0 || n > 31 || !isdigit(static_cast<unsigned char>(t[1])))
            return std::nullopt;
        return static_cast<int>(n);
    }

    // For places where only a register will do. It returns 0 after a failure so the caller can
    // finish its encoding.
    int need_register(const std::string& text) {
        auto r = parse_register(text);
        if (!r) fail("register expected: '" + text + "'");
        return r.value_or(0);
    }

    int need_sysreg(const std::string& text) {
        std::string t = lower(trim(text));
        for (int i = 0; i < 8; i++)
            if (t == sysreg_names[i]) return i;
        // The numeric form reaches registers without a name in the list: sr24 gives 24.
        if (t.size() > 2 && t[0] == 's' && t[1] == 'r') {
            char* end = nullptr;
            long n = strtol(t.c_str() + 2, &end, 10);
            if (*end == '\0' && n >= 0 && n <= 31) return static_cast<int>(n);
        }
        fail("system register expected: '" + text + "'");
        return 0;
    }

    // term (('+'|'-') term)*; unknown labels are 0 in the first pass.
    uint32_t evaluate(const std::string& text) {
        std::string t = trim(text);
        if (t.empty()) {
            fail("value expected");
            return 0;
        }
        // Unsigned arithmetic wraps modulo 2^32, so negative results come out as two's complement:
        // "2-3" gives 0xFFFFFFFF.
        uint32_t total = 0;
        size_t i = 0;
        int sign = 1;
        bool expect_term = true;
        while (i < t.size()) {
            char c = t[i];
            if (isspace(static_cast<unsigned char>(c))) {
                i++;
                continue;
            }
            // A sign after a finished term joins it to the next one. When a term is still
            // expected, the same character is a unary sign and is handled further down.
            if (!expect_term && (c == '+' || c == '-')) {
                sign = c == '-' ? -1 : 1;
                expect_term = true;
                i++;
                continue;
            }
            if (!expect_term) {
                fail("bad expression: '" + t + "'");
                return 0;
            }
            if (c == '-' || c == '+') { // unary sign
                // Flips the pending sign instead of setting it, so "5 - -2" turns -1 back into +1
                // and gives 7.
                sign = (c == '-') ? -sign : sign;
                i++;
                continue;
            }
            uint32_t value = 0;
            // Looks for the closing quote two characters on, so the quoted character can be a
            // blank, a sign or a comma without being taken as syntax.
            if (c == '\'' && i + 2 < t.size() && t[i + 2] == '\'') {
                value = static_cast<unsigned char>(t[i + 1]);
                i += 3;
            } else if (isdigit(static_cast<unsigned char>(c))) {
                char* end = nullptr;
                value = static_cast<uint32_t>(strtoull(t.c_str() + i, &end, 0));
                // Continues where strtoull stopped; letters left directly behind a number then
                // fail as a missing operator.
                i = end - t.c_str();
            } else if (c == '.' &&
                       (i + 1 >= t.size() || !isalnum(static_cast<unsigned char>(t[i + 1])))) {
                // A dot with no letter or digit behind it is the current address; otherwise it
                // begins a name such as ".loop".
                value = address;
                i++;
            } else if (isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
                size_t b = i;
                while (i < t.size() &&
                       (isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' || t[i] == '.'))
                    i++;
                std::string name = t.substr(b, i - b);
                auto it = labels.find(name);
                if (it != labels.end())
                    value = it->second;
                else if (final_pass)
                    fail("unknown label '" + name + "'");
            } else {
                fail("bad expression: '" + t + "'");
                return 0;
            }
            // Subtracts by adding the unsigned negation. The sign then returns to plus so that it
            // does not carry over to the next term.
            total += sign < 0 ? 0u - value : value;
            sign = 1;
            expect_term = false;
        }
        return total;
    }

    // The common halfword: opcode in the top six bits, reg2 in the next five, reg1 or a 5-bit
    // value in the lowest five. "add r5, r6" is 0x0400 | 0x00C0 | 5 = 0x04C5. Only reg1 is masked,
    // so reg2 must already be 0 to 31.
    void emit_reg_form(int opcode, int reg1, int reg2) {
        emit_hword((opcode << 10) | (reg2 << 5) | (reg1 & 0x1F));
    }
    // The instruction halfword comes first and the 16-bit value follows it, four bytes in all.
    // Negative displacements keep their low 16 bits: -4 becomes 0xFFFC.
    void emit_long_form(int opcode, int reg1, int reg2, uint32_t imm16) {
        emit_reg_form(opcode, reg1, reg2);
        emit_hword(imm16 & 0xFFFF);
    }

    // "disp[rA]"
    void parse_memory_operand(const std::string& text, uint32_t* disp, int* reg) {
        size_t open = text.find('[');
        size_t close = text.find(']');
        // On failure the outputs stay untouched, which is why the callers set both to 0
        // beforehand.
        if (open == std::string::npos || close == std::string::npos || close < open) {
            fail("memory operand expected: '" + text + "'");
            return;
        }
        // An empty displacement means 0, so "[r5]" equals "0[r5]"; evaluate itself would reject
        // empty text.
        std::string d = trim(text.substr(0, open));
        *disp = d.empty() ? 0 : evaluate(d);
        *reg = need_register(text.substr(open + 1, close - open - 1));
    }

    // Only records the error. Callers must still test the size before they index the operands.
    void check_count(const std::vector<std::string>& ops, size_t n, const char* name) {
        if (ops.size() != n)
            fail(std::string(name) + " takes " + std::to_string(n) + " operand(s)");
    }

    // The size of each encoding depends on the mnemonic alone, not on operand values, so a forward
    // label that reads as 0 in the first pass does not shift what follows.
    void instruction(const Mnemonic& m, const std::vector<std::string>& ops) {
        switch (m.kind) {
        case Kind::Reg: {
            check_count(ops, 2, m.name);
            if (ops.size() != 2) return;
            int reg2 = need_register(ops[1]);
            // The register form wins when the text is a register name, so a label called r5 cannot
            // serve as an immediate here.
            if (auto reg1 = parse_register(ops[0])) {
                emit_reg_form(m.opcode, *reg1, reg2);
            } else if (m.imm5_form >= 0) {
                // Keeps the low five bits: "mov -1, r6" stores 0x1F and encodes as 0x40DF.
                emit_reg_form(m.imm5_form, evaluate(ops[0]) & 0x1F, reg2);
            } else {
                fail(std::string(m.name) + " has no immediate form");
            }
            return;
        }
        case Kind::Jmp: {
            check_count(ops, 1, m.name);
            if (ops.empty()) return;
            std::string t = trim(ops[0]);
            if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
                fail("jmp takes [register]");
                return;
            }
            // Strips the brackets and puts the register in the reg1 field, with reg2 zero.
            emit_reg_form(m.opcode, need_register(t.substr(1, t.size() - 2)), 0);
            return;
        }
        case Kind::Imm5Only:
            check_count(ops, 2, m.name);
            if (ops.size() == 2)
                emit_reg_form(m.opcode, evaluate(ops[0]) & 0x1F, need_register(ops[1]));
            return;
        case Kind::Trap:
            check_count(ops, 1, m.name);
            if (ops.size() == 1) emit_reg_form(m.opcode, evaluate(ops[0]) & 0x1F, 0);
            return;
        case Kind::NoOperand:
            check_count(ops, 0, m.name);
            emit_reg_form(m.opcode, 0, 0);
            return;
        // The system register goes into the low field and the general one into reg2 in both
        // directions; only the operand order differs. "ldsr r6, psw" is 0x70C5 and "stsr psw, r6"
        // is 0x74C5.
        case Kind::Ldsr:
            check_count(ops, 2, m.name);
            if (ops.size() == 2)
                emit_reg_form(m.opcode, need_sysreg(ops[1]), need_register(ops[0]));
            return;
        case Kind::Stsr:
            check_count(ops, 2, m.name);
            if (ops.size() == 2)
                emit_reg_form(m.opcode, need_sysreg(ops[0]), need_register(ops[1]));
            return;
        case Kind::Imm16:
            check_count(ops, 3, m.name);
            if (ops.size() == 3)
                emit_long_form(m.opcode, need_register(ops[1]), need_register(ops[2]),
                               evaluate(ops[0]));
            return;
        case Kind::Load: {
            check_count(ops, 2, m.name);
            if (ops.size() != 2) return;
            uint32_t disp = 0;
            int reg1 = 0;
            parse_memory_operand(ops[0], &disp, &reg1);
            emit_long_form(m.opcode, reg1, need_register(ops[1]), disp);
            return;
        }
        // The operands are written the other way round from a load, but the fields are the same:
        // the base register is reg1 and the data register reg2.
        case Kind::Store: {
            check_count(ops, 2, m.name);
            if (ops.size() != 2) return;
            uint32_t disp = 0;
            int reg1 = 0;
            parse_memory_operand(ops[1], &disp, &reg1);
            emit_long_form(m.opcode, reg1, need_register(ops[0]), disp);
            return;
        }
        case Kind::Jump26: {
            check_count(ops, 1, m.name);
            // Displacements count from the instruction's own first byte, so the address is taken
            // before anything is emitted.
            uint32_t here = address;
            uint32_t disp = ops.size() == 1 ? evaluate(ops[0]) - here : 0;
            // The upper 10 of the 26 displacement bits share the first halfword with the opcode. A
            // jump back by 16 has displacement 0xFFFFFFF0 and stores 0x3FF there and 0xFFF0 in the
            // second.
            emit_hword((m.opcode << 10) | ((disp >> 16) & 0x3FF));
            emit_hword(disp & 0xFFFF);
            return;
        }
        case Kind::Branch: {
            check_count(ops, 1, m.name);
            uint32_t here = address;
            int32_t disp = ops.size() == 1 ? static_cast<int32_t>(evaluate(ops[0]) - here) : 0;
            // Forward labels read as 0 in the first pass and would look far out of reach, so this
            // waits for the final one. The limits are those of a signed 9-bit even offset.
            if (final_pass && (disp < -256 || disp > 254 || (disp & 1)))
                fail("branch target out of reach");
            // Bit 0 of the offset is not encoded. "be" to a target 8 bytes back gives 0x8000 |
            // 0x0400 | 0x01F8 = 0x85F8.
            emit_hword(0x8000 | (m.opcode << 9) | (static_cast<uint32_t>(disp) & 0x1FE));
            return;
        }
        case Kind::Nop:
            check_count(ops, 0, m.name);
            emit_hword(0x8000 | (m.opcode << 9));
            return;
        // The sub-operation fills the top six bits of the second halfword: addf.s, with 4, stores
        // 0x1000 there.
        case Kind::Fpu:
            check_count(ops, 2, m.name);
            if (ops.size() == 2)
                emit_long_form(m.opcode, need_register(ops[0]), need_register(ops[1]),
                               m.subop << 10);
            return;
        case Kind::Fpp:
            check_count(ops, 3, m.name);
            if (ops.size() == 3)
                emit_long_form(m.opcode, need_register(ops[1]), need_register(ops[2]),
                               (evaluate(ops[0]) & 0x3F) << 10);
            return;
        // Takes no operands because the instruction finds its strings through fixed registers; the
        // sub-operation sits in the reg1 field.
        case Kind::BitStr:
            check_count(ops, 0, m.name);
            emit_reg_form(m.opcode, m.subop, 0);
            return;
        case Kind::Bstr:
            if (ops.empty() || ops.size() > 2) {
                fail("bstr takes subop[, reg2]");
                return;
            }
            emit_reg_form(m.opcode, evaluate(ops[0]) & 0x1F,
                          ops.size() == 2 ? need_register(ops[1]) : 0);
            return;
        case Kind::Li: {
            check_count(ops, 2, m.name);
            if (ops.size() != 2) return;
            uint32_t value = evaluate(ops[0]);
            int reg = need_register(ops[1]);
            // movea adds the sign-extended low half, so the high half carries its borrow.
            uint32_t high = ((value >> 16) + ((value >> 15) & 1)) & 0xFFFF;
            // For 0x12348000 the high half becomes 0x1235, and adding 0xFFFF8000 brings the sum
            // back to 0x12348000. This half must come first, starting from r0, which reads as
            // zero, because the second instruction adds to its result.
            emit_long_form(0x2F, 0, reg, high);
            emit_long_form(0x28, reg, reg, value & 0xFFFF);
            return;
        }
        }
    }

    void directive(const std::string& name, const std::vector<std::string>& ops) {
        if (name == ".org") {
            check_count(ops, 1, ".org");
            if (ops.size() != 1) return;
            // The target should use names already defined above it: an unknown label is 0 in the
            // first pass, and later labels would be placed from that.
            uint32_t target = evaluate(ops[0]);
            auto off = offset_of(target);
            if (!off) {
                fail(".org outside the image");
                return;
            }
            // Continues at the address inside the image, not at the one written. With 0x10000
            // bytes, ".org 0xFFFFFFF0" sets 0x0700FFF0, so labels after it are near the rest of
            // the code for relative jumps.
            address = IMAGE_START + *off;
        } else if (name == ".hword") {
            for (const auto& op : ops)
                emit_hword(evaluate(op));
        } else if (name == ".word") {
            for (const auto& op : ops) {
                uint32_t v = evaluate(op);
                // Low halfword first, so 0x12345678 is stored as 78 56 34 12.
                emit_hword(v & 0xFFFF);
                emit_hword(v >> 16);
            }
        } else if (name == ".byte") {
            for (const auto& op : ops)
                emit_byte(evaluate(op) & 0xFF);
        } else if (name == ".fill") {
            if (ops.empty() || ops.size() > 2) {
                fail(".fill takes count[, byte]");
                return;
            }
            uint32_t count = evaluate(ops[0]);
            uint8_t value = ops.size() == 2 ? evaluate(ops[1]) & 0xFF : 0;
            // Stops at the first error, otherwise a large count would keep running after the
            // address has left the image.
            for (uint32_t i = 0; i < count && error.empty(); i++)
                emit_byte(value);
        } else if (name == ".align") {
            check_count(ops, 1, ".align");
            uint32_t n = ops.size() == 1 ? evaluate(ops[0]) : 1;
            // Zero is rejected before it can reach the remainder below, where it would divide by
            // zero.
            if (n == 0 || (n & (n - 1)) != 0) {
                fail(".align takes a power of two");
                return;
            }
            // Pads with zero bytes up to the next multiple: from 0x07000002, ".align 4" emits two.
            while (address % n != 0 && error.empty())
                emit_byte(0);
        } else if (name == ".equ") {
            check_count(ops, 2, ".equ");
            // Runs in both passes, so a value built from a later label is computed again once that
            // label is known. Unlike "name:", it overwrites an existing entry without an error.
            if (ops.size() == 2) labels[trim(ops[0])] = evaluate(ops[1]);
        } else {
            fail("unknown directive " + name);
        }
    }

    void statement(std::string line) {
        // Labels first: "name:" possibly followed by a statement.
        for (;;) {
            // Repeats so that several labels can stand before one statement.
            std::string t = trim(line);
            size_t colon = t.find(':');
            if (colon == std::string::npos) break;
            std::string name = trim(t.substr(0, colon));
            bool is_label = !name.empty();
            for (char c : name)
                if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
                    is_label = false;
            // A colon behind anything other than a plain name is part of the statement, as in
            // ".byte ':'".
            if (!is_label) break;
            // Labels are set in the first pass only; in the second each would already exist and be
            // reported as a duplicate.
            if (!final_pass) {
                if (labels.count(name)) fail("label '" + name + "' defined twice");
                labels[name] = address;
            }
            line = t.substr(colon + 1);
        }
        std::string t = trim(line);
        if (t.empty()) return;
        size_t space = t.find_first_of(" \t");
        std::string name = lower(t.substr(0, space));
        std::vector<std::string> ops =
            split_operands(space == std::string::npos ? "" : t.substr(space));
        // The text is trimmed and not empty here, so the name has at least one character.
        if (name[0] == '.') {
            directive(name, ops);
            return;
        }
        for (const Mnemonic& m : mnemonics) {
            if (name == m.name) {
                instruction(m, ops);
                return;
            }
        }
        fail("unknown mnemonic '" + name + "'");
    }

    void pass(std::string_view source, bool final) {
        final_pass = final;
        // Both passes start from the same address, which the label values depend on.
        address = IMAGE_START;
        line_number = 0;
        size_t pos = 0;
        // Using <= lets a last line without a newline through; after a final newline it handles
        // one more, empty line, which does nothing.
        while (pos <= source.size() && error.empty()) {
            size_t end = source.find('\n', pos);
            if (end == std::string_view::npos) end = source.size();
            std::string line(source.substr(pos, end - pos));
            line_number++;
            size_t comment = line.find(';');
            size_t slashes = line.find("//");
            // The value for "not found" is the largest size_t, so this comparison picks the
            // earlier marker even when one or both are absent.
            if (slashes < comment) comment = slashes;
            if (comment != std::string::npos) line.erase(comment);
            statement(line);
            pos = end + 1;
        }
    }
};

} // namespace

// Uses find because operator[] would insert the name and is not available on a const map. A name
// set to 0 with .equ gives the same result as an unknown one.
uint32_t Assembled::label(const std::string& name) const {
    auto it = labels.find(name);
    return it == labels.end() ? 0 : it->second;
}

Assembled assemble(std::string_view source, uint32_t image_size) {
    Assembler as;
    as.image_size = image_size;
    // Bytes that no statement writes stay 0.
    as.image.assign(image_size, 0);
    as.pass(source, false);
    if (as.error.empty()) as.pass(source, true);
    Assembled out;
    // The image and labels are handed over even after an error, as far as they got, so callers
    // need to check ok() before using them.
    out.image = std::move(as.image);
    out.labels = std::move(as.labels);
    out.error = std::move(as.error);
    return out;
}

} // namespace v810
