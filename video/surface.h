// The pictures the VIP's drawing works on: rows of 8-bit pixels in plain memory. A front end with
// a window wraps its own bitmaps' memory; one without a window owns a SurfaceBuffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// A view of width x height pixels, row y at pixels + y * pitch. It owns nothing; a surface whose
// pixels are null is no picture at all, and drawing into it does nothing.
struct Surface {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;

    uint8_t* row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * pitch; }
    bool empty() const { return pixels == nullptr || width <= 0 || height <= 0; }
};

// The part (x, y, w, h) of s, cut at s's edges as a sub-bitmap is: the same pixels, so drawing
// into it draws into s.
inline Surface sub_surface(const Surface& s, int x, int y, int w, int h) {
    if (s.empty()) return {};
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    if (x + w > s.width) w = s.width - x;
    if (y + h > s.height) h = s.height - y;
    if (w <= 0 || h <= 0) return {};
    return {s.row(y) + x, s.pitch, w, h};
}

// Every pixel of s in one colour.
inline void fill_surface(const Surface& s, uint8_t colour) {
    if (s.empty()) return;
    for (int y = 0; y < s.height; y++)
        memset(s.row(y), colour, static_cast<size_t>(s.width));
}

// A surface in memory of its own, rows one after the other, every pixel colour 0 at first. Not
// copied: the view would go on showing the other buffer's memory.
struct SurfaceBuffer {
    std::vector<uint8_t> memory;
    Surface surface;

    SurfaceBuffer() = default;
    SurfaceBuffer(int width, int height) { allocate(width, height); }
    SurfaceBuffer(const SurfaceBuffer&) = delete;
    SurfaceBuffer& operator=(const SurfaceBuffer&) = delete;

    // Gives the buffer width x height pixels of colour 0 and returns its view.
    Surface allocate(int width, int height) {
        if (width <= 0 || height <= 0) {
            memory.clear();
            surface = {};
            return surface;
        }
        memory.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        surface = {memory.data(), width, width, height};
        return surface;
    }
};
