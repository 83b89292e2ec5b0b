// Random V810 programs that run for ever inside their image: arithmetic, flags and branches,
// work-RAM loads and stores, the timer's registers written and read at random, keypad latches,
// a level-1 interrupt handler for the timer, calls, the unimplemented and invalid opcodes and
// the floating-point and bit-string groups. For tests that run the same program two ways and
// compare everything it leaves behind.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The assembly text of program `seed` (the same seed, the same program). With `more`, it also
// reads and writes video memory and the VIP's registers (whose accesses wait in console mode)
// and stores into the image's mirror, which must leave the code as it is.
std::string random_program(uint32_t seed, bool more = false);

// What a run leaves behind outside the machine record, as text: the trace ring and the
// executed-address list (when "-disasm" recorded one). With the saved state (saved_state), two
// equal texts are two equal runs.
std::string trace_text();

} // namespace testing_support
