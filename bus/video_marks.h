// What stores into video memory and the VIP's registers mark for the renderer: which of its
// caches are stale. Derived bookkeeping, never saved; after a state is
// loaded every cache is marked stale.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "bus/vram_layout.h"
#include "machine/machine.h"

// Renderer dirty flags: 1 when the cache they guard must be rebuilt. A BG segment's flag is 2
// when the bus knows what changed since the segment was drawn: its map cells (which the
// renderer compares with those it drew) and the characters marked in bgmap_changed_chr.
extern int bgmap_dirty[BG_SEGMENT_COUNT];
// Not derived, so not here: whether the default mode's next frame shows the frame buffers is
// machine.framebuf_dirty.
extern int obj_dirty;
// Stores into the frame buffers so far (by the program, their clearing at a reset, and a
// forgetting of the video caches): a copy of a frame buffer taken at one count is still its
// picture while the count stays.
extern uint32_t frame_buffer_stores;

// Raised by writes of the brightness and palette registers.
extern int brightness_dirty;
extern int bg_palette_dirty;
extern int obj_palette_dirty;

// For each of the 2048 characters, the BG segment caches drawn with it (bit n for segment n). A
// write to a character marks only those segments. The renderer keeps a segment's bits when it
// redraws it; a segment it has not drawn since the last forget_chr_segment_users counts as
// using every character.
constexpr int CHARACTER_COUNT = 2048;
extern uint64_t bgmap_changed_chr[BG_SEGMENT_COUNT][CHARACTER_COUNT / 64];
constexpr uint16_t ALL_BG_SEGMENTS = (1u << BG_SEGMENT_COUNT) - 1;
extern std::array<uint16_t, CHARACTER_COUNT> chr_segment_users;
// Counts the forgettings, so that the renderer knows whether a segment's bits are still its own.
extern uint32_t chr_segment_users_forgotten;
void forget_chr_segment_users();

// The character whose mark is still whole (CHARACTER_COUNT: none): every segment among its users
// has its flag and its bit, so that marking it again changes nothing. A character's sixteen bytes
// are often stored one after another (games clear video memory with byte stores). Whatever
// clears a flag or a bit, or gives a character more users, forgets it.
extern uint32_t chr_mark_whole;
inline void forget_whole_chr_mark() {
    chr_mark_whole = CHARACTER_COUNT;
}

// Every flag clear and every character counted as changed: as at a reset of the memories.
void video_marks_clear();

// A store into the character at video memory offset a: the BG segments drawn with it and the
// objects. Stores are aligned to their width, so they never straddle two characters.
inline void mark_chr_write(uint32_t a) {
    constexpr uint32_t CHARACTER_BYTES = 16;
    const uint32_t character = ((a >> 15) & 3) * (CHR_SEGMENT_BYTES / CHARACTER_BYTES) +
                               (a & (CHR_SEGMENT_BYTES - 1)) / CHARACTER_BYTES;
    obj_dirty = 1;
    if (character == chr_mark_whole) return;
    for (uint32_t users = chr_segment_users[character]; users != 0; users &= users - 1) {
        const int s = __builtin_ctz(users);
        if (bgmap_dirty[s] == 0) bgmap_dirty[s] = 2;
        bgmap_changed_chr[s][character / 64] |= uint64_t{1} << (character % 64);
    }
    chr_mark_whole = character;
}

// Which renderer caches a store into video memory makes stale. A store that leaves a character
// or a map cell as it was leaves the segment caches drawn from it as they are: games rewrite
// their maps every frame, mostly with what is already there.
inline void mark_vram_write(uint32_t a, bool changed) {
    if (a <= FRAME_AREA_END) {
        if ((a & (FRAME_BUFFER_STRIDE - 1)) < CHR_SEGMENT_OFFSET) {
            machine.framebuf_dirty = 1;
            frame_buffer_stores++;
        } else if (changed)
            mark_chr_write(a);
        else
            obj_dirty = 1;
    } else if (a >= OBJECT_TABLE_BASE) {
        // Any object entry: a game that moves only objects 1-1023 must still see them move.
        obj_dirty = 1;
    } else if (a >= BG_MAP_BASE && a <= BG_MAP_END) {
        int& flag = bgmap_dirty[(a - BG_MAP_BASE) / BG_SEGMENT_BYTES];
        if (changed && flag == 0) flag = 2;
    }
}

// A store of value at video memory offset target (p points there) out of a drawing: the bytes
// and the marks, calling nothing. The bus's path and the processor's direct one both take it.
template <typename T> inline void vram_store_marked(uint8_t* p, uint32_t target, T value) {
    T old;
    memcpy(&old, p, sizeof old);
    memcpy(p, &value, sizeof value);
    mark_vram_write(target, old != value);
}
