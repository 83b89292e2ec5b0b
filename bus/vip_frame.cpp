// The VIP's frame on the console's clock (see the header).
#include "bus/vip_frame.h"

#include "machine/console_clock.h"
#include "bus/memory_map.h"
#include "bus/vip_regs.h"
#include "bus/vram_layout.h"
#include "cpu/cpu.h"
#include "machine/machine_log.h"
#include "bus/vip_drawing_cost.h"
#include "machine/host.h"
#include "machine/machine.h"
#include "machine/warnings.h"

void (*vip_draw_hook)(int pair, int first, int end, bool render) = nullptr;

namespace {

// Whether the scene changed since the picture of the drawing under way was drawn. Derived, not
// saved: the video side draws again when its picture is gone.
bool render_needed = true;
// The BG map segments (bit n for segment n) the drawing under way reads, maps and parameter
// tables; derived from the scene when the drawing starts, all of them once its worlds change.
uint32_t map_segments_read = ~0u;

// DPCTRL / DPSTTS bits.
constexpr uint16_t DP_RESET = 0x0001;
constexpr uint16_t DP_DISPLAY = 0x0002;
constexpr uint16_t DP_CONTROL_SHOWN = 0x0702; // LOCK, SYNCE, RE, DISP read back as written
constexpr uint16_t DP_SCANRDY = 0x0040;
constexpr uint16_t DP_FCLK = 0x0080;
// DPBSY by pair and eye: left FB0, right FB0, left FB1, right FB1.
constexpr uint16_t DP_BUSY[2][2] = {{0x0004, 0x0008}, {0x0010, 0x0020}};
constexpr uint16_t DP_BUSY_ANY = 0x003C;
constexpr uint32_t DPCTRL_ADDRESS = 0x0005F822;
constexpr uint32_t XPCTRL_ADDRESS = 0x0005F842;

// XPCTRL / XPSTTS bits.
constexpr uint16_t XP_RESET = 0x0001;
constexpr uint16_t XP_ENABLE = 0x0002;
constexpr uint16_t XP_OVERTIME = 0x0010;
constexpr uint16_t XP_BUSY[2] = {0x0004, 0x0008};
constexpr uint16_t XP_SBOUT = 0x8000;

// Offsets from FRAMESTART of the frame's moments: the next FRAMESTART, LFBEND, RFBEND.
constexpr uint64_t PHASE_OFFSET[3] = {VIP_FRAME_CYCLES, LEFT_SCAN_END, RIGHT_SCAN_END};

void update_line() {
    set_interrupt_line(VIP_INTERRUPT, (machine.vip_regs.INTPND & machine.vip_regs.INTENB) != 0);
}

void raise(uint16_t bits) {
    machine.vip_regs.INTPND |= bits;
    events_seen |= bits;
    update_line();
}

uint64_t phase_moment() {
    return machine.vip_frame.frame_start + PHASE_OFFSET[machine.vip_frame.phase];
}

void schedule_next() {
    uint64_t next = phase_moment();
    if (machine.vip_frame.drawing) {
        const uint64_t end = machine.vip_frame.draw_start + machine.vip_frame.draw_cycles;
        if (end < next) next = end;
        if (machine.vip_frame.sbhit_at < next) next = machine.vip_frame.sbhit_at;
    }
    clock_schedule(EVENT_VIP, next);
}

int strip_at(uint64_t now) {
    if (!machine.vip_frame.drawing || machine.vip_frame.draw_cycles == 0) return 0;
    const uint64_t done =
        now > machine.vip_frame.draw_start ? now - machine.vip_frame.draw_start : 0;
    const uint64_t strip = done * DRAWING_STRIPS / machine.vip_frame.draw_cycles;
    return strip >= DRAWING_STRIPS ? DRAWING_STRIPS - 1 : static_cast<int>(strip);
}

// The strips of the drawing under way finished by `now`.
int strips_done(uint64_t now) {
    const VipFrame& v = machine.vip_frame;
    if (v.draw_cycles == 0 || now >= v.draw_start + v.draw_cycles) return DRAWING_STRIPS;
    const uint64_t done = now > v.draw_start ? now - v.draw_start : 0;
    return static_cast<int>(done * DRAWING_STRIPS / v.draw_cycles);
}

void store_strips(int end) {
    VipFrame& v = machine.vip_frame;
    if (end <= v.strips_stored) return;
    if (vip_draw_hook != nullptr) vip_draw_hook(v.draw_pair, v.strips_stored, end, render_needed);
    render_needed = false;
    v.strips_stored = end;
}

int sbcmp() {
    return (machine.vip_regs.XPCTRL >> 8) & 0x1F;
}

void start_drawing(uint64_t when) {
    VipFrame& v = machine.vip_frame;
    v.drawing = 1;
    memory_map_drawing_changed();
    v.draw_pair = v.next_pair;
    v.next_pair ^= 1;
    v.draw_start = when;
    v.display_pair = v.drawn_pair;
    v.kept_by_program = 0;
    // The cost is taken from the scene as it stands when drawing starts.
    v.draw_cycles = drawing_cost_cycles();
    v.strips_stored = 0;
    render_needed = true;
    map_segments_read = drawing_map_segments();
    const int strip = sbcmp();
    v.sbhit_at = strip < DRAWING_STRIPS
                     ? when + (uint64_t(strip) + 1) * v.draw_cycles / DRAWING_STRIPS
                     : NEVER;
    machine_log(LOG_INT, "\nVIP drawing pair %d, %llu cycles", v.draw_pair,
                static_cast<unsigned long long>(v.draw_cycles));
}

void begin_frame(uint64_t when) {
    VipFrame& v = machine.vip_frame;
    v.frame_start = when;
    if (!v.kept_by_program) v.display_pair = v.drawn_pair;
    uint16_t events = VIP_FRAMESTART;
    if (++v.frames_since_game > (machine.vip_regs.FRMCYC & 0x0F)) {
        v.frames_since_game = 0;
        events |= VIP_GAMESTART;
        if (machine.vip_regs.XPCTRL & XP_ENABLE) {
            if (v.drawing) {
                events |= VIP_TIMEERR;
                v.overtime = 1;
                // The address is INTPND's, where the program sees it.
                machine_warn(WARN_OVERRUN, machine.cpu.pc, 0x0005F800);
            } else {
                start_drawing(when);
            }
        }
    }
    raise(events);
}

void end_drawing() {
    store_strips(DRAWING_STRIPS);
    machine.vip_frame.drawing = 0;
    memory_map_drawing_changed();
    machine.vip_frame.drawn_pair = machine.vip_frame.draw_pair;
    raise(VIP_XPEND);
}

} // namespace

