// The console's sound unit: five wave channels and a noise channel, clocked by the processor's
// cycles in batches and mixed to 16-bit stereo.
#pragma once

#include <cstdint>

// One output sample every 480 processor cycles: 20 MHz / 480 = 41,666.7 Hz. Every period of the
// unit (interval, envelope, sweep) is a whole number of these slots. Files and the sound device
// are told the nearest whole rate.
constexpr int32_t SOUND_SAMPLE_CYCLES = 480;
constexpr int SOUND_RATE = 41667;
constexpr int SOUND_CHANNELS = 6; // 1-5 wave, 6 noise (index 0-5)
constexpr int SOUND_NOISE = 5;
constexpr int SOUND_SWEEP = 4; // channel 5: sweep and modulation

// Samples waiting for the front end; a little over a third of a second, where one frame of the
// console makes about 833.
constexpr int SOUND_BUFFER_FRAMES = 16384;

struct SoundChannel {
    // The registers as last written (write-only on the console).
    uint8_t INT, LRV, FQL, FQH, EV0, EV1, RAM, SWP;
    int playing;
    uint16_t frequency;         // the working value: what sweep and modulation change
    int32_t step_countdown;     // cycles to the next wave sample or noise bit
    int position;               // 0-31 in the wave table
    int32_t interval_left;      // output slots until the automatic stop
    int envelope_level;         // 0-15
    int32_t envelope_countdown; // output slots to the next envelope step
    int envelope_ended;         // a run without repeat reached its end
};

struct SoundUnit {
    SoundChannel channel[SOUND_CHANNELS];
    uint8_t wave[5][32];     // 6-bit samples
    int8_t modulation[32];   // channel 5's modulation table
    int32_t sweep_countdown; // output slots to channel 5's next sweep or modulation step
    int modulation_position; // next modulation entry
    int modulation_ended;
    uint16_t noise_register; // 15-bit shift register
    int noise_bit;           // 0 or 1: the noise channel's output
    int32_t slot_cycles;     // cycles into the current output slot
    uint64_t clock;          // the console's cycle count the unit has reached
    // The console's output is unsigned; the signal is centred on zero as its output stage's
    // coupling would centre it (a high-pass of a few hertz), so starting a note adds no offset.
    int32_t last_level[2];
    int64_t centred[2]; // the filter's output, 16.16 fixed point
};

// The samples made and not yet taken by the front end: the host's side of the unit, never saved.
struct SoundOutputQueue {
    int16_t out[SOUND_BUFFER_FRAMES * 2]; // left, right
    int out_frames;
    int64_t dropped_frames; // samples no one took before the buffer filled
};

extern SoundOutputQueue sound_output_queue;

// Every channel stopped, every register and table 0, the noise register all ones; nothing
// waiting in the output queue.
void sound_reset();

// A byte written into sound memory (0x01000000-0x010005FF), with the register's side effects.
// Only addresses at a multiple of 4 hold anything; the others are not decoded.
void sound_write(uint32_t address, uint8_t value);

// Advances the unit by this many processor cycles, appending finished output samples.
void sound_run(int32_t cycles);

// Console mode's hooks on the clock: the unit runs up to the clock's cycle count (a clock set
// back, as at a reset, is simply taken up from where it now is), and each write into sound
// memory reaches the registers at the clock's present cycle, a halfword or word through its low
// byte.
void sound_clock(uint64_t now);
void sound_memory_write(uint32_t address, uint32_t value, int width);

// Copies up to max_frames waiting stereo samples (left, right) into out and removes them.
// Returns the number copied.
int sound_take(int16_t* out, int max_frames);

// Hands every waiting sample to the host's sound callback, when it has one.
void sound_hand_out();

// The level of one channel on one side as the mixer weighs it: the 4-bit volume times the 4-bit
// envelope, reduced to 5 bits, plus 1 when not 0 (0-29).
constexpr int sound_channel_weight(int volume, int envelope) {
    const int w = (volume * envelope) >> 3;
    return w != 0 ? w + 1 : 0;
}

// The noise register's feedback bit for each tap selection (S6EV1 bits 6-4).
constexpr int NOISE_TAP_BITS[8] = {14, 10, 13, 4, 8, 6, 9, 11};
