// World printouts: written straight to the log stream, whatever the log threshold, because the
// user asked for them from the viewer menu.
#include "debug/world_printouts.h"

#include <cstdio>

#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "frame/log.h"
#include "video/vip_formats.h"
#include "machine/machine.h"

namespace {

constexpr int AFFINE = 2;
constexpr uint32_t LINE_BYTES = 16; // one line's entry of an affine parameter table

// The table needs room for WORLD_COUNT entries, because decode_world gets the whole table and the
// world's index. Both printouts declare theirs uninitialised, so this has to run before any entry
// is read.
void decode_all_worlds(WorldAttributes* table) {
    for (int n = 0; n < WORLD_COUNT; n++)
        decode_world(n, table);
}

// kept as is: every format string of the printouts
void print_world(int n, const WorldAttributes& w) {
    fprintf(log_stream, "\nWorld Buff %d", n);
    fprintf(log_stream, "\n Lon: %d Ron: %d BGM: %d SCX: %d SCY: %d OVER: %d End: %d BGMBase %d",
            w.Lon, w.Ron, w.BGM, w.SCX, w.SCY, w.OVER, w.End, w.BGMBase);
    fprintf(log_stream, "\n GX: %d GP: %d GY: %d", w.GX, w.GP, w.GY);
    fprintf(log_stream, "\n MX: %d MP: %d MY: %d", w.MX, w.MP, w.MY);
    fprintf(log_stream, "\n W: %d H: %d ", w.W, w.H);
    fprintf(log_stream, "\n PARAM_BASE: %d OVERPLANE_CHARACTER: %d ", w.PARAM_BASE,
            w.OVERPLANE_CHARACTER);
}

// Pairs a line of text with the register it shows. Each format must take exactly one unsigned
// value, since print_world_list passes it to fprintf with nothing else.
struct NamedRegister {
    const char* format;
    // A pointer rather than a copy, so that each printout reads what the register holds at that
    // moment and not what it held when the table was built.
    const uint16_t* value;
};

// kept as is
const NamedRegister printed_registers[] = {
    {"\nBRTA %02x", &machine.vip_regs.BRTA},       {"\nBRTB %02x", &machine.vip_regs.BRTB},
    {"\nBRTC %02x", &machine.vip_regs.BRTC},       {"\nGPLT[0] %02x", &machine.vip_regs.GPLT[0]},
    {"\nGPLT[1] %02x", &machine.vip_regs.GPLT[1]}, {"\nGPLT[2] %02x", &machine.vip_regs.GPLT[2]},
    {"\nGPLT[3] %02x", &machine.vip_regs.GPLT[3]}, {"\nJPLT[0] %02x", &machine.vip_regs.JPLT[0]},
    {"\nJPLT[1] %02x", &machine.vip_regs.JPLT[1]}, {"\nJPLT[2] %02x", &machine.vip_regs.JPLT[2]},
    {"\nJPLT[3] %02x", &machine.vip_regs.JPLT[3]}, {"\nBKCOL %02x", &machine.vip_regs.BKCOL},
};

} // namespace

void print_world_list() {
    if (log_stream == nullptr) return;
    WorldAttributes worlds[WORLD_COUNT];
    decode_all_worlds(worlds);
    for (int n = 0; n < WORLD_COUNT; n++)
        print_world(n, worlds[n]);
    for (const NamedRegister& r : printed_registers)
        fprintf(log_stream, r.format, static_cast<unsigned>(*r.value));
    // The program goes on running after a printout, so the text is pushed out of the stream's
    // buffer now.
    fflush(log_stream);
}

void print_affine_worlds() {
    if (log_stream == nullptr) return;
    WorldAttributes worlds[WORLD_COUNT];
    decode_all_worlds(worlds);
    for (int n = 0; n < WORLD_COUNT; n++) {
        const WorldAttributes& w = worlds[n];
        if (w.BGM != AFFINE) continue;
        fprintf(log_stream, "\n\n//-------------------------------------"); // kept as is
        print_world(n, w);
        // PARAM_BASE counts halfwords, hence the doubling: 0x100 gives BG_MAP_BASE + 0x200. The
        // heading below shows this address in decimal, the dump's own lines in hexadecimal.
        const uint32_t params = BG_MAP_BASE + 2u * w.PARAM_BASE;
        fprintf(log_stream, "\n\n PARAM_Offset: %ld ", static_cast<long>(params));
        // One 16-byte entry per line of the world: an H of 32 dumps 512 bytes.
        log_dump_words(params, w.H);
        // Values 0 and 1 print no overplane table; from 2 up the value is a halfword offset like
        // PARAM_BASE.
        if (w.OVERPLANE_CHARACTER > 1) {
            const uint32_t overplane = BG_MAP_BASE + 2u * w.OVERPLANE_CHARACTER;
            fprintf(log_stream, "\n\n OVERPLANE_Offset: %ld ", static_cast<long>(overplane));
            log_dump_words(overplane, w.H);
        }
    }
    fflush(log_stream);
}

void log_dump_words(uint32_t address, uint32_t lines) {
    if (log_stream == nullptr) return;
    for (uint32_t i = 0; i < lines; i++, address += LINE_BYTES) {
        fprintf(log_stream, "\n%08lx", static_cast<unsigned long>(address)); // kept as is
        // Two groups of four halfwords: half is 0, then 8, so the last halfword is read at address
        // + 8 + 6.
        for (uint32_t half = 0; half < LINE_BYTES; half += 8) {
            int h[4];
            for (uint32_t k = 0; k < 4; k++)
                h[k] = static_cast<int16_t>(mem_peek_hword(address + half + 2 * k));
            fprintf(log_stream, "  %04d %04d %04d %04d", h[0], h[1], h[2], h[3]);
        }
    }
}
