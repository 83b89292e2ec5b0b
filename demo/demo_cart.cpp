// Writes the demo cartridge: a starry sky over a brick wall, two BG worlds at different depths
// and four balls in an object world that the left pad moves; Start switches between day and
// night brightness. All drawing is driven from the VIP interrupt, the way games do it.
//
// Usage: make_demo_cart <output.vb>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/v810_asm.h"

namespace {

// 8 x 8 pictures, one digit (pixel value 0-3) per pixel; 0 is transparent.
struct Character {
    // A label for the reader of the table; it does not reach the cartridge.
    const char* name;
    // Top row first, leftmost pixel first. Each string needs eight digits, because row_hword reads
    // that many without looking for the end.
    const char* rows[8];
};

// The position in this table is the character number: the rows are emitted in this order and
// copied as one block to the start of character memory. A new picture belongs at the end, or the
// CHR_ constants below must move with it.
const Character characters[] = {
    {"empty",
     {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
      "00000000"}},
    {"brick",
     {"33333331", "32222221", "32222221", "11111111", "33313333", "22212222", "22212222",
      "11111111"}},
    {"star",
     {"00000000", "00030000", "00030000", "03333300", "00030000", "00030000", "00000000",
      "00000000"}},
    {"dim star",
     {"00000000", "00000000", "00000000", "00010000", "00000000", "00000000", "00000000",
      "00000000"}},
    {"ball",
     {"00333300", "03332230", "33322223", "33222223", "32222223", "32222213", "03222130",
      "00311100"}},
    {"grass",
     {"30030030", "33333333", "23232323", "22222222", "32222223", "22222222", "11111111",
      "11111111"}},
};
constexpr int CHR_EMPTY = 0, CHR_BRICK = 1, CHR_STAR = 2, CHR_DIM_STAR = 3, CHR_BALL = 4,
              CHR_GRASS = 5;

// Pixel x of a row lies in bits 2x+1..2x of its halfword.
uint16_t row_hword(const char* row) {
    // For "33333331" the seven 3s fill bits 0 to 13 (3fff) and the last 1 lands in bit 14 (4000),
    // which gives 7fff.
    uint16_t h = 0;
    for (int x = 0; x < 8; x++)
        h |= static_cast<uint16_t>((row[x] - '0') & 3) << (2 * x);
    return h;
}

// A BG map segment is 64 x 64 cells; a cell here is just its character (palette 0, no flips).
using Segment = std::vector<uint16_t>;

// Scatters stars with a linear congruential generator. The seed is fixed, so every build yields
// the same sky.
Segment sky_segment() {
    Segment cells(64 * 64, CHR_EMPTY);
    uint32_t seed = 12345;
    for (uint16_t& c : cells) {
        // Unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus.
        seed = seed * 1103515245u + 12345u;
        // Taken from the upper half because the low bits of such a generator repeat after short
        // periods. The result is 0 to 63: 0 gives a bright star, 1 to 3 a dim one, so about 4
        // cells in 64 are filled.
        uint32_t r = (seed >> 16) % 64;
        c = r == 0 ? CHR_STAR : r < 4 ? CHR_DIM_STAR : CHR_EMPTY;
    }
    return cells;
}

// Row 19 begins 8 * 19 = 152 pixels down. The rows above it keep the transparent empty character,
// through which the sky of the world behind shows.
Segment wall_segment() {
    Segment cells(64 * 64, CHR_EMPTY);
    for (int row = 19; row < 64; row++)
        for (int col = 0; col < 64; col++)
            cells[row * 64 + col] = row == 19 ? CHR_GRASS : CHR_BRICK;
    return cells;
}

// Writes 16 values to a source line, the last line taking what remains: the 48 character halfwords
// make 3 lines, a segment's 4096 make 256. An empty list writes nothing.
void emit_hwords(std::ostringstream& s, const std::vector<uint16_t>& values) {
    for (size_t i = 0; i < values.size(); i += 16) {
        s << "        .hword ";
        for (size_t k = i; k < i + 16 && k < values.size(); k++)
            s << (k > i ? ", " : "") << values[k];
        s << "\n";
    }
}

// Register and video memory settings made once at start, as {address, halfword}.
struct Poke {
    uint32_t address;
    // Stored with st.h, so only the low 16 bits reach the console.
    uint32_t value;
    // Copied into the generated source behind a semicolon, so it must not contain a line break.
    const char* what;
};

// Carried out from top to bottom. The interrupt enable and the drawing switch come last, when
// palettes, worlds and objects are already set. World entries are 32 bytes apart (world 31 at
// 3dbe0, world 30 at 3dbc0) and object entries 8 bytes; the objects' halfwords at offsets 0 and 4
// are absent here because the interrupt handler writes them. The palette value e4 is 11 10 01 00
// in binary, two bits for each pixel value from 3 down to 0.
const Poke setup_pokes[] = {
    {0x0005F824, 32, "BRTA"},
    {0x0005F826, 32, "BRTB"},
    {0x0005F828, 32, "BRTC"},
    {0x0005F860, 0xE4, "GPLT0: pixel value p shows brightness p"},
    {0x0005F868, 0xE4, "JPLT0"},
    {0x0005F870, 0, "BKCOL: black"},
    // The frame loop is not paced: a drawing-status change every 64 steps keeps the balls at a
    // speed a player can follow on a typical PC.
    {0x0005F82E, 63, "FRMCYC: the interrupt every 64th step"},
    {0x0005F84E, 3, "SPT3: objects 3..0 in the first object world"},
    // world 31: the sky, far away (segment 0, full screen)
    {0x0003DBE0, 0xC000, "world 31: both eyes, normal, segment 0"},
    {0x0003DBE4, 0xFFFE, "GP -2"},
    {0x0003DBEE, 383, "W"},
    {0x0003DBF0, 223, "H"},
    // world 30: the wall, nearer (segment 1)
    {0x0003DBC0, 0xC001, "world 30: both eyes, normal, segment 1"},
    {0x0003DBC4, 2, "GP 2"},
    {0x0003DBCE, 383, "W"},
    {0x0003DBD0, 223, "H"},
    // world 29: the balls; world 28 ends the list
    {0x0003DBA0, 0xF000, "world 29: both eyes, objects"},
    {0x0003DB80, 0x0040, "world 28: End"},
    // the four balls: eyes, parallax and character (positions come from the interrupt)
    {0x0003E002, 0xC000 | 0x3FFC, "ball 0: parallax -4 (14-bit)"},
    {0x0003E006, CHR_BALL, "character"},
    {0x0003E00A, 0xC000 | 0x3FFF, "ball 1: parallax -1"},
    {0x0003E00E, CHR_BALL, "character"},
    {0x0003E012, 0xC000 | 2, "ball 2: parallax 2"},
    {0x0003E016, CHR_BALL, "character"},
    {0x0003E01A, 0xC000 | 5, "ball 3: parallax 5"},
    {0x0003E01E, CHR_BALL, "character"},
    {0x0005F802, 0x0008, "INTENB: the drawing-status interrupt only"},
    {0x0005F842, 0x0002, "XPCTRL: drawing on"},
};

// Joins fixed assembly text with generated parts: the character count, the setup stores, then the
// three data blocks. Each block has to follow the label that the copy calls in the start code
// refer to.
std::string demo_source() {
    std::vector<uint16_t> character_data;
    for (const Character& c : characters)
        for (const char* row : c.rows)
            character_data.push_back(row_hword(row));

    std::ostringstream s;
    // The copy length comes from the table itself, so adding a picture needs no change in the
    // assembly text. It must not be 0, since the copy routine tests its count only after the first
    // halfword.
    s << "        .equ character_hwords, " << character_data.size() << "\n";
    // The start code puts the balls at (160, 100), clears the other variables and fills video
    // memory. Each BG map segment is 4096 halfwords, or 2000 hexadecimal bytes, which is why the
    // wall goes to 22000 right after the sky at 20000.
    s << R"(
        .org 0xFFFFFFF0              ; reset
        jr start
        .org 0xFFFFFE40              ; interrupt level 4: the VIP
        jr vip_handler

        .org 0x07000000
        .equ WORK, 0x05000000        ; variables: x, y, last buttons, night flag, interrupt count (words)

start:  li WORK, r20
        li 160, r11
        st.w r11, 0[r20]
        li 100, r11
        st.w r11, 4[r20]
        st.w r0, 8[r20]
        st.w r0, 12[r20]
        st.w r0, 16[r20]

        li characters, r6            ; character memory, segment 0
        li 0x00006000, r7
        li character_hwords, r8
        jal copy
        li sky_map, r6               ; BG map segment 0
        li 0x00020000, r7
        li 4096, r8
        jal copy
        li wall_map, r6              ; BG map segment 1
        li 0x00022000, r7
        li 4096, r8
        jal copy
)";
    // Each entry becomes two loads and a halfword store, with the numbers in decimal: address
    // 5f824 appears as 391204. They run before the ldsr below lets interrupts in, so the handler
    // does not meet a half-made setup.
    for (const Poke& p : setup_pokes) {
        s << "        li " << p.address << ", r10        ; " << p.what << "\n";
        s << "        li " << p.value << ", r11\n";
        s << "        st.h r11, 0[r10]\n";
    }
    // The handler moves a single (x, y) and derives each ball from it: with (160, 100), the offset
    // (40, ffec), which is -20 once sign-extended, puts ball 1 at (200, 80). One step at a time
    // makes a single wrap enough: 384 becomes 0 and -1 becomes 383. Start is caught by masking the
    // new keypad word with the inverse of the last one. The night flag shifted left by 3 selects
    // one of two 8-byte brightness sets, so the padding halfword there must stay.
    s << R"(
        ldsr r0, psw                 ; interrupts on: NP, EP and ID clear, level 0