void vip_frame_reset() {
    machine.vip_frame = VipFrame{};
    memory_map_drawing_changed();
    render_needed = true;
    machine.vip_frame.sbhit_at = NEVER;
    machine.vip_frame.drawn_pair = -1;
    machine.vip_frame.display_pair = -1;
    machine.vip_frame.scanned_pair = -1;
    // The first frame begins at once, with a GAMESTART.
    machine.vip_frame.frames_since_game = 0x0F;
    begin_frame(machine.clock.now);
    machine.vip_frame.phase = 1;
    schedule_next();
}

void vip_frame_event(uint64_t when) {
    VipFrame& v = machine.vip_frame;
    // A drawing that ends as the frame changes ends first: it was in time.
    if (v.drawing && v.sbhit_at <= when) {
        v.sbhit_at = NEVER;
        raise(VIP_SBHIT);
    }
    if (v.drawing && v.draw_start + v.draw_cycles <= when) end_drawing();
    if (phase_moment() <= when) {
        switch (v.phase) {
        case 0:
            begin_frame(phase_moment());
            v.phase = 1;
            break;
        case 1:
            raise(VIP_LFBEND);
            v.phase = 2;
            break;
        default:
            raise(VIP_RFBEND);
            v.scanned_pair = v.display_pair;
            v.frames_scanned++;
            if (machine_host.frame_scanned != nullptr) machine_host.frame_scanned(v.scanned_pair);
            v.phase = 0;
            break;
        }
    }
    schedule_next();
}

