// The console's sound unit. Register layout, periods and write rules after the hardware notes:
// "VB Sacred Tech Scroll" (2013) with the corrections of the "Mastering the VSU" forum thread
// (sweep by frequency >> shift, modulation added to the written frequency, the restart rules)
// and the noise taps confirmed against a hardware recording.
//
// Everything counts in output slots of 480 cycles, except the wave and noise steps, which
// count cycles: 4 x (2048 - F) per wave sample, 40 x (2048 - F) per noise bit.
#include "bus/sound_unit.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "machine/host.h"
#include "machine/machine.h"
#include "machine/warnings.h"

SoundOutputQueue sound_output_queue;

namespace {

// Sound memory, as offsets from 0x01000000.
constexpr uint32_t WAVE_END = 0x280; // five tables of 32 samples, one per 4 bytes
constexpr uint32_t MODULATION_END = 0x300;
constexpr uint32_t CHANNELS_START = 0x400; // 0x40 per channel
constexpr uint32_t SSTOP = 0x580;

// Channel registers, by (offset >> 2) & 15.
enum ChannelRegister { S_INT, S_LRV, S_FQL, S_FQH, S_EV0, S_EV1, S_RAM, S_SWP };

// Periods in output slots: 3.84 ms, 15.36 ms, 0.96 ms and 7.68 ms.
constexpr int32_t INTERVAL_SLOTS = 76800 / SOUND_SAMPLE_CYCLES;
constexpr int32_t ENVELOPE_SLOTS = 307200 / SOUND_SAMPLE_CYCLES;
constexpr int32_t SWEEP_SLOTS_SHORT = 19200 / SOUND_SAMPLE_CYCLES;
constexpr int32_t SWEEP_SLOTS_LONG = 153600 / SOUND_SAMPLE_CYCLES;

// The documents give 2040 as the highest frequency a sweep may reach before channel 5 stops.
constexpr int SWEEP_LIMIT = 2040;

constexpr uint16_t NOISE_START = 0x7FFF;

// The mixed level (six channels of 63 x 29 at most, 10962) scaled to 16 bits: x 2.989 brings
// the loudest to 32,765, and the centred signal stays within that either way, so it never clips.
constexpr int32_t LEVEL_SCALE_PER_MILLE = 2989;
// The centring filter's pole: 1 - 1/1024 per slot, about 6.5 Hz.
constexpr int CENTRE_SHIFT = 10;

SoundUnit& su = machine.sound;
SoundOutputQueue& queue = sound_output_queue;

bool any_playing() {
    for (const SoundChannel& c : su.channel)
        if (c.playing) return true;
    return false;
}

int32_t step_period(const SoundChannel& c, int index) {
    const int32_t span = 2048 - (c.frequency & 0x7FF);
    return index == SOUND_NOISE ? 40 * span : 4 * span;
}

uint16_t written_frequency(const SoundChannel& c) {
    return static_cast<uint16_t>((c.FQH & 7) << 8 | c.FQL);
}

int32_t envelope_period(const SoundChannel& c) {
    return ((c.EV0 & 7) + 1) * ENVELOPE_SLOTS;
}

// 0 when the multiplier is 0: channel 5's sweep and modulation are then off.
int32_t sweep_period(const SoundChannel& c) {
    const int32_t base = (c.SWP & 0x80) ? SWEEP_SLOTS_LONG : SWEEP_SLOTS_SHORT;
    return base * ((c.SWP >> 4) & 7);
}

void reset_noise() {
    su.noise_register = NOISE_START;
}

// One noise bit: the feedback is bit 7 XOR the selected tap; the output is its inverse.
void noise_step(const SoundChannel& c) {
    const int tap = NOISE_TAP_BITS[(c.EV1 >> 4) & 7];
    const int x = ((su.noise_register >> 7) ^ (su.noise_register >> tap)) & 1;
    su.noise_bit = x ^ 1;
    su.noise_register = static_cast<uint16_t>(((su.noise_register << 1) | x) & 0x7FFF);
}

// SxINT: bit 7 starts the channel (stops it when clear), bit 5 arms the automatic stop after
// (n + 1) intervals. Every timer of the channel starts over.
void write_int(int index, uint8_t value) {
    SoundChannel& c = su.channel[index];
    c.INT = value;
    c.position = 0;
    c.frequency = written_frequency(c);
    c.step_countdown = step_period(c, index);
    c.interval_left = ((value & 0x1F) + 1) * INTERVAL_SLOTS;
    c.envelope_level = c.EV0 >> 4;
    c.envelope_countdown = envelope_period(c);
    c.envelope_ended = 0;
    // A wave table number above 4 keeps the channel from starting.
    c.playing = (value & 0x80) && (index == SOUND_NOISE || c.RAM <= 4);
    if (index == SOUND_NOISE) {
        reset_noise();
        noise_step(c);
    }
    if (index == SOUND_SWEEP) {
        su.sweep_countdown = sweep_period(c);
        su.modulation_position = 0;
        su.modulation_ended = 0;
    }
}

void write_channel(int index, int reg, uint8_t value) {
    SoundChannel& c = su.channel[index];
    switch (reg) {
    case S_INT: write_int(index, value); break;
    case S_LRV: c.LRV = value; break;
    case S_FQL:
    case S_FQH:
        (reg == S_FQL ? c.FQL : c.FQH) = value;
        c.frequency = written_frequency(c);
        break;
    case S_EV0:
        c.EV0 = value;
        c.envelope_level = value >> 4;
        c.envelope_countdown = envelope_period(c);
        break;
    case S_EV1:
        c.EV1 = value;
        if (index == SOUND_NOISE) reset_noise();
        break;
    case S_RAM:
        if (index == SOUND_NOISE) break;
        c.RAM = value & 7;
        c.position = 0;
        break;
    case S_SWP:
        if (index != SOUND_SWEEP) break;
        c.SWP = value;
        su.sweep_countdown = sweep_period(c);
        break;
    default: break; // the rest of the channel's 64 bytes holds nothing
    }
}

// Channel 5 at the end of a sweep or modulation interval.
void sweep_step(SoundChannel& c) {
    if ((c.EV1 & 0x10) == 0) {
        const int shifted = c.frequency >> (c.SWP & 7);
        const int next = (c.SWP & 0x08) ? c.frequency + shifted : c.frequency - shifted;
        if (next > SWEEP_LIMIT || next < 0) {
            c.playing = 0;
            return;
        }
        c.frequency = static_cast<uint16_t>(next);
        return;
    }
    if (su.modulation_ended) return;
    // Modulation adds to what the program wrote, not to the last modulated value.
    c.frequency = static_cast<uint16_t>(
        (written_frequency(c) + su.modulation[su.modulation_position]) & 0x7FF);
    if (++su.modulation_position == 32) {
        su.modulation_position = 0;
        // Without repeat the table plays once and its last value stays.
        if ((c.EV1 & 0x20) == 0) su.modulation_ended = 1;
    }
}

void envelope_step(SoundChannel& c) {
    const int up = c.EV0 & 0x08;
    if (up ? c.envelope_level < 15 : c.envelope_level > 0) {
        c.envelope_level += up ? 1 : -1;
    } else if (c.EV1 & 0x02) {
        c.envelope_level = c.EV0 >> 4;
    } else {
        c.envelope_ended = 1;
    }
}

// One output slot of one playing channel: its steps within the 480 cycles, then its timers.
// Returns the sample it shows at the slot's end (0-63).
int channel_slot(int index) {
    SoundChannel& c = su.channel[index];
    c.step_countdown -= SOUND_SAMPLE_CYCLES;
    if (c.step_countdown <= 0) {
        const int32_t period = step_period(c, index);
        if (index == SOUND_NOISE) {
            while (c.step_countdown <= 0) {
                noise_step(c);
                c.step_countdown += period;
            }
        } else {
            const int32_t steps = 1 + (-c.step_countdown) / period;
            c.step_countdown += steps * period;
            c.position = (c.position + steps) & 31;
        }
    }
    const int sample = index == SOUND_NOISE ? su.noise_bit * 63
                       : c.RAM <= 4         ? su.wave[c.RAM][c.position]
                                            : 0;

    if ((c.INT & 0x20) && --c.interval_left <= 0) c.playing = 0;
    if ((c.EV1 & 0x01) && !c.envelope_ended && --c.envelope_countdown <= 0) {
        c.envelope_countdown = envelope_period(c);
        envelope_step(c);
    }
    if (index == SOUND_SWEEP && (c.EV1 & 0x40) && su.sweep_countdown > 0 &&
        --su.sweep_countdown == 0) {
        su.sweep_countdown = sweep_period(c);
        sweep_step(c);
    }
    return sample;
}

int16_t centre(int side, int32_t level) {
    const int32_t x = level * LEVEL_SCALE_PER_MILLE / 1000;
    su.centred[side] +=
        (static_cast<int64_t>(x - su.last_level[side]) << 16) - (su.centred[side] >> CENTRE_SHIFT);
    su.last_level[side] = x;
    const int64_t y = su.centred[side] >> 16;
    return static_cast<int16_t>(y > 32767 ? 32767 : y < -32767 ? -32767 : y);
}

bool silent_and_settled() {
    return su.last_level[0] == 0 && su.last_level[1] == 0 && su.centred[0] == 0 &&
           su.centred[1] == 0 && !any_playing();
}

void put_frame(int16_t l, int16_t r) {
    if (queue.out_frames == SOUND_BUFFER_FRAMES) {
        queue.dropped_frames++;
        return;
    }
    queue.out[2 * queue.out_frames] = l;
    queue.out[2 * queue.out_frames + 1] = r;
    queue.out_frames++;
}

// One output sample. Returns true when nothing plays any more and the output has settled at 0.
bool output_slot() {
    int32_t left = 0, right = 0;
    bool playing = false;
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        SoundChannel& c = su.channel[i];
        if (!c.playing) continue;
        playing = true;
        // The weight is taken before the slot's timers run: the level the sample played at.
        const int envelope = c.envelope_level;
        const int sample = channel_slot(i);
        left += sample * sound_channel_weight(c.LRV >> 4, envelope);
        right += sample * sound_channel_weight(c.LRV & 15, envelope);
    }
    const int16_t l = centre(0, left);
    const int16_t r = centre(1, right);
    // Once the filter's tail is below one step, silence is exactly 0 (the fixed-point decay
    // would otherwise stop just short of it).
    const bool settled =
        !playing && l == 0 && r == 0 && su.last_level[0] == 0 && su.last_level[1] == 0;
    if (settled) {
        su.centred[0] = 0;
        su.centred[1] = 0;
    }
    put_frame(l, r);
    // A channel stopped in this slot ends its sample here; the next slot may still be silence.
    return settled && !any_playing();
}

} // namespace