        ; On the console's own clock (-console) the VIP draws 50 frames a second: the balls move
        ; at every drawing, and the program halts between interrupts. Without it there is no
        ; display timing and DPSTTS alternates between two values from one read to the next:
        ; there the change every 64 steps set above keeps the balls followable.
        li 0x0005F800, r10
        ld.h 0x20[r10], r11
        ld.h 0x20[r10], r12
        cmp r11, r12
        bne idle
        st.h r0, 0x2E[r10]           ; FRMCYC 0
wait:   halt
        br wait
idle:   br idle

; Copies r8 halfwords from r6 to r7.
copy:   ld.h 0[r6], r9
        st.h r9, 0[r7]
        add 2, r6
        add 2, r7
        add -1, r8
        bne copy
        jmp [r31]

; Once per drawing-status change: read the pad, move the balls, scroll the sky.
vip_handler:
        li 0x0005F800, r10           ; acknowledge whatever is pending (INTPND -> INTCLR)
        ld.h 0[r10], r11
        st.h r11, 4[r10]

        li 0x02000000, r10           ; latch the buttons (SCR) and read SLB, SHB
        mov 4, r11
        st.b r11, 0x28[r10]
        ld.b 0x10[r10], r12
        andi 0xFF, r12, r12
        ld.b 0x14[r10], r13
        andi 0xFF, r13, r13
        shl 8, r13
        or r13, r12                  ; r12: the keypad word

