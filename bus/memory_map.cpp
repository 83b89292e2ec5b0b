// The memory map: a switch on address bits 24-26, then at most three range tests.
#include "bus/memory_map.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "machine/console_clock.h"
#include "bus/hw_regs.h"
#include "bus/video_marks.h"
#include "bus/vip_frame.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "machine/machine.h"
#include "machine/machine_log.h"
#include "machine/warnings.h"

MemRegion vram;
MemRegion sound_ram;
MemRegion vb_ram;
MemRegion game_ram;
MemRegion rom;
IoRegion vip_io;
IoRegion hw_io;

uint8_t* load_pages[PAGE_COUNT];
uint8_t* store_pages[PAGE_COUNT];
uint8_t* vram_direct_stores = nullptr;
uint8_t* const bus_only_pages[PAGE_COUNT] = {};

namespace {

constexpr uint32_t BYTE_MASK = 0x07FFFFFF;
constexpr uint32_t HWORD_MASK = 0x07FFFFFE;
constexpr uint32_t WORD_MASK = 0x07FFFFFC;
constexpr uint32_t VB_RAM_MIRROR = 0x0500FFFF;
constexpr uint32_t GAME_RAM_MIRROR = 0x06001FFF;
constexpr uint32_t VB_RAM_LOG_FOLD = 0x0700FFFF;
// Instruction fetch always takes four bytes; the padding keeps a fetch at the image's last
// halfword inside the buffer (its second halfword reads 0).
constexpr uint32_t FETCH_PADDING = 4;

uint8_t* host_base(uint8_t* buffer, uint32_t start) {
    // Kept as an integer subtraction: the pointer may lie outside any object.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(buffer) - start);
}

void install_ram(MemRegion& region, uint32_t start, uint8_t* memory, uint32_t size) {
    region.buffer = memory;
    region.start = start;
    region.end = start + size - 1;
    region.base = host_base(region.buffer, start);
}

template <typename T> T load(const uint8_t* p) {
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}
template <typename T> void store(uint8_t* p, T value) {
    memcpy(p, &value, sizeof value);
}

template <typename T> uint8_t* at(const MemRegion& region, uint32_t a) {
    return region.buffer + (a - region.start);
}

// The four character segments appear back to back at 0x78000: segment (a >> 13) & 3, which lies
// at 0x06000 + 0x8000 * segment.
uint32_t chr_mirror_target(uint32_t a) {
    return (a & (CHR_SEGMENT_BYTES - 1)) + CHR_SEGMENT_OFFSET +
           ((a >> 13) & 3) * FRAME_BUFFER_STRIDE;
}

// Access lines, by width: read and write forms of the region tags.
enum Tag { TAG_SOUND, TAG_VB, TAG_GAME, TAG_NONE };
// kept as is
const char* const read_lines[3][4] = {
    {"\nRead  BYTE  [%08x]:%02x  //SoundRam", "\nRead  BYTE  [%08x]:%02x  //VBRam",
     "\nRead  BYTE  [%08x]:%02x  //GameRam", "\nRead  BYTE  [%08x]:%02x"},
    {"\nRead  HWORD [%08x]:%04x  //SoundRam", "\nRead  HWORD [%08x]:%04x  //VBRam",
     "\nRead  HWORD [%08x]:%04x  //GameRam", "\nRead  HWORD [%08x]:%04x"},
    {"\nRead  WORD  [%08x]:%08x  //SoundRam", "\nRead  WORD  [%08x]:%08x  //VBRam",
     "\nRead  WORD  [%08x]:%08x  //GameRam", "\nRead  WORD  [%08x]:%08x"},
};
// kept as is
const char* const write_lines[3][4] = {
    {"\nWrite BYTE  [%08x]:%02x  //SoundRam", "\nWrite BYTE  [%08x]:%02x  //VBRam",
     "\nWrite BYTE  [%08x]:%02x  //GameRam", "\nWrite BYTE  [%08x]:%02x"},
    {"\nWrite HWORD [%08x]:%04x  //SoundRam", "\nWrite HWORD [%08x]:%04x  //VBRam",
     "\nWrite HWORD [%08x]:%04x  //GameRam", "\nWrite HWORD [%08x]:%04x"},
    {"\nWrite WORD  [%08x]:%08x  //SoundRam", "\nWrite WORD  [%08x]:%08x  //VBRam",
     "\nWrite WORD  [%08x]:%08x  //GameRam", "\nWrite WORD  [%08x]:%08x"},
};

template <typename T> constexpr int width_index() {
    return sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : 2;
}
template <typename T> constexpr uint32_t address_mask() {
    return sizeof(T) == 1 ? BYTE_MASK : sizeof(T) == 2 ? HWORD_MASK : WORD_MASK;
}

// Every RAM access of the program that reaches the bus passes this way; machine_log tests the
// threshold in line.
template <typename T> void log_read(Tag tag, uint32_t a, T value) {
    machine_log(LOG_BUS, read_lines[width_index<T>()][tag], a, static_cast<uint32_t>(value));
}
template <typename T> void log_write(Tag tag, uint32_t a, T value) {
    machine_log(LOG_BUS, write_lines[width_index<T>()][tag], a, static_cast<uint32_t>(value));
}

template <typename T> T io_read(const IoRegion& io, uint32_t a) {
    if constexpr (sizeof(T) == 1)
        return io.read8(a);
    else if constexpr (sizeof(T) == 2)
        return io.read16(a);
    else
        return io.read32(a);
}
template <typename T> void io_write(const IoRegion& io, uint32_t a, T value) {
    if constexpr (sizeof(T) == 1)
        io.write8(a, value);
    else if constexpr (sizeof(T) == 2)
        io.write16(a, value);
    else
        io.write32(a, value);
}

BusWatch watches[BUS_WATCH_MAX];
int watch_count = 0;

// Where an address lands, as a watch compares it.
uint32_t watch_place(uint32_t a) {
    switch (a >> 24) {
    case 5: return a & VB_RAM_MIRROR;
    case 6: return a & GAME_RAM_MIRROR;
    case 7: return a & rom.end;
    default: return a;
    }
}

// Each access's own body is inlined into the bus's entry points, where a call more would cost
// every access that takes the bus; the checks that run only with watchpoints or -warn stay out
// of the way.
#if defined(__GNUC__)
#define BUS_INLINE __attribute__((always_inline)) inline
#define BUS_COLD __attribute__((noinline, cold))
#define BUS_APART __attribute__((noinline))
#else
#define BUS_INLINE inline
#define BUS_COLD
#define BUS_APART
#endif

template <typename T> BUS_COLD void check_watches(bool write, uint32_t a, T value) {
    if (bus_watch_hit.index >= 0) return;
    const uint32_t first = watch_place(a);
    const uint32_t last = first + sizeof(T) - 1;
    for (int i = 0; i < watch_count; i++) {
        const BusWatch& w = watches[i];
        if (w.write != write || last < w.first || first > w.last) continue;
        if (write && !w.any_value && static_cast<uint32_t>(value) != w.value) continue;
        bus_watch_hit = {i, write, a, static_cast<uint32_t>(value), static_cast<int>(sizeof(T))};
        return;
    }
}

// Under -warn: a halfword or word access whose low address bits the processor dropped (the
// address given here is already aligned). The interpreter names the load or store in
// machine.cpu.pc before it calls the bus, and the registers that formed the address are not
// changed yet, so the address as the program formed it is worked out again from the
// instruction. Other callers (the bit-string instructions) have no such instruction at pc.
template <typename T> BUS_COLD void warn_misaligned(bool write) {
    const uint32_t pc = machine.cpu.pc;
    if (rom.buffer == nullptr || pc < rom.start || pc > rom.end) return;
    uint32_t word;
    memcpy(&word, rom.buffer + (pc - rom.start), sizeof word); // the padding covers the end
    const uint32_t opcode = (word >> 10) & 0x3F;
    if (opcode < 0x30) return;
    // ld, st, in and out by their low bits; caxi loads and stores a word and is told once.
    const uint32_t caxi = 0x3A;
    const uint32_t width = (opcode & 3) == 1 ? 2 : (opcode & 3) == 3 || opcode == caxi ? 4 : 0;
    if (width != sizeof(T) || (write && opcode == caxi)) return;
    const uint32_t raw = machine.cpu.r[word & 0x1F] + sign_extend_16(word >> 16);
    if (raw & (sizeof(T) - 1)) machine_warn(WARN_MISALIGNED_ACCESS, pc, raw);
}

// The access's body. `checked` (watchpoints or -warn) carries the -warn checks; without, the
// body has none of them.
template <typename T, bool checked> BUS_INLINE T bus_read_body(uint32_t a);
template <typename T, bool checked> BUS_INLINE void bus_write_body(uint32_t a, T value);
template <typename T, bool checked>
BUS_INLINE void vram_write(uint32_t target, uint32_t a, T value);
template <typename T, bool checked>
BUS_APART void vram_write_while_drawing(uint32_t target, uint32_t a, T value);
template <typename T> BUS_APART void bus_write_elsewhere(uint32_t a, T value);

// Set while watchpoints or -warn need the accesses that take the bus checked.
bool checked_accesses = false;

template <typename T> BUS_COLD T bus_read_checked(uint32_t a) {
    if constexpr (sizeof(T) > 1) {
        if (warnings.on) warn_misaligned<T>(false);
    }
    const T value = bus_read_body<T, true>(a);
    if (watch_count != 0) check_watches<T>(false, a, value);
    return value;
}

template <typename T> BUS_COLD void bus_write_checked(uint32_t a, T value) {
    if constexpr (sizeof(T) > 1) {
        if (warnings.on) warn_misaligned<T>(true);
    }
    bus_write_body<T, true>(a, value);
    if (watch_count != 0) check_watches<T>(true, a, value);
}

template <typename T> T bus_read(uint32_t address) {
    const uint32_t a = address & address_mask<T>();
    if (checked_accesses) return bus_read_checked<T>(a);
    return bus_read_body<T, false>(a);
}

// Video memory takes most of the stores that reach the bus: its path is the one kept short, with
// the rest of the map out of line.
template <typename T> void bus_write(uint32_t address, T value) {
    const uint32_t a = address & address_mask<T>();
    if (checked_accesses) return bus_write_checked<T>(a, value);
    if (a <= vram.end) return vram_write<T, false>(a, a, value);
    if (a >= CHR_MIRROR_START && a <= CHR_MIRROR_END)
        return vram_write<T, false>(chr_mirror_target(a), a, value);
    bus_write_elsewhere<T>(a, value);
}

template <typename T> void bus_write_elsewhere(uint32_t a, T value) {
    bus_write_body<T, false>(a, value);
}

// Under -warn, while the VIP draws: a store into the pair it draws into, or into what it draws
// from (characters, BG maps, world attributes, objects), which the picture takes half-changed.
void warn_video_store(uint32_t target, uint32_t a) {
    if (frame_buffer_offset(target)) {
        if ((target / FRAME_BUFFER_STRIDE & 1) ==
            static_cast<uint32_t>(machine.vip_frame.draw_pair))
            machine_warn(WARN_DRAWING_BUFFER_STORE, machine.cpu.pc, a);
    } else if (target <= BG_MAP_END ||
               (target >= WORLD_TABLE_BASE && target < WORLD_TABLE_BASE + WORLD_COUNT * 32) ||
               target >= OBJECT_TABLE_BASE) {
        machine_warn(WARN_VRAM_STORE_WHILE_DRAWING, machine.cpu.pc, a);
    }
}

// Under -warn: nothing answers here; loads read 0 and stores are lost.
template <bool checked> void warn_unmapped(uint32_t a) {
    if constexpr (checked) {
        if (warnings.on) machine_warn(WARN_UNMAPPED_ACCESS, machine.cpu.pc, a);
    }
}

template <typename T, bool checked> BUS_INLINE T bus_read_body(uint32_t a) {
    switch (a >> 24) {
    case 0:
        if (a <= vram.end) {
            if (machine.vip_frame.drawing && frame_buffer_offset(a))
                vip_frame_before_video_access(false);
            return load<T>(at<T>(vram, a));
        }
        if (a >= vip_io.start && a <= vip_io.end) return io_read<T>(vip_io, a);
        if (a >= CHR_MIRROR_START && a <= CHR_MIRROR_END)
            return load<T>(vram.buffer + chr_mirror_target(a));
        warn_unmapped<checked>(a);
        return 0;
    case 1:
        if (a >= sound_ram.start && a <= sound_ram.end) {
            T value = load<T>(at<T>(sound_ram, a));
            log_read<T>(TAG_SOUND, a, value);
            return value;
        }
        warn_unmapped<checked>(a);
        return 0;
    case 2: return io_read<T>(hw_io, a);
    case 5: {
        T value = load<T>(at<T>(vb_ram, a & VB_RAM_MIRROR));
        log_read<T>(TAG_VB, a & VB_RAM_LOG_FOLD, value);
        return value;
    }
    case 6: {
        machine.cart_ram_used = 1;
        T value = load<T>(at<T>(game_ram, a & GAME_RAM_MIRROR));
        log_read<T>(TAG_GAME, a, value);
        return value;
    }
    case 7: return load<T>(rom.buffer + ((a & rom.end) - rom.start));
    default: // regions 3 and 4
        log_read<T>(TAG_NONE, a, T(0));
        warn_unmapped<checked>(a);
        return 0;
    }
}

// A store at bus address a into video memory offset target (a itself, or what the characters'
// mirror shows there; video memory begins at bus 0). Out of a drawing it calls nothing, so that
// the path saves no registers.
template <typename T, bool checked>
BUS_INLINE void vram_write(uint32_t target, uint32_t a, T value) {
    if (machine.vip_frame.drawing) return vram_write_while_drawing<T, checked>(target, a, value);
    vram_store_marked<T>(vram.buffer + target, target, value);
}

template <typename T, bool checked>
void vram_write_while_drawing(uint32_t target, uint32_t a, T value) {
    uint8_t* p = vram.buffer + target;
    const bool changed = load<T>(p) != value;
    if (checked && warnings.on) warn_video_store(target, a);
    vip_frame_before_video_store(target, changed);
    store<T>(p, value);
    mark_vram_write(target, changed);
}

template <typename T, bool checked> BUS_INLINE void bus_write_body(uint32_t a, T value) {
    switch (a >> 24) {
    case 0:
        if (a <= vram.end) {
            vram_write<T, checked>(a, a, value);
        } else if (a >= vip_io.start && a <= vip_io.end) {
            io_write<T>(vip_io, a, value);
        } else if (a >= CHR_MIRROR_START && a <= CHR_MIRROR_END) {
            vram_write<T, checked>(chr_mirror_target(a), a, value);
        } else {
            warn_unmapped<checked>(a);
        }
        return;
    case 1:
        if (a >= sound_ram.start && a <= sound_ram.end) {
            log_write<T>(TAG_SOUND, a, value);
            store<T>(at<T>(sound_ram, a), value);
            if (sound_write_hook != nullptr) sound_write_hook(a, value, sizeof(T));
        } else {
            warn_unmapped<checked>(a);
        }
        return;
    case 2: io_write<T>(hw_io, a, value); return;
    case 5:
        log_write<T>(TAG_VB, a & VB_RAM_LOG_FOLD, value);
        store<T>(at<T>(vb_ram, a & VB_RAM_MIRROR), value);
        return;
    case 6:
        machine.cart_ram_used = 1;
        log_write<T>(TAG_GAME, a, value);
        store<T>(at<T>(game_ram, a & GAME_RAM_MIRROR), value);
        return;
    default: // regions 3, 4 and the cartridge image, which is read-only
        log_write<T>(TAG_NONE, a, value);
        if (a >> 24 != 7) warn_unmapped<checked>(a);
        return;
    }
}

} // namespace

