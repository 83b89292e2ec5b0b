// What the bus marks for the renderer (see the header).
#include "bus/video_marks.h"

#include <cstring>

int bgmap_dirty[BG_SEGMENT_COUNT];
uint64_t bgmap_changed_chr[BG_SEGMENT_COUNT][CHARACTER_COUNT / 64];
int obj_dirty;
uint32_t frame_buffer_stores;

namespace {

constexpr std::array<uint16_t, CHARACTER_COUNT> every_character_everywhere() {
    std::array<uint16_t, CHARACTER_COUNT> users{};
    users.fill(ALL_BG_SEGMENTS);
    return users;
}

} // namespace

std::array<uint16_t, CHARACTER_COUNT> chr_segment_users = every_character_everywhere();
int brightness_dirty;
int bg_palette_dirty;
int obj_palette_dirty;

uint32_t chr_segment_users_forgotten;
uint32_t chr_mark_whole = CHARACTER_COUNT;

void forget_chr_segment_users() {
    chr_segment_users.fill(ALL_BG_SEGMENTS);
    chr_segment_users_forgotten++;
    forget_whole_chr_mark();
}

void video_marks_clear() {
    for (int& flag : bgmap_dirty)
        flag = 0;
    // Every character changed, unmarked: a segment redrawn for its cells redraws them all.
    memset(bgmap_changed_chr, 0xFF, sizeof bgmap_changed_chr);
    machine.framebuf_dirty = 0;
    frame_buffer_stores++;
    obj_dirty = 0;
    forget_chr_segment_users();
}
