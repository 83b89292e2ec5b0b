// The command monitor on the text console ("-debug").
#pragma once

#include <cstdint>

// Reads and obeys command lines from standard input until "q" or the end of the input.
void monitor_run();

// The form the processor runs an address in: the cartridge region's mirrors (the reset and
// interrupt entries at ffffxxxx among them) as the same place of the image. Breakpoints compare
// in that form.
uint32_t as_run(uint32_t address);
// The registers and the next instruction; the listing goes on from there.
void run_and_show(uint32_t& cursor);
// What a stop signal means once a run has returned: SIGINT only cuts the run short, anything
// else (SIGTERM) ends the monitor so that the normal shutdown runs.
bool run_interrupted_to_quit();