void sound_reset() {
    memset(&machine.sound, 0, sizeof machine.sound);
    queue.out_frames = 0;
    queue.dropped_frames = 0;
    reset_noise();
}

void sound_write(uint32_t address, uint8_t value) {
    const uint32_t offset = address & 0x7FF;
    if (offset & 3) return;
    if (offset < WAVE_END) {
        // The tables take writes only while every channel is stopped.
        if (!any_playing())
            su.wave[offset >> 7][(offset >> 2) & 31] = value & 0x3F;
        else
            machine_warn(WARN_WAVE_WRITE_WHILE_PLAYING, machine.cpu.pc, address);
    } else if (offset < MODULATION_END) {
        if (!su.channel[SOUND_SWEEP].playing)
            su.modulation[(offset - WAVE_END) >> 2] = static_cast<int8_t>(value);
    } else if (offset >= CHANNELS_START && offset < SSTOP) {
        write_channel((offset - CHANNELS_START) >> 6, (offset >> 2) & 15, value);
    } else if (offset == SSTOP) {
        // An action, not a state: the channels may be started again at once.
        if (value & 1)
            for (SoundChannel& c : su.channel)
                c.playing = 0;
    }
}

void sound_run(int32_t cycles) {
    su.slot_cycles += cycles;
    bool silent = silent_and_settled();
    while (su.slot_cycles >= SOUND_SAMPLE_CYCLES) {
        if (silent) {
            // Nothing plays and nothing is left to settle: the slots are zeros, in one go.
            const int32_t slots = su.slot_cycles / SOUND_SAMPLE_CYCLES;
            su.slot_cycles -= slots * SOUND_SAMPLE_CYCLES;
            const int32_t room = SOUND_BUFFER_FRAMES - queue.out_frames;
            const int32_t n = slots < room ? slots : room;
            memset(queue.out + 2 * queue.out_frames, 0, sizeof(int16_t) * 2 * n);
            queue.out_frames += n;
            queue.dropped_frames += slots - n;
            return;
        }
        su.slot_cycles -= SOUND_SAMPLE_CYCLES;
        silent = output_slot();
    }
}

void sound_clock(uint64_t now) {
    if (now > su.clock) {
        uint64_t elapsed = now - su.clock;
        for (; elapsed > INT32_MAX; elapsed -= INT32_MAX)
            sound_run(INT32_MAX);
        sound_run(static_cast<int32_t>(elapsed));
    }
    su.clock = now;
}

void sound_memory_write(uint32_t address, uint32_t value, int width) {
    // The unit plays up to the store's moment under the old settings.
    sound_clock(machine.clock.now);
    // Registers sit one per 4 bytes: a wider write reaches the one at its address, if any.
    (void)width;
    sound_write(address, static_cast<uint8_t>(value));
}

int sound_take(int16_t* out, int max_frames) {
    const int n = queue.out_frames < max_frames ? queue.out_frames : max_frames;
    memcpy(out, queue.out, sizeof(int16_t) * 2 * n);
    queue.out_frames -= n;
    memmove(queue.out, queue.out + 2 * n, sizeof(int16_t) * 2 * queue.out_frames);
    return n;
}

void sound_hand_out() {
    if (machine_host.sound == nullptr || queue.out_frames == 0) return;
    machine_host.sound(queue.out, queue.out_frames);
    queue.out_frames = 0;
}