namespace {

// Work RAM repeats every 64 KB through region 5; the image through region 7 by the AND mask
// rom.end, which maps whole pages only when its low 16 bits are all set (any image of a
// multiple of 64 KB whose size the mask describes). Other images keep the bus.
void build_pages() {
    checked_accesses = watch_count != 0 || warnings.on;
    vram_direct_stores = nullptr;
    for (int p = 0; p < PAGE_COUNT; p++)
        load_pages[p] = store_pages[p] = nullptr;
    // Under -warn the bus sees every access.
    if (warnings.on) return;
    for (uint32_t p = page_of(0x05000000); p <= page_of(0x05FFFFFF); p++)
        load_pages[p] = store_pages[p] = vb_ram.buffer;
    if ((rom.end & 0xFFFF) == 0xFFFF) {
        for (uint32_t p = page_of(ROM_REGION_START); p <= page_of(0x07FFFFFF); p++)
            load_pages[p] = rom.buffer + (((p << 16) & rom.end) - rom.start);
    }
    // Video memory's loads reach nothing but the memory; the frame buffers' pages below.
    if (vram.buffer != nullptr && rom.buffer != nullptr) {
        for (uint32_t a = VRAM_SIZE / 2; a < VRAM_SIZE; a += 0x10000)
            load_pages[page_of(a)] = vram.buffer + a;
    }
    // A watched page is left to the bus: the page's bytes land on one stretch of a memory.
    for (int i = 0; i < watch_count; i++) {
        const BusWatch& w = watches[i];
        for (uint32_t p = 0; p < PAGE_COUNT; p++) {
            const uint32_t start = watch_place(p << 16);
            const uint32_t end = start + 0xFFFF;
            if (w.last < start || w.first > end) continue;
            (w.write ? store_pages : load_pages)[p] = nullptr;
        }
    }
    memory_map_drawing_changed();
}

// Whether a load watch covers page p (of region 0, which watches compare unfolded).
bool load_watched(uint32_t p) {
    for (int i = 0; i < watch_count; i++) {
        const BusWatch& w = watches[i];
        if (!w.write && w.first <= (p << 16) + 0xFFFF && w.last >= p << 16) return true;
    }
    return false;
}

} // namespace

