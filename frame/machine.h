// The whole machine, reset in one place.
#pragma once

// Puts every piece of emulated and renderer state as a fresh process has it once a cartridge is
// in place: the processor at its reset values (the other registers 0), the VIP registers at 0,
// the hardware registers at power-on, every RAM region zeroed, every dirty flag clear, the trace
// ring empty, no executed-address mark, the renderer's caches and counters empty. The regions
// stay allocated; the image and the options are left alone.
void machine_reset();
