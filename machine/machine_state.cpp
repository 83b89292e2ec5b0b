// Save states (see the header). Each part of the record is one function that visits every field
// of it once; the same function writes the part, reads it back and measures it, so that saving
// and loading cannot drift apart.
#include "machine/machine_state.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <zlib.h>

#include "bus/memory_map.h"
#include "bus/sound_unit.h"
#include "bus/vip_frame.h"
#include "machine/machine.h"
#include "machine/machine_run.h"
#include "video/renderer.h"

namespace {

constexpr uint8_t MAGIC[8] = {'H', 'A', 'L', 'C', 'O', 'T', 'S', 'T'};
// The magic word, the version, the mode, the cartridge's size and its CRC-32.
constexpr size_t HEADER_BYTES = 24;
constexpr size_t PART_HEAD_BYTES = 8; // the tag and the part's length
constexpr size_t CHECK_BYTES = 4;     // the CRC-32 of everything before it
// NEVER among the cycles stored relative to the present: no moment lies that far off.
constexpr uint64_t STORED_NEVER = uint64_t{1} << 63;

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t crc_of(const uint8_t* p, size_t n) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib's lengths are unsigned ints: a gigabyte at a time.
    for (size_t done = 0; done < n;) {
        const size_t piece = n - done < 0x40000000 ? n - done : 0x40000000;
        crc = crc32(crc, p + done, static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

// Why a load is refused: one line each, for the front end to print.
// kept as is
constexpr const char* NOT_A_STATE = "not a save state";
// kept as is
constexpr const char* CUT_SHORT = "the save state is cut short";
// kept as is
constexpr const char* OTHER_VERSION = "a save state of another version of halcot";
// kept as is
constexpr const char* PAST_ITS_END = "the save state goes on past its end";
// kept as is
constexpr const char* DAMAGED = "the save state is damaged";
// kept as is
constexpr const char* OF_CONSOLE_MODE = "a save state of console mode, not the default mode";
// kept as is
constexpr const char* OF_DEFAULT_MODE = "a save state of the default mode, not console mode";
// kept as is
constexpr const char* OTHER_CARTRIDGE = "a save state of another cartridge";
// kept as is
constexpr const char* NO_MEMORY = "no memory to load the save state";
// kept as is
constexpr const char* IMPOSSIBLE = "the save state holds values no console has";

enum class Pass { Measure, Save, Load };

// One walk over the fields of a part: into bytes, out of them, or only counting them.
struct Coder {
    Pass pass;
    Machine& m;
    uint8_t* out;
    const uint8_t* in;
    size_t at;
};

// An integer in its own width, least significant byte first.
template <typename T> void field(Coder& c, T& v) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    using U = std::make_unsigned_t<T>;
    if (c.pass == Pass::Save) {
        const U u = static_cast<U>(v);
        for (size_t i = 0; i < sizeof(T); i++)
            c.out[c.at + i] = static_cast<uint8_t>(u >> (8 * i));
    } else if (c.pass == Pass::Load) {
        U u = 0;
        for (size_t i = 0; i < sizeof(T); i++)
            u = static_cast<U>(u | static_cast<U>(static_cast<U>(c.in[c.at + i]) << (8 * i)));
        v = static_cast<T>(u);
    }
    c.at += sizeof(T);
}

template <typename T, size_t N> void field(Coder& c, T (&values)[N]) {
    for (T& v : values)
        field(c, v);
}

// Memories: bytes as they are.
template <size_t N> void field(Coder& c, uint8_t (&bytes)[N]) {
    if (c.pass == Pass::Save) memcpy(c.out + c.at, bytes, N);
    if (c.pass == Pass::Load) memcpy(bytes, c.in + c.at, N);
    c.at += N;
}

// A moment on the console's clock, relative to the present, so that a state says how far off
// each event is rather than when. The clock part comes first, so that a load has the present.
void moment(Coder& c, uint64_t& at) {
    const uint64_t now = c.m.clock.now;
    uint64_t stored = at == NEVER ? STORED_NEVER : at - now;
    field(c, stored);
    if (c.pass == Pass::Load) at = stored == STORED_NEVER ? NEVER : now + stored;
}

// A field added to the record must get its line in its part below: these sizes stop the build
// until it has.
static_assert(sizeof(CpuState) == 268 && sizeof(ConsoleClock) == 48 && sizeof(ConsoleTimer) == 16);
static_assert(sizeof(KeypadHardware) == 8 && sizeof(HwRegs) == 14 && sizeof(VipRegs) == 52);
static_assert(sizeof(VipFrame) == 88 && sizeof(SoundChannel) == 40 && sizeof(SoundUnit) == 488);
static_assert(sizeof(FrameLoopState) == 8 && sizeof(int) == 4);
static_assert(sizeof(Machine) == 1016 + VRAM_SIZE + SOUND_RAM_SIZE + WORK_RAM_SIZE + GAME_RAM_SIZE);

void clock_part(Coder& c) {
    ConsoleClock& clock = c.m.clock;
    field(c, clock.now);
    for (uint64_t& at : clock.at)
        moment(c, at);
    // The deadline is not kept: every run works it out from the events.
}

void cpu_part(Coder& c) {
    CpuState& cpu = c.m.cpu;
    field(c, cpu.r);
    field(c, cpu.pc);
    field(c, cpu.sysreg);
    field(c, cpu.interrupt_lines);
    field(c, cpu.halted);
}

void timer_part(Coder& c) {
    ConsoleTimer& t = c.m.timer;
    moment(c, t.anchor);
    field(c, t.anchor_count);
    field(c, t.reload);
}

void keypad_part(Coder& c) {
    field(c, c.m.keypad.busy);
    field(c, c.m.keypad.interrupt_pending);
}

void hw_regs_part(Coder& c) {
    HwRegs& h = c.m.hw_regs;
    for (uint8_t* reg : {&h.CCR, &h.CCSR, &h.CDTR, &h.CDRR, &h.SLB, &h.SHB, &h.TLB, &h.THB, &h.TCR,
                         &h.WCR, &h.SCR})
        field(c, *reg);
    field(c, h.timer_reload);
}

void vip_regs_part(Coder& c) {
    VipRegs& v = c.m.vip_regs;
    for (uint16_t* reg : {&v.INTPND, &v.INTENB, &v.DPSTTS, &v.DPCTRL, &v.BRTA, &v.BRTB, &v.BRTC,
                          &v.REST, &v.FRMCYC, &v.CTA, &v.XPSTTS, &v.XPCTRL, &v.VER})
        field(c, *reg);
    field(c, v.SPT);
    field(c, v.GPLT);
    field(c, v.JPLT);
    field(c, v.BKCOL);
}

void vip_frame_part(Coder& c) {
    VipFrame& v = c.m.vip_frame;
    moment(c, v.frame_start);
    field(c, v.phase);
    field(c, v.frames_since_game);
    field(c, v.drawing);
    field(c, v.draw_pair);
    field(c, v.next_pair);
    moment(c, v.draw_start);
    field(c, v.draw_cycles);
    moment(c, v.sbhit_at);
    field(c, v.drawn_pair);
    field(c, v.display_pair);
    field(c, v.overtime);
    field(c, v.frames_scanned);
    field(c, v.scanned_pair);
    field(c, v.kept_by_program);
    field(c, v.strips_stored);
}

void sound_part(Coder& c) {
    SoundUnit& s = c.m.sound;
    for (SoundChannel& ch : s.channel) {
        for (uint8_t* reg :
             {&ch.INT, &ch.LRV, &ch.FQL, &ch.FQH, &ch.EV0, &ch.EV1, &ch.RAM, &ch.SWP})
            field(c, *reg);
        field(c, ch.playing);
        field(c, ch.frequency);
        field(c, ch.step_countdown);
        field(c, ch.position);
        field(c, ch.interval_left);
        field(c, ch.envelope_level);
        field(c, ch.envelope_countdown);
        field(c, ch.envelope_ended);
    }
    for (auto& table : s.wave)
        field(c, table);
    field(c, s.modulation);
    field(c, s.sweep_countdown);
    field(c, s.modulation_position);
    field(c, s.modulation_ended);
    field(c, s.noise_register);
    field(c, s.noise_bit);
    field(c, s.slot_cycles);
    moment(c, s.clock);
    field(c, s.last_level);
    field(c, s.centred);
}

void frame_loop_part(Coder& c) {
    field(c, c.m.frame_loop.frame_buffer_index);
    field(c, c.m.frame_loop.tick);
}

void frame_number_part(Coder& c) {
    field(c, c.m.frame_number);
}

void framebuf_dirty_part(Coder& c) {
    field(c, c.m.framebuf_dirty);
}

void cart_ram_used_part(Coder& c) {
    field(c, c.m.cart_ram_used);
}

void vram_part(Coder& c) {
    field(c, c.m.vram);
}

void sound_ram_part(Coder& c) {
    field(c, c.m.sound_ram);
}

void work_ram_part(Coder& c) {
    field(c, c.m.work_ram);
}

void cart_ram_part(Coder& c) {
    field(c, c.m.cart_ram);
}

struct Part {
    const char* tag; // four letters
    const char* name;
    void (*visit)(Coder&);
};

// The clock first: the moments of the parts after it are relative to its present.
constexpr Part PARTS[] = {
    {"CLCK", "clock", clock_part},
    {"CPU ", "cpu", cpu_part},
    {"TIMR", "timer", timer_part},
    {"KPAD", "keypad", keypad_part},
    {"HWRG", "hw_regs", hw_regs_part},
    {"VIPR", "vip_regs", vip_regs_part},
    {"VIPF", "vip_frame", vip_frame_part},
    {"SND ", "sound", sound_part},
    {"LOOP", "frame_loop", frame_loop_part},
    {"FRNO", "frame_number", frame_number_part},
    {"FBST", "framebuf_dirty", framebuf_dirty_part},
    {"CRMU", "cart_ram_used", cart_ram_used_part},
    {"VRAM", "vram", vram_part},
    {"SRAM", "sound_ram", sound_ram_part},
    {"WRAM", "work_ram", work_ram_part},
    {"CRAM", "cart_ram", cart_ram_part},
};
constexpr int PART_COUNT = sizeof PARTS / sizeof PARTS[0];

bool kept(int part, uint32_t leave_out) {
    return ((leave_out >> part) & 1) == 0;
}

size_t part_length(int part) {
    Coder c{Pass::Measure, machine, nullptr, nullptr, 0};
    PARTS[part].visit(c);
    return c.at;
}

// The cartridge a state belongs to.
struct Cartridge {
    uint32_t size;
    uint32_t crc;
};

// The image cannot change while it is installed (the bus drops stores into it): its CRC-32 is
// worked out once per image, not at every save.
Cartridge present_cartridge() {
    if (rom.buffer == nullptr) return {0, 0};
    static uint32_t known_install = 0;
    static Cartridge known{0, 0};
    if (known_install != rom_installs) {
        const uint32_t size = rom.end - rom.start + 1;
        known = {size, crc_of(rom.buffer, size)};
        known_install = rom_installs;
    }
    return known;
}

bool pair_or_none(int pair) {
    return pair >= -1 && pair <= 1;
}

// Values that index the hardware's tables: a state (even with a good check) that holds others
// is not one this program wrote.
bool possible(const Machine& m) {
    const VipFrame& v = m.vip_frame;
    if (m.cpu.halted < 0 || m.cpu.halted > 2) return false;
    if (v.phase < 0 || v.phase > 2 || (v.draw_pair & ~1) != 0 || (v.next_pair & ~1) != 0)
        return false;
    if (v.strips_stored < 0 || v.strips_stored > DRAWING_STRIPS) return false;
    if (!pair_or_none(v.drawn_pair) || !pair_or_none(v.display_pair) ||
        !pair_or_none(v.scanned_pair))
        return false;
    for (const SoundChannel& ch : m.sound.channel)
        if (ch.position < 0 || ch.position > 31 || ch.envelope_level < 0 || ch.envelope_level > 15)
            return false;
    if (m.sound.modulation_position < 0 || m.sound.modulation_position > 31) return false;
    return (m.frame_loop.frame_buffer_index & ~1) == 0;
}

bool refuse(const char** reason, const char* why) {
    if (reason != nullptr) *reason = why;
    return false;
}

// What the record does not hold, made again from it.
void rebuild_derived() {
    memory_map_rebuild_pages();
    invalidate_video_caches();
    vip_frame_forget_derived();
    sound_output_queue.out_frames = 0;
    clock_stop_now();
    if (console_mode()) console_wire();
}

} // namespace

size_t machine_state_size(uint32_t leave_out) {
    size_t size = HEADER_BYTES + CHECK_BYTES;
    for (int p = 0; p < PART_COUNT; p++)
        if (kept(p, leave_out)) size += PART_HEAD_BYTES + part_length(p);
    return size;
}

size_t machine_save_state(uint8_t* out, size_t capacity, uint32_t leave_out) {
    const size_t size = machine_state_size(leave_out);
    if (out == nullptr || capacity < size) return 0;
    const Cartridge cartridge = present_cartridge();
    memcpy(out, MAGIC, sizeof MAGIC);
    put32(out + 8, MACHINE_STATE_VERSION);
    put32(out + 12, static_cast<uint32_t>(machine.mode));
    put32(out + 16, cartridge.size);
    put32(out + 20, cartridge.crc);
    Coder c{Pass::Save, machine, out, nullptr, HEADER_BYTES};
    for (int p = 0; p < PART_COUNT; p++) {
        if (!kept(p, leave_out)) continue;
        memcpy(out + c.at, PARTS[p].tag, 4);
        put32(out + c.at + 4, static_cast<uint32_t>(part_length(p)));
        c.at += PART_HEAD_BYTES;
        PARTS[p].visit(c);
    }
    put32(out + c.at, crc_of(out, c.at));
    return size;
}

bool machine_load_state(const uint8_t* data, size_t size, const char** reason, uint32_t leave_out) {
    if (reason != nullptr) *reason = nullptr;
    if (data == nullptr) size = 0;
    const size_t head = size < sizeof MAGIC ? size : sizeof MAGIC;
    if (head > 0 && memcmp(data, MAGIC, head) != 0) return refuse(reason, NOT_A_STATE);
    if (size < HEADER_BYTES + CHECK_BYTES) return refuse(reason, CUT_SHORT);
    if (get32(data + 8) != MACHINE_STATE_VERSION) return refuse(reason, OTHER_VERSION);
    const size_t expected = machine_state_size(leave_out);
    if (size < expected) return refuse(reason, CUT_SHORT);
    if (size > expected) return refuse(reason, PAST_ITS_END);
    if (get32(data + size - CHECK_BYTES) != crc_of(data, size - CHECK_BYTES))
        return refuse(reason, DAMAGED);
    if (get32(data + 12) != static_cast<uint32_t>(machine.mode))
        return refuse(reason, console_mode() ? OF_DEFAULT_MODE : OF_CONSOLE_MODE);
    const Cartridge cartridge = present_cartridge();
    if (get32(data + 16) != cartridge.size || get32(data + 20) != cartridge.crc)
        return refuse(reason, OTHER_CARTRIDGE);

    // Everything is read into a copy first; the machine changes only once all of it is good.
    std::unique_ptr<Machine> staged(new (std::nothrow) Machine(machine));
    if (staged == nullptr) return refuse(reason, NO_MEMORY);
    Coder c{Pass::Load, *staged, nullptr, data, HEADER_BYTES};
    for (int p = 0; p < PART_COUNT; p++) {
        if (!kept(p, leave_out)) continue;
        if (memcmp(data + c.at, PARTS[p].tag, 4) != 0 || get32(data + c.at + 4) != part_length(p))
            return refuse(reason, DAMAGED);
        c.at += PART_HEAD_BYTES;
        PARTS[p].visit(c);
    }
    if (!possible(*staged)) return refuse(reason, IMPOSSIBLE);
    machine = *staged;
    rebuild_derived();
    return true;
}

int machine_state_part_count() {
    return PART_COUNT;
}

const char* machine_state_part_name(int part) {
    return part >= 0 && part < PART_COUNT ? PARTS[part].name : nullptr;
}

const char* machine_state_part_at(size_t offset, size_t* within, uint32_t leave_out) {
    const char* name = "header";
    size_t start = 0;
    if (offset >= HEADER_BYTES) {
        start = HEADER_BYTES;
        name = "check";
        for (int p = 0; p < PART_COUNT; p++) {
            if (!kept(p, leave_out)) continue;
            const size_t length = PART_HEAD_BYTES + part_length(p);
            if (offset < start + length) {
                name = PARTS[p].name;
                break;
            }
            start += length;
        }
    }
    if (within != nullptr) *within = offset - start;
    return name;
}
