// The noise generator as the hardware notes describe it, written out apart from the sound unit,
// for the tests to compare the unit's noise with.
#pragma once

#include <vector>

namespace testing_support {

// The first count output bits for a tap selection (S6EV1 bits 6-4): a 15-bit register of all
// ones; each bit, x = bit 7 XOR the tap's bit, the output is NOT x, and x shifts in at bit 0.
inline std::vector<int> reference_noise(int tap_select, int count) {
    const int taps[8] = {14, 10, 13, 4, 8, 6, 9, 11};
    unsigned r = 0x7FFF;
    std::vector<int> bits;
    for (int i = 0; i < count; i++) {
        const unsigned x = ((r >> 7) ^ (r >> taps[tap_select])) & 1;
        bits.push_back(static_cast<int>(x ^ 1));
        r = ((r << 1) | x) & 0x7FFF;
    }
    return bits;
}

} // namespace testing_support
