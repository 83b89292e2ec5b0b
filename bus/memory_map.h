// The V810 memory map: address decoding into RAM, ROM and register handlers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "bus/vram_layout.h"

// The regions are the bus's wiring: derived from the machine and the image, never saved.
// A RAM or ROM area. For mirrored areas `end` doubles as the AND mask applied to the address.
struct MemRegion {
    uint32_t start;
    uint32_t end;
    uint8_t* base;   // buffer minus start (kept as the host location of bus address 0 of the area)
    uint8_t* buffer; // the area's storage, allocated at load, freed by memory_map_release
};

// A register area, served by handlers that receive the address after the width's alignment.
struct IoRegion {
    uint32_t start;
    uint32_t end;
    uint8_t (*read8)(uint32_t address);
    void (*write8)(uint32_t address, uint8_t value);
    uint16_t (*read16)(uint32_t address);
    void (*write16)(uint32_t address, uint16_t value);
    uint32_t (*read32)(uint32_t address);
    void (*write32)(uint32_t address, uint32_t value);
};

extern MemRegion vram;      // 0x00000000-0x0003FFFF
extern MemRegion sound_ram; // 0x01000000-0x010005FF
extern MemRegion vb_ram;    // work RAM, 64 KB mirrored through region 5
extern MemRegion game_ram;  // cartridge RAM, 8 KB mirrored through region 6
extern MemRegion rom;       // the cartridge image; end = 0x07000000 + size - 1
extern IoRegion vip_io;     // 0x00040000-0x0005FFFF
extern IoRegion hw_io;      // 0x02000000-0x02FFFFFF

constexpr uint32_t ROM_REGION_START = 0x07000000;
constexpr uint32_t ROM_REGION_SIZE = 0x01000000; // the largest image the address mask can describe
constexpr uint32_t GAME_RAM_SIZE = 8192;
constexpr uint32_t SOUND_RAM_SIZE = 0x600;
constexpr uint32_t WORK_RAM_SIZE = 0x10000;

// Wires the memory map around an image already in memory: the image is copied into a buffer of
// its own (padded so that a four-byte fetch at the last halfword stays inside), the RAM regions
// are pointed at the machine's memories and the two register regions get their handlers. False,
// with the map as it was, when there is no memory for the copy.
bool memory_map_install(const uint8_t* image, uint32_t size);
// Counts the images installed: what is worked out from an image once (its CRC-32 for the save
// states) is known to be of the present one while the count stays.
extern uint32_t rom_installs;
// Frees the image's copy and empties its region and pages: for a front end that loads one game
// after another in a process that outlives it (a frontend's core). Nothing runs until the next
// install.
void memory_map_release();
// Zeroes the machine's memories, the renderer's marks and cart_ram_used.
void memory_map_clear();
// Builds the page tables again from the regions: after the machine's memories were replaced.
void memory_map_rebuild_pages();
// The frame buffers' pages again, as the console's VIP starts or ends a drawing: their loads go
// to the bus while it draws.
void memory_map_drawing_changed();

// Host pointers by 64 KB page (address bits 16-26) for the processor's loads and stores that
// reach plain memory and nothing else: work RAM (loads and stores), the cartridge image and video
// memory (loads; the frame buffers' pages not while the console's VIP draws), as the bus would
// reach them for an unlogged access. A page's bytes lie at the page pointer plus the address's
// low 16 bits. Null where the bus itself must act (registers, video memory's dirty flags,
// cartridge RAM's use flag, stray accesses) and everywhere in bus_only_pages, the table for
// logged runs. Console mode's waits for video memory are the processor's, taken before the page.
constexpr int PAGE_COUNT = 2048;
extern uint8_t* load_pages[PAGE_COUNT];
extern uint8_t* store_pages[PAGE_COUNT];
extern uint8_t* const bus_only_pages[PAGE_COUNT];
// Video memory, while console mode's processor may store into it without the bus: out of a
// drawing, with no watchpoint and no -warn; null otherwise. Such a store is
// vram_store_marked (bus/video_marks.h) at its offset, the processor charging the wait.
extern uint8_t* vram_direct_stores;
inline uint32_t page_of(uint32_t address) {
    return (address >> 16) & (PAGE_COUNT - 1);
}

// Watched ranges of the bus (the monitor's watchpoints). With none, every access runs as
// without them; each one takes the pages it covers out of load_pages or store_pages, so that
// those accesses reach the bus, where they are compared. Addresses compare as the bus decodes
// them (work RAM and cartridge RAM folded onto their first copy, the image by its mask).
struct BusWatch {
    uint32_t first;
    uint32_t last;
    bool write;     // a store; else a load
    bool any_value; // else only a store of `value`
    uint32_t value;
};
constexpr int BUS_WATCH_MAX = 32;
// Replaces the watched ranges (count at most BUS_WATCH_MAX) and rebuilds the page tables.
void bus_watch_set(const BusWatch* watches, int count);
// The first access that matched since bus_watch_hit_clear; index -1 while none did.
struct BusWatchHit {
    int index; // into the list given to bus_watch_set
    bool write;
    uint32_t address; // as the access gave it, after the width's alignment
    uint32_t value;
    int width; // bytes
};
extern BusWatchHit bus_watch_hit;
void bus_watch_hit_clear();

// The monitor's and the viewers' look at memory: what a load reads, but not the program's
// access, so neither a -warn line nor a watchpoint comes of it.
uint8_t mem_peek_byte(uint32_t address);
uint16_t mem_peek_hword(uint32_t address);

uint8_t mem_read_byte(uint32_t address);
uint16_t mem_read_hword(uint32_t address);
uint32_t mem_read_word(uint32_t address);
void mem_write_byte(uint32_t address, uint8_t value);
void mem_write_hword(uint32_t address, uint16_t value);
void mem_write_word(uint32_t address, uint32_t value);