        li WORK, r20
        ld.w 0[r20], r14             ; x
        ld.w 4[r20], r15             ; y
        andi 0x0100, r12, r16        ; left pad right
        be not_right
        add 1, r14
not_right:
        andi 0x0200, r12, r16        ; left pad left
        be not_left
        add -1, r14
not_left:
        andi 0x0400, r12, r16        ; left pad down
        be not_down
        add 1, r15
not_down:
        andi 0x0800, r12, r16        ; left pad up
        be not_up
        add -1, r15
not_up:
        ; the emulation is not paced, so the balls would leave the screen at once: wrap them
        li 384, r16                  ; x in 0..383
        cmp r16, r14
        blt x_below
        sub r16, r14
x_below:
        cmp r0, r14
        bge x_inside
        add r16, r14
x_inside:
        li 224, r16                  ; y in 0..223
        cmp r16, r15
        blt y_below
        sub r16, r15
y_below:
        cmp r0, r15
        bge y_inside
        add r16, r15
y_inside:
        st.w r14, 0[r20]
        st.w r15, 4[r20]

        ld.w 8[r20], r16             ; Start acts when pressed, not while held
        st.w r12, 8[r20]
        not r16, r16
        and r12, r16
        andi 0x1000, r16, r16
        be no_start
        ld.w 12[r20], r17            ; day <-> night
        xori 1, r17, r17
        st.w r17, 12[r20]
        shl 3, r17
        li brightness_sets, r18
        add r17, r18
        li 0x0005F824, r10           ; BRTA, BRTB, BRTC
        ld.h 0[r18], r11
        st.h r11, 0[r10]
        ld.h 2[r18], r11
        st.h r11, 2[r10]
        ld.h 4[r18], r11
        st.h r11, 4[r10]
no_start:

        li ball_offsets, r18         ; each ball at (x, y) plus its offset
        li 0x0003E000, r10
        mov 4, r13
ball:   ld.h 0[r18], r11
        add r14, r11
        st.h r11, 0[r10]             ; JX
        ld.h 2[r18], r11
        add r15, r11
        st.h r11, 4[r10]             ; JY
        add 4, r18
        add 8, r10
        add -1, r13
        bne ball

        ld.w 16[r20], r11            ; the sky drifts a pixel every 16 interrupts
        add 1, r11
        st.w r11, 16[r20]
        shr 4, r11
        li 0x0003DBE0, r10           ; world 31's MX
        st.h r11, 8[r10]
        reti

brightness_sets:                     ; BRTA, BRTB, BRTC, padding: day, then night
        .hword 32, 32, 32, 0
        .hword 4, 12, 24, 0
ball_offsets:                        ; dx, dy of each ball
        .hword 0, 0
        .hword 40, 0xFFEC
        .hword 80, 10
        .hword 120, 0xFFF6

        .align 2
characters:
)";
    // Must come first, because the assembly text above ends with the characters label.
    emit_hwords(s, character_data);
    s << "sky_map:\n";
    emit_hwords(s, sky_segment());
    s << "wall_map:\n";
    emit_hwords(s, wall_segment());
    return s.str();
}

} // namespace

// Returns 2 for wrong usage, 1 when assembling or writing fails and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_demo_cart <output.vb>\n");
        return 2;
    }
    // Assembled before the output is opened, so an error in the source leaves an existing file
    // untouched.
    v810::Assembled cart = v810::assemble(demo_source());
    if (!cart.ok()) {
        fprintf(stderr, "demo cartridge: %s\n", cart.error.c_str());
        return 1;
    }
    FILE* out = fopen(argv[1], "wb");
    if (out == nullptr) {
        fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    size_t written = fwrite(cart.image.data(), 1, cart.image.size(), out);
    // The close is tested first so that it happens even after a short write. It can also fail by
    // itself, when buffered bytes reach the disk only then.
    if (fclose(out) != 0 || written != cart.image.size()) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
