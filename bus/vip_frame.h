// The VIP's frame on the console's clock. A display frame lasts 400,000 cycles (20 ms):
// FRAMESTART begins it; every FRMCYC + 1 frames GAMESTART comes with it and, while XPCTRL's XPEN
// is set, drawing starts into the next frame-buffer pair (0, 1, 0, ...). Drawing takes what the
// drawing-cost model says and ends with XPEND; a GAMESTART that finds it still busy raises
// TIMEERR instead. The drawing goes down the screen in 28 strips of 8 rows, each taking an equal
// share of its time; what a strip shows is the scene as it stood when the strip was drawn, so a
// store into video memory or a drawing register takes effect from the next strip not yet drawn
// (the strips are stored lazily, before such a store or a load of video memory, and at XPEND).
// SBHIT comes when the strip SBCMP names is drawn. A drawing runs to its end even when XPEN is
// cleared meanwhile. The display shows the pair drawn last, the left eye and then the right, with
// LFBEND and RFBEND at the end of each; but a pair whose drawing saw XPEN cleared goes on display
// only when the next drawing starts, and until then the display repeats its pair. INTPND holds
// exactly the events that happened, and the VIP's interrupt (level 4) stands while an enabled one
// is pending.
#pragma once

#include <cstdint>

constexpr uint64_t VIP_FRAME_CYCLES = 400000;
// When the eyes are scanned within a frame: the eyes run 10 ms apart and one scan lasts about
// 5.12 ms (the column table's 96 entries of 4 columns); where a scan begins is not documented,
// so each begins with its half of the frame.
constexpr uint64_t LEFT_SCAN_END = 102400;
constexpr uint64_t RIGHT_SCAN_START = 200000;
constexpr uint64_t RIGHT_SCAN_END = 302400;
constexpr int DRAWING_STRIPS = 28;

// INTPND / INTENB / INTCLR bits.
constexpr uint16_t VIP_TIMEERR = 0x8000;
constexpr uint16_t VIP_XPEND = 0x4000;
constexpr uint16_t VIP_SBHIT = 0x2000;
constexpr uint16_t VIP_FRAMESTART = 0x0010;
constexpr uint16_t VIP_GAMESTART = 0x0008;
constexpr uint16_t VIP_RFBEND = 0x0004;
constexpr uint16_t VIP_LFBEND = 0x0002;
constexpr uint16_t VIP_SCANERR = 0x0001;

struct VipFrame {
    uint64_t frame_start;  // the cycle of the current frame's FRAMESTART
    int phase;             // the next moment: 0 the next FRAMESTART, 1 LFBEND, 2 RFBEND
    int frames_since_game; // display frames since the last GAMESTART
    int drawing;           // 1 from the start of a drawing to its XPEND
    int draw_pair;         // the pair being drawn, or drawn last
    int next_pair;         // the pair the next drawing goes into
    uint64_t draw_start;
    uint64_t draw_cycles;
    uint64_t sbhit_at;       // NEVER when no SBHIT is due in this drawing
    int drawn_pair;          // the pair whose drawing ended last; -1 before the first
    int display_pair;        // the pair on display in this frame; -1 for none
    int overtime;            // XPSTTS OVERTIME: a GAMESTART found the drawing busy
    uint32_t frames_scanned; // RFBENDs since reset: one per display frame completed
    int scanned_pair;        // the pair both eyes showed in the last completed frame; -1 none
    // 1 when XPEN was cleared while the drawing ran: the program draws into that pair itself,
    // so the display keeps its pair until the next drawing starts.
    int kept_by_program;
    int strips_stored; // strips of the drawing under way stored into its pair so far
};

// Stores strips [first, end) of the VIP's picture into frame-buffer pair 0 or 1 of video memory,
// drawing the scene as it now stands first when `render` (the scene changed since the picture
// was drawn); set by the video side, which owns the renderer.
extern void (*vip_draw_hook)(int pair, int first, int end, bool render);

// Puts the VIP at the start of a frame at the present cycle, with nothing drawn or pending.
void vip_frame_reset();
// The frame's moments, scheduled on the clock.
void vip_frame_event(uint64_t when);
// The live status registers.
uint16_t vip_frame_dpstts();
uint16_t vip_frame_xpstts();
// Register writes that act on the frame.
void vip_frame_write_intenb(uint16_t v);
void vip_frame_write_intclr(uint16_t v);
void vip_frame_write_dpctrl(uint16_t v);
void vip_frame_write_xpctrl(uint16_t v);
// Before a load or store of video memory, or a store of a register the drawing reads, while a
// drawing runs: the strips drawn by now are stored first; `changes_scene` when the store
// changes what the rest of the drawing shows.
void vip_frame_before_video_access(bool changes_scene);
// Before a store into video memory offset a while a drawing runs; `changed` when it changes the
// value there. Stores into map segments the scene does not read change nothing drawn.
void vip_frame_before_video_store(uint32_t a, bool changed);
// A loaded state: what the drawing's scene reads is no longer known.
void vip_frame_forget_derived();
