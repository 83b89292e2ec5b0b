// The VRAM viewers. Each draws into a 512 x 512 picture of its own, cleared to colour 0, shows
// as much of it as the screen holds and waits for a key; the drawing is the renderer's own
// (draw_character, draw_object_group, draw_bg_segment, draw_world), which outside a frame shows
// every pixel value opaque through identity colour tables.
#include "debug/vram_viewers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "bus/memory_map.h"
#include "bus/video_marks.h"
#include "debug/viewer_screen.h"
#include "frame/options.h"
#include "video/display.h"
#include "video/renderer.h"
#include "video/vip_formats.h"

#include <allegro.h>

namespace {

constexpr int CHARACTERS_PER_ROW = 64;

int shown_width() {
    return std::min(emu_options.screen_width, VIEWER_PICTURE);
}
int shown_height() {
    return std::min(emu_options.screen_height, VIEWER_PICTURE);
}

// Reads keys for one picture: "P" saves it under `name` and waits for the next key. Returns
// false when the key leaves the viewer (escape or "Q"), true for any other key.
bool go_on_after_key(BITMAP* picture, const char* name) {
    for (;;) {
        const int key = toupper(read_viewer_key());
        if (key == 'P') {
            save_viewer_picture(name, picture);
            continue;
        }
        return key != VIEWER_ESC && key != 'Q';
    }
}

BITMAP* create_picture() {
    BITMAP* picture = create_bitmap(VIEWER_PICTURE, VIEWER_PICTURE);
    if (picture != nullptr) clear_to_color(picture, 0);
    return picture;
}

} // namespace

void char_viewer() {
    BITMAP* picture = create_picture();
    if (picture == nullptr) return;
    static const uint8_t identity[4] = {1, 2, 3, 4};
    const Surface pixels = surface_of(picture);
    for (int i = 0; i < CHARACTER_COUNT; i++)
        draw_character(
            i,
            sub_surface(pixels, 8 * (i % CHARACTERS_PER_ROW), 8 * (i / CHARACTERS_PER_ROW), 8, 8),
            0, 0, identity);
    show_on_screen(picture, shown_width(), shown_height());
    // Every key but the saving and leaving ones is ignored: there is only one picture.
    while (go_on_after_key(picture, "chr1.bmp")) { // kept as is
    }
    destroy_bitmap(picture);
}

void obj_viewer() {
    BITMAP* picture = create_picture();
    if (picture == nullptr) return;
    ObjectAttributes objects[OBJECT_COUNT];
    for (int i = 0; i < OBJECT_COUNT; i++)
        decode_object(i, objects);

    const int w = shown_width();
    const int h = shown_height();
    for (int g = 3; g >= 0; g--) {
        clear_to_color(picture, 0);
        draw_object_group(objects, surface_of(picture), g);
        // Console position (0, 0) lies at (7, 7) of the picture: show it from there.
        BITMAP* view = create_sub_bitmap(picture, eye_margin, eye_margin,
                                         std::min(w + eye_margin, VIEWER_PICTURE - eye_margin),
                                         std::min(h + eye_margin, VIEWER_PICTURE - eye_margin));
        if (view != nullptr) {
            draw_number(view, g, 2, 2);
            show_on_screen(view, w, h);
            destroy_bitmap(view);
        }
        if (!go_on_after_key(picture, "obj1.bmp")) break; // kept as is
    }
    destroy_bitmap(picture);
}

void bgmap_viewer() {
    BITMAP* picture = create_picture();
    if (picture == nullptr) return;
    // The segment caches are left alone here; every one is redrawn before the next frame.
    for (int& flag : bgmap_dirty)
        flag = 1;
    char name[32];
    for (int s = 0; s < BG_SEGMENT_COUNT; s++) {
        clear_to_color(picture, 0);
        draw_bg_segment(s, surface_of(picture));
        draw_number(picture, s, 2, 2);
        show_on_screen(picture, shown_width(), shown_height());
        snprintf(name, sizeof name, "bg_map%d.bmp", s); // kept as is
        if (!go_on_after_key(picture, name)) break;
    }
    destroy_bitmap(picture);
}

void world_viewer() {
    BITMAP* picture = create_picture();
    if (picture == nullptr) return;
    // Unlike a frame, every world is drawn on its own (End is not looked at), eye 0 without
    // parallax, and obj_group goes on from wherever the last object world left it.
    WorldAttributes worlds[WORLD_COUNT] = {};
    char name[32];
    for (int n = WORLD_COUNT - 1; n >= 0; n--) {
        clear_to_color(picture, 0);
        decode_world(n, worlds);
        draw_world(n, worlds, surface_of(picture), 0);
        draw_number(picture, n, 2, 2);
        show_on_screen(picture, shown_width(), shown_height());
        snprintf(name, sizeof name, "world%d.bmp", n); // kept as is
        if (!go_on_after_key(picture, name)) break;
    }
    destroy_bitmap(picture);
}