uint16_t vip_frame_dpstts() {
    const VipFrame& v = machine.vip_frame;
    const uint64_t now = machine.clock.now;
    const uint64_t into = now >= v.frame_start ? now - v.frame_start : 0;
    uint16_t status =
        static_cast<uint16_t>((machine.vip_regs.DPCTRL & DP_CONTROL_SHOWN) | DP_SCANRDY);
    if (into < RIGHT_SCAN_START) status |= DP_FCLK;
    if ((machine.vip_regs.DPCTRL & DP_DISPLAY) && v.display_pair >= 0) {
        if (into < LEFT_SCAN_END) status |= DP_BUSY[v.display_pair][0];
        if (into >= RIGHT_SCAN_START && into < RIGHT_SCAN_END) status |= DP_BUSY[v.display_pair][1];
    }
    return status;
}

uint16_t vip_frame_xpstts() {
    const VipFrame& v = machine.vip_frame;
    uint16_t status = static_cast<uint16_t>(machine.vip_regs.XPCTRL & XP_ENABLE);
    if (v.overtime) status |= XP_OVERTIME;
    if (v.drawing) {
        const int strip = strip_at(machine.clock.now);
        status |= XP_BUSY[v.draw_pair];
        status |= static_cast<uint16_t>(strip << 8);
        if (strip == sbcmp()) status |= XP_SBOUT;
    }
    return status;
}

void vip_frame_write_intenb(uint16_t v) {
    machine.vip_regs.INTENB = v;
    update_line();
}

void vip_frame_write_intclr(uint16_t v) {
    machine.vip_regs.INTPND &= static_cast<uint16_t>(~v);
    update_line();
}

void vip_frame_write_dpctrl(uint16_t v) {
    // Under -warn: the reset kept in what the program writes (its last write had it too) resets
    // the display's interrupts again with every write; the display turned off while an eye is
    // scanned cuts that eye's picture short.
    if (warnings.on) {
        const bool kept_reset = (v & DP_RESET) && (machine.vip_regs.DPCTRL & DP_RESET);
        const bool cut_short = !(v & DP_DISPLAY) && (vip_frame_dpstts() & DP_BUSY_ANY);
        if (kept_reset || cut_short)
            machine_warn(WARN_DISPLAY_CONTROL, machine.cpu.pc, DPCTRL_ADDRESS);
    }
    machine.vip_regs.DPCTRL = v;
    if (v & DP_RESET) {
        machine.vip_regs.INTPND &= static_cast<uint16_t>(~(
            VIP_TIMEERR | VIP_FRAMESTART | VIP_GAMESTART | VIP_RFBEND | VIP_LFBEND | VIP_SCANERR));
        update_line();
    }
}

void vip_frame_write_xpctrl(uint16_t v) {
    // Under -warn: the reset kept in what the program writes clears XPEND again with every write
    // (and on the console stops the drawing at once).
    if (warnings.on && (v & XP_RESET) && (machine.vip_regs.XPCTRL & XP_RESET))
        machine_warn(WARN_DISPLAY_CONTROL, machine.cpu.pc, XPCTRL_ADDRESS);
    machine.vip_regs.XPCTRL = v;
    if (machine.vip_frame.drawing && !(v & XP_ENABLE)) machine.vip_frame.kept_by_program = 1;
    if (v & XP_RESET) {
        machine.vip_regs.INTPND &= static_cast<uint16_t>(~(VIP_TIMEERR | VIP_XPEND | VIP_SCANERR));
        machine.vip_frame.overtime = 0;
        update_line();
    }
}

void vip_frame_before_video_access(bool changes_scene) {
    store_strips(strips_done(machine.clock.now));
    if (changes_scene) render_needed = true;
}

void vip_frame_before_video_store(uint32_t a, bool changed) {
    if (frame_buffer_offset(a)) {
        vip_frame_before_video_access(false);
    } else if (changed) {
        if (a >= BG_MAP_BASE && a <= BG_MAP_END &&
            !(map_segments_read >> ((a - BG_MAP_BASE) / BG_SEGMENT_BYTES) & 1))
            return;
        if (a >= WORLD_TABLE_BASE && a < OBJECT_TABLE_BASE) map_segments_read = ~0u;
        vip_frame_before_video_access(true);
    }
}

void vip_frame_forget_derived() {
    render_needed = true;
    map_segments_read = ~0u;
}