uint32_t rom_installs = 0;

bool memory_map_install(const uint8_t* image, uint32_t size) {
    auto* copy = static_cast<uint8_t*>(calloc(size + FETCH_PADDING, 1));
    if (copy == nullptr) return false;
    memcpy(copy, image, size);
    // The trace's notes are of the image in place: its ring is made before the image goes.
    cpu_trace_sync();
    free(rom.buffer);
    rom.buffer = copy;
    rom.start = ROM_REGION_START;
    rom.end = ROM_REGION_START + size - 1;
    rom.base = host_base(rom.buffer, ROM_REGION_START);
    rom_installs++;

    install_ram(vram, 0x00000000, machine.vram, VRAM_SIZE);
    vip_io = IoRegion{0x00040000,     0x0005FFFF,      vip_read_byte, vip_write_byte,
                      vip_read_hword, vip_write_hword, vip_read_word, vip_write_word};
    install_ram(sound_ram, 0x01000000, machine.sound_ram, SOUND_RAM_SIZE);
    install_ram(vb_ram, 0x05000000, machine.work_ram, WORK_RAM_SIZE);
    install_ram(game_ram, 0x06000000, machine.cart_ram, GAME_RAM_SIZE);
    hw_io = IoRegion{0x02000000,    0x02FFFFFF,     hw_read_byte, hw_write_byte,
                     hw_read_hword, hw_write_hword, hw_read_word, hw_write_word};
    build_pages();
    return true;
}

