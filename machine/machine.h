// The console: every piece of its state in one record, and its reset.
//
// What the record holds is what a save state holds. What is derived from it (the page tables, the
// renderer's caches and the bus's marks for them) or faces the host (the sound waiting for the
// front end, the trace ring and executed-address marks, the host's callbacks) is kept by its
// owner, outside the record, and is never saved: it is rebuilt from the record when needed.
#pragma once

#include <cstdint>

#include "bus/console_timer.h"
#include "bus/hw_regs.h"
#include "bus/keypad_hardware.h"
#include "bus/memory_map.h"
#include "bus/sound_unit.h"
#include "bus/vip_frame.h"
#include "bus/vip_regs.h"
#include "cpu/cpu.h"
#include "machine/console_clock.h"

// How time passes. Counted: the default mode, time counted in instructions by the frame loop.
// Console: the console's own clock, its hardware on it and every instruction carried out.
enum class MachineMode : uint32_t { Counted = 0, Console = 1 };

// The default mode's frame loop between its passes.
struct FrameLoopState {
    int frame_buffer_index; // frame buffer pair shown by the next drawn frame
    int tick;               // steps since the last drawing-status change
};

struct Machine {
    MachineMode mode;
    CpuState cpu;
    ConsoleClock clock;
    ConsoleTimer timer;
    KeypadHardware keypad;
    HwRegs hw_regs;
    VipRegs vip_regs;
    VipFrame vip_frame;
    SoundUnit sound;
    FrameLoopState frame_loop;
    // Frames run since power-on: display frames in console mode, frame-loop passes in the default
    // mode. A run's frame count and its input script go by it, so a loaded state goes on counting.
    uint64_t frame_number;
    int cart_ram_used; // 1 once the program touched cartridge RAM (or a save was read)
    // The default mode: 1 when the program stored into a frame buffer since the last frame drawn,
    // which then shows the frame buffers over its worlds.
    int framebuf_dirty;
    // The memories; the bus's regions point into them.
    uint8_t vram[VRAM_SIZE];
    uint8_t sound_ram[SOUND_RAM_SIZE];
    uint8_t work_ram[WORK_RAM_SIZE];
    uint8_t cart_ram[GAME_RAM_SIZE];
};

extern Machine machine;

inline bool console_mode() {
    return machine.mode == MachineMode::Console;
}

// Makes the processor stop at its next instruction boundary, so what changed is looked at.
inline void clock_stop_now() {
    machine.clock.deadline = 0;
}

// Puts every piece of emulated and renderer state as a fresh process has it once a cartridge is
// in place: the processor at its reset values (the other registers 0), the VIP registers at 0,
// the hardware registers at power-on, the sound unit silent, every memory zeroed, every dirty
// flag clear, the trace ring empty, no executed-address mark, the renderer's caches and counters
// empty. The image and the mode are left alone.
void machine_reset();
