// The VIP register file. Writes only store and raise dirty flags; the renderer, the palette code
// and the frame loop read the stored values when they run.
#include "bus/vip_regs.h"

#include "bus/memory_map.h"
#include "bus/vip_frame.h"
#include "bus/video_marks.h"
#include "machine/machine.h"
#include "machine/machine_log.h"

namespace {

constexpr uint32_t CANONICAL_BASE = 0x0005F800;
constexpr uint32_t OFFSET_MASK = 0x7E;
constexpr uint16_t NO_REGISTER_VALUE = 0xFFFF;

// What a read returns besides the stored value.
enum ReadRule : uint8_t {
    READ_STORED,
    READ_ZERO,          // INTCLR has no storage
    READ_DPSTTS_TOGGLE, // no display timing: the status alternates between two fixed values
    READ_XPCTRL,        // reading the drawing control reports drawing as finished
};

// What a write does.
enum WriteEffect : uint8_t {
    WRITE_NONE,
    WRITE_STORE,
    WRITE_CLEAR_PENDING, // INTCLR: INTPND loses the bits written
    WRITE_BRIGHTNESS,
    WRITE_OBJ,
    WRITE_BG_PALETTE,
    WRITE_OBJ_PALETTE,
    WRITE_BKCOL,
};

// kept as is
constexpr const char* READ_LINE = "\nRead  HWORD VIP %s [%08x]:%04x ";
// INTPND's read line has always had a third space after "Read"; log readers match on it.
// kept as is
constexpr const char* READ_LINE_WIDE = "\nRead   HWORD VIP %s [%08x]:%04x ";
// kept as is
constexpr const char* WRITE_LINE = "\nWrite  HWORD VIP %s [%08x]:%04x ";

struct VipRegister {
    uint8_t offset;
    const char* name;
    int read_level;
    int write_level;
    ReadRule read_rule;
    WriteEffect effect;
    uint16_t* storage; // null for INTCLR
    const char* read_line = READ_LINE;
};

// kept as is
constexpr VipRegister registers[] = {
    {0x00, "INTPND", LOG_INT, LOG_INT, READ_STORED, WRITE_NONE, &machine.vip_regs.INTPND,
     READ_LINE_WIDE},
    {0x02, "INTENB", LOG_INT, LOG_INT, READ_STORED, WRITE_STORE, &machine.vip_regs.INTENB},
    {0x04, "INTCLR", LOG_INT, LOG_INT, READ_ZERO, WRITE_CLEAR_PENDING, nullptr},
    {0x20, "DPSTTS", LOG_INT, LOG_VIP, READ_DPSTTS_TOGGLE, WRITE_NONE, &machine.vip_regs.DPSTTS},
    {0x22, "DPCTRL", LOG_INT, LOG_VIP, READ_STORED, WRITE_STORE, &machine.vip_regs.DPCTRL},
    {0x24, "BRTA", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BRIGHTNESS,
     &machine.vip_regs.BRTA},
    {0x26, "BRTB", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BRIGHTNESS,
     &machine.vip_regs.BRTB},
    {0x28, "BRTC", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BRIGHTNESS,
     &machine.vip_regs.BRTC},
    {0x2A, "REST", LOG_VIP, LOG_VIP_RARE, READ_STORED, WRITE_STORE, &machine.vip_regs.REST},
    {0x2E, "FRMCYC", LOG_VIP, LOG_VIP_RARE, READ_STORED, WRITE_STORE, &machine.vip_regs.FRMCYC},
    {0x30, "CTA", LOG_VIP_RARE, LOG_VIP_RARE, READ_STORED, WRITE_STORE, &machine.vip_regs.CTA},
    {0x40, "XPSTTS", LOG_HW, LOG_VIP, READ_STORED, WRITE_NONE, &machine.vip_regs.XPSTTS},
    {0x42, "XPCTRL", LOG_HW, LOG_VIP, READ_XPCTRL, WRITE_STORE, &machine.vip_regs.XPCTRL},
    {0x44, "VER", LOG_VIP_RARE, LOG_VIP_RARE, READ_STORED, WRITE_STORE, &machine.vip_regs.VER},
    {0x48, "SPT0", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ, &machine.vip_regs.SPT[0]},
    {0x4A, "SPT1", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ, &machine.vip_regs.SPT[1]},
    {0x4C, "SPT2", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ, &machine.vip_regs.SPT[2]},
    {0x4E, "SPT3", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ, &machine.vip_regs.SPT[3]},
    {0x60, "GPLT0", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BG_PALETTE,
     &machine.vip_regs.GPLT[0]},
    {0x62, "GPLT1", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BG_PALETTE,
     &machine.vip_regs.GPLT[1]},
    {0x64, "GPLT2", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BG_PALETTE,
     &machine.vip_regs.GPLT[2]},
    {0x66, "GPLT3", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BG_PALETTE,
     &machine.vip_regs.GPLT[3]},
    {0x68, "JPLT0", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ_PALETTE,
     &machine.vip_regs.JPLT[0]},
    {0x6A, "JPLT1", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ_PALETTE,
     &machine.vip_regs.JPLT[1]},
    {0x6C, "JPLT2", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ_PALETTE,
     &machine.vip_regs.JPLT[2]},
    {0x6E, "JPLT3", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_OBJ_PALETTE,
     &machine.vip_regs.JPLT[3]},
    {0x70, "BKCOL", LOG_VIP_DRAW, LOG_VIP_DRAW, READ_STORED, WRITE_BKCOL, &machine.vip_regs.BKCOL},
};
constexpr int REGISTER_COUNT = sizeof registers / sizeof registers[0];

// Row index (+1) of each of the 64 halfword offsets; 0 where no register lies.
struct OffsetIndex {
    uint8_t row[64];
};
constexpr OffsetIndex make_offset_index() {
    OffsetIndex index{};
    for (int i = 0; i < REGISTER_COUNT; ++i)
        index.row[registers[i].offset >> 1] = static_cast<uint8_t>(i + 1);
    return index;
}
constexpr OffsetIndex offset_index = make_offset_index();

const VipRegister* find_register(uint32_t address) {
    const int row = offset_index.row[(address & OFFSET_MASK) >> 1];
    return row == 0 ? nullptr : &registers[row - 1];
}

uint32_t canonical(uint32_t address) {
    return CANONICAL_BASE + (address & OFFSET_MASK);
}

} // namespace