void memory_map_release() {
    cpu_trace_sync();
    cpu_blocks_release();
    free(rom.buffer);
    rom = MemRegion{};
    build_pages();
}

void memory_map_rebuild_pages() {
    checked_accesses = watch_count != 0 || warnings.on;
    if (rom.buffer != nullptr) build_pages();
}

void memory_map_drawing_changed() {
    vram_direct_stores = vram.buffer != nullptr && rom.buffer != nullptr && !checked_accesses &&
                                 !machine.vip_frame.drawing
                             ? vram.buffer
                             : nullptr;
    // The frame buffers' pages: nothing but the memory, except that while the console's VIP
    // draws, a load of a frame buffer first stores the strips drawn by then.
    for (uint32_t p = 0; p < page_of(VRAM_SIZE / 2); p++)
        load_pages[p] = vram.buffer != nullptr && rom.buffer != nullptr &&
                                !machine.vip_frame.drawing && !load_watched(p)
                            ? vram.buffer + (p << 16)
                            : nullptr;
}

BusWatchHit bus_watch_hit = {-1, false, 0, 0, 0};

void bus_watch_hit_clear() {
    bus_watch_hit = {-1, false, 0, 0, 0};
}

void bus_watch_set(const BusWatch* list, int count) {
    watch_count = count < BUS_WATCH_MAX ? count : BUS_WATCH_MAX;
    for (int i = 0; i < watch_count; i++) {
        watches[i] = list[i];
        watches[i].first = watch_place(watches[i].first);
        watches[i].last = watch_place(watches[i].last);
    }
    memory_map_rebuild_pages();
}

void memory_map_clear() {
    memset(machine.vram, 0, sizeof machine.vram);
    memset(machine.sound_ram, 0, sizeof machine.sound_ram);
    memset(machine.work_ram, 0, sizeof machine.work_ram);
    memset(machine.cart_ram, 0, sizeof machine.cart_ram);
    video_marks_clear();
    machine.cart_ram_used = 0;
}

namespace {

// The body without checks; -warn is off meanwhile for the registers' own checks (the keypad's).
template <typename T> T bus_peek(uint32_t address) {
    const bool warn = warnings.on;
    warnings.on = false;
    const T value = bus_read_body<T, false>(address & address_mask<T>());
    warnings.on = warn;
    return value;
}

} // namespace

uint8_t mem_peek_byte(uint32_t address) {
    return bus_peek<uint8_t>(address);
}
uint16_t mem_peek_hword(uint32_t address) {
    return bus_peek<uint16_t>(address);
}

uint8_t mem_read_byte(uint32_t address) {
    return bus_read<uint8_t>(address);
}
uint16_t mem_read_hword(uint32_t address) {
    return bus_read<uint16_t>(address);
}
uint32_t mem_read_word(uint32_t address) {
    return bus_read<uint32_t>(address);
}
void mem_write_byte(uint32_t address, uint8_t value) {
    bus_write<uint8_t>(address, value);
}
void mem_write_hword(uint32_t address, uint16_t value) {
    bus_write<uint16_t>(address, value);
}
void mem_write_word(uint32_t address, uint32_t value) {
    bus_write<uint32_t>(address, value);
}