void vip_regs_reset() {
    machine.vip_regs = VipRegs{};
    brightness_dirty = 0;
    bg_palette_dirty = 0;
    obj_palette_dirty = 0;
}

uint16_t vip_read_hword(uint32_t address) {
    const VipRegister* reg = find_register(address);
    if (reg == nullptr) {
        // kept as is
        machine_log(LOG_BUS, "\nRead  HWORD VIP error [%08x]:%04x ", canonical(address),
                    NO_REGISTER_VALUE);
        return NO_REGISTER_VALUE;
    }
    if (console_mode()) {
        // The status registers follow the VIP's frame on the console's clock.
        if (reg->storage == &machine.vip_regs.DPSTTS) machine.vip_regs.DPSTTS = vip_frame_dpstts();
        if (reg->storage == &machine.vip_regs.XPSTTS) machine.vip_regs.XPSTTS = vip_frame_xpstts();
    }
    const uint16_t value = reg->storage != nullptr ? *reg->storage : 0;
    machine_log(reg->read_level, reg->read_line, reg->name, canonical(address), value);
    if (console_mode()) return value;
    switch (reg->read_rule) {
    case READ_STORED: return value;
    case READ_ZERO: return 0;
    case READ_DPSTTS_TOGGLE:
        *reg->storage = value == 0x0040 ? 0x003C : 0x0040;
        return *reg->storage;
    case READ_XPCTRL: machine.vip_regs.XPSTTS = 0xFFF0; return value;
    }
    return value;
}

void vip_write_hword(uint32_t address, uint16_t value) {
    const VipRegister* reg = find_register(address);
    if (reg == nullptr) {
        // kept as is
        machine_log(LOG_BUS, "\nWrite  HWORD VIP error [%08x]:%04x ", canonical(address), value);
        return;
    }
    machine_log(reg->write_level, WRITE_LINE, reg->name, canonical(address), value);
    if (console_mode()) {
        // The object groups, palettes and background colour shape the strips still to draw.
        if (machine.vip_frame.drawing &&
            (reg->effect == WRITE_OBJ || reg->effect == WRITE_BG_PALETTE ||
             reg->effect == WRITE_OBJ_PALETTE || reg->effect == WRITE_BKCOL))
            vip_frame_before_video_access(*reg->storage != value);
        if (reg->storage == &machine.vip_regs.INTENB) return vip_frame_write_intenb(value);
        if (reg->effect == WRITE_CLEAR_PENDING) return vip_frame_write_intclr(value);
        if (reg->storage == &machine.vip_regs.DPCTRL) return vip_frame_write_dpctrl(value);
        if (reg->storage == &machine.vip_regs.XPCTRL) return vip_frame_write_xpctrl(value);
    }
    switch (reg->effect) {
    case WRITE_NONE: return;
    case WRITE_STORE: *reg->storage = value; return;
    case WRITE_CLEAR_PENDING: machine.vip_regs.INTPND &= static_cast<uint16_t>(~value); return;
    case WRITE_BRIGHTNESS:
        *reg->storage = value;
        brightness_dirty = 1;
        return;
    case WRITE_OBJ:
        *reg->storage = value;
        obj_dirty = 1;
        return;
    case WRITE_BG_PALETTE:
        // The BG map caches are drawn with the palettes already applied.
        *reg->storage = value;
        bg_palette_dirty = 1;
        for (int& flag : bgmap_dirty)
            flag = 1;
        return;
    case WRITE_OBJ_PALETTE:
        *reg->storage = value;
        obj_palette_dirty = 1;
        obj_dirty = 1;
        return;
    case WRITE_BKCOL:
        *reg->storage = value;
        bg_palette_dirty = 1;
        obj_palette_dirty = 1;
        return;
    }
}

// The registers are not byte-addressable: byte accesses only leave a trace.
uint8_t vip_read_byte(uint32_t address) {
    // kept as is
    machine_log(LOG_BUS, "\nRead  BYTE VIP [%08x]:%02x **************", address, 0u);
    return 0xFF;
}

void vip_write_byte(uint32_t address, uint8_t value) {
    // kept as is
    machine_log(LOG_BUS, "\nWrite  BYTE VIP [%08x]:%02x **************", address, value);
}

// A word read takes only the register at the address; the one above it is not read, so its
// side effects (DPSTTS, XPCTRL) do not happen.
uint32_t vip_read_word(uint32_t address) {
    // kept as is
    machine_log(LOG_BUS, "\nRead  WORD VIP [%08x]:%08x **************", address, 0u);
    return vip_read_hword(address);
}

void vip_write_word(uint32_t address, uint32_t value) {
    // kept as is
    machine_log(LOG_BUS, "\nWrite  WORD VIP [%08x]:%08x **************", address, value);
    vip_write_hword(address, static_cast<uint16_t>(value));
    vip_write_hword(address + 2, static_cast<uint16_t>(value >> 16));
}
