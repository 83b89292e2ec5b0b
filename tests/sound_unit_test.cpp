// The sound unit driven directly through its registers and clock: tones, volumes, timers,
// sweep and modulation, the noise generator and the write rules, read back from its output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "bus/sound_unit.h"
#include "tests/support/noise_reference.h"
#include "machine/machine.h"

using testing_support::reference_noise;

namespace {

constexpr uint32_t SOUND_BASE = 0x01000000;
constexpr int32_t CYCLES_PER_SECOND = 20000000;

void reg(int channel, int r, uint8_t value) { // channel 1-6, register 0 (SxINT) - 7 (S5SWP)
    sound_write(SOUND_BASE + 0x400 + 0x40 * (channel - 1) + 4 * r, value);
}
enum { INT, LRV, FQL, FQH, EV0, EV1, RAM, SWP };

void set_frequency(int channel, int f) {
    reg(channel, FQL, f & 0xFF);
    reg(channel, FQH, (f >> 8) & 7);
}

// Table t: 16 samples of 63, then 16 of 0 (a square wave), or the given samples.
void load_square(int t) {
    for (int i = 0; i < 32; i++)
        sound_write(SOUND_BASE + 0x80 * t + 4 * i, i < 16 ? 63 : 0);
}

struct Stereo {
    std::vector<int> left, right;
};

Stereo run_for(int32_t cycles, int32_t batch = 400000) {
    Stereo out;
    int16_t frames[SOUND_BUFFER_FRAMES * 2];
    while (cycles > 0) {
        const int32_t n = std::min(cycles, batch);
        sound_run(n);
        cycles -= n;
        const int got = sound_take(frames, SOUND_BUFFER_FRAMES);
        for (int i = 0; i < got; i++) {
            out.left.push_back(frames[2 * i]);
            out.right.push_back(frames[2 * i + 1]);
        }
    }
    return out;
}

// A square-wave tone on a channel, full volume both sides, envelope 15 held.
void start_tone(int channel, int f, uint8_t lrv = 0xFF, int table = 0) {
    reg(channel, LRV, lrv);
    set_frequency(channel, f);
    reg(channel, EV0, 0xF0);
    reg(channel, EV1, 0);
    reg(channel, RAM, table);
    reg(channel, INT, 0x80);
}

// Upward zero crossings per second over the samples from first on.
double crossing_rate(const std::vector<int>& s, size_t first) {
    size_t count = 0, first_cross = 0, last_cross = 0;
    for (size_t i = first + 1; i < s.size(); i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count == 0) first_cross = i;
            last_cross = i;
            count++;
        }
    }
    if (count < 2) return 0;
    return (count - 1) * (20e6 / SOUND_SAMPLE_CYCLES) / double(last_cross - first_cross);
}

int peak_to_peak(const std::vector<int>& s, size_t from, size_t to) {
    auto [lo, hi] = std::minmax_element(s.begin() + from, s.begin() + to);
    return *hi - *lo;
}

class SoundUnit : public ::testing::Test {
  protected:
    void SetUp() override { sound_reset(); }
};

TEST_F(SoundUnit, EachWaveChannelPlaysItsToneAtTheDocumentedPitch) {
    for (int channel = 1; channel <= 5; channel++) {
        for (int f : {0, 1024, 1800, 2000, 2030}) {
            SCOPED_TRACE("channel " + std::to_string(channel) + " F " + std::to_string(f));
            sound_reset();
            load_square(channel - 1);
            start_tone(channel, f, 0xFF, channel - 1);
            Stereo out = run_for(CYCLES_PER_SECOND);
            const double expected = 5e6 / ((2048 - f) * 32.0);
            // Skip the centring filter's first 50 ms.
            EXPECT_NEAR(crossing_rate(out.left, 2000), expected, expected * 0.005);
            EXPECT_NEAR(crossing_rate(out.right, 2000), expected, expected * 0.005);
        }
    }
}

TEST_F(SoundUnit, StoppedChannelsAreSilent) {
    load_square(0);
    Stereo out = run_for(CYCLES_PER_SECOND / 10);
    EXPECT_EQ(peak_to_peak(out.left, 0, out.left.size()), 0);
    EXPECT_EQ(out.left.size(), size_t(CYCLES_PER_SECOND / 10 / SOUND_SAMPLE_CYCLES));
}

TEST_F(SoundUnit, LeftAndRightVolumesWeighTheChannel) {
    struct Case {
        int left, right, envelope;
    };
    for (Case c : {Case{15, 15, 15}, Case{15, 5, 15}, Case{0, 8, 15}, Case{9, 0, 15},
                   Case{15, 15, 7}, Case{1, 2, 15}}) {
        SCOPED_TRACE(std::to_string(c.left) + "/" + std::to_string(c.right) + " envelope " +
                     std::to_string(c.envelope));
        sound_reset();
        load_square(0);
        start_tone(1, 1800, static_cast<uint8_t>(c.left << 4 | c.right));
        reg(1, EV0, static_cast<uint8_t>(c.envelope << 4));
        Stereo out = run_for(CYCLES_PER_SECOND / 4);
        const size_t n = out.left.size();
        // A square wave's swing is its height, 63 x the weight at 3 per step of 16 bits, and a
        // little more where the centring filter lets the plateaus sag.
        const double left = 63 * 3 * sound_channel_weight(c.left, c.envelope);
        const double right = 63 * 3 * sound_channel_weight(c.right, c.envelope);
        EXPECT_NEAR(peak_to_peak(out.left, n / 2, n), left * 1.02, left * 0.01 + 1);
        EXPECT_NEAR(peak_to_peak(out.right, n / 2, n), right * 1.02, right * 0.01 + 1);
    }
}

TEST_F(SoundUnit, MixerWeightsFollowTheVolumeTimesEnvelope) {
    EXPECT_EQ(sound_channel_weight(15, 15), 29);
    EXPECT_EQ(sound_channel_weight(0, 15), 0);
    EXPECT_EQ(sound_channel_weight(1, 7), 0); // 7 >> 3 = 0: silent
    EXPECT_EQ(sound_channel_weight(1, 8), 2); // 8 >> 3 = 1, plus 1
    EXPECT_EQ(sound_channel_weight(5, 15), 10);
}

// Slots (of 480 cycles) a channel plays before it is seen stopped.
int slots_until_stopped(int channel, int limit) {
    for (int slot = 1; slot <= limit; slot++) {
        sound_run(SOUND_SAMPLE_CYCLES);
        if (!machine.sound.channel[channel - 1].playing) return slot;
    }
    return -1;
}

TEST_F(SoundUnit, IntervalStopsTheChannelAfterNPlusOneUnits) {
    for (int n : {0, 1, 9, 31}) {
        for (int channel : {1, 5, 6}) {
            SCOPED_TRACE("n " + std::to_string(n) + " channel " + std::to_string(channel));
            sound_reset();
            load_square(0);
            start_tone(channel, 1800);
            reg(channel, INT, static_cast<uint8_t>(0xA0 | n));
            // 3.84 ms is 76,800 cycles: 160 slots.
            EXPECT_EQ(slots_until_stopped(channel, 200000), (n + 1) * 160);
        }
    }
    // Without bit 5 the interval is ignored.
    sound_reset();
    load_square(0);
    start_tone(1, 1800);
    reg(1, INT, 0x80 | 0);
    EXPECT_EQ(slots_until_stopped(1, 2000), -1);
}

TEST_F(SoundUnit, IntervalStopSilencesTheOutput) {
    load_square(0);
    start_tone(1, 1800);
    reg(1, INT, 0xA0 | 4); // 5 x 3.84 ms = 800 slots
    Stereo out = run_for(CYCLES_PER_SECOND / 10, 4800);
    EXPECT_GT(peak_to_peak(out.left, 700, 800), 63 * 3 * 29 / 2);
    // After the stop only the centring filter's decay remains: no swing at the tone's pitch.
    EXPECT_LT(peak_to_peak(out.left, 820, 900), 63 * 3 * 29 / 10);
}

// The envelope level seen after every slot, for a number of slots.
std::vector<int> envelope_levels(int channel, int slots) {
    std::vector<int> levels;
    for (int i = 0; i < slots; i++) {
        sound_run(SOUND_SAMPLE_CYCLES);
        levels.push_back(machine.sound.channel[channel - 1].envelope_level);
    }
    return levels;
}

// Lengths of the runs of equal values, and the values.
std::vector<std::pair<int, int>> runs(const std::vector<int>& v) {
    std::vector<std::pair<int, int>> r;
    for (int x : v) {
        if (r.empty() || r.back().first != x)
            r.push_back({x, 1});
        else
            r.back().second++;
    }
    return r;
}

TEST_F(SoundUnit, EnvelopeStepsEveryNPlusOneUnits) {
    struct Case {
        uint8_t ev0, ev1;
        std::vector<int> levels; // successive levels, each held (n + 1) x 640 slots
    };
    const std::vector<Case> cases = {
        {0xF0, 0x01, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {0x32, 0x01, {3, 2, 1, 0}},
        {0x0D, 0x01, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        // Repeat: back to the start value after the last level.
        {0x21, 0x03, {2, 1, 0, 2, 1, 0, 2}},
        {0xD9, 0x03, {13, 14, 15, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("EV0 " + std::to_string(c.ev0) + " EV1 " + std::to_string(c.ev1));
        sound_reset();
        load_square(0);
        start_tone(1, 1800);
        reg(1, EV0, c.ev0);
        reg(1, EV1, c.ev1);
        reg(1, INT, 0x80);
        const int step = ((c.ev0 & 7) + 1) * 640; // 15.36 ms
        std::vector<int> seen = envelope_levels(1, step * static_cast<int>(c.levels.size()) - 1);
        std::vector<std::pair<int, int>> r = runs(seen);
        ASSERT_EQ(r.size(), c.levels.size());
        for (size_t i = 0; i < r.size(); i++) {
            EXPECT_EQ(r[i].first, c.levels[i]);
            // The slot that steps already shows the next level: the first one is seen one
            // slot less, though it sounds for the whole step.
            EXPECT_EQ(r[i].second, i == 0 ? step - 1 : step) << "level " << i;
        }
    }
}

TEST_F(SoundUnit, EnvelopeWithoutRepeatStaysAtItsEndUntilTheChannelRestarts) {
    load_square(0);
    start_tone(1, 1800);
    reg(1, EV0, 0x10); // 1, down, every 640 slots
    reg(1, EV1, 0x01);
    reg(1, INT, 0x80);
    envelope_levels(1, 640 * 3);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 0);
    // Writing EV0 sets the level at once, but the ended run does not step again...
    reg(1, EV0, 0x50);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 5);
    envelope_levels(1, 640 * 3);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 5);
    // ...until SxINT starts the channel again.
    reg(1, INT, 0x80);
    envelope_levels(1, 640 * 2 + 1);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 3);
}

TEST_F(SoundUnit, EnvelopeCanBeTurnedOnWhileTheChannelPlays) {
    load_square(0);
    start_tone(1, 1800);
    reg(1, EV0, 0x80);
    envelope_levels(1, 2000);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 8);
    reg(1, EV1, 0x01);
    envelope_levels(1, 640 * 2 + 1);
    EXPECT_EQ(machine.sound.channel[0].envelope_level, 6);
}

// Channel 5's working frequency after each sweep or modulation interval.
std::vector<int> frequencies_per_interval(int slots_per_interval, int intervals) {
    std::vector<int> f;
    for (int i = 0; i < intervals; i++) {
        run_for(SOUND_SAMPLE_CYCLES * slots_per_interval);
        f.push_back(machine.sound.channel[4].playing ? machine.sound.channel[4].frequency : -1);
    }
    return f;
}

TEST_F(SoundUnit, SweepMovesChannelFiveByItsFrequencyShifted) {
    struct Case {
        uint8_t swp;
        int start;
        int slots; // per interval: base (40 or 320 slots) x multiplier
    };
    for (Case c : {Case{0x1A, 1000, 40}, Case{0x32, 1600, 120}, Case{0x93, 1900, 320},
                   Case{0x29, 1200, 80}, Case{0x1C, 300, 40}}) {
        SCOPED_TRACE("SWP " + std::to_string(c.swp));
        sound_reset();
        load_square(4);
        start_tone(5, c.start, 0xFF, 4);
        reg(5, SWP, c.swp);
        reg(5, EV1, 0x40); // sweep on
        reg(5, INT, 0x80);
        std::vector<int> seen = frequencies_per_interval(c.slots, 12);
        int f = c.start;
        for (size_t i = 0; i < seen.size(); i++) {
            const int shifted = f >> (c.swp & 7);
            f = (c.swp & 8) ? f + shifted : f - shifted;
            if (f > 2040) {
                EXPECT_EQ(seen[i], -1) << "interval " << i << ": stops above 2040";
                break;
            }
            EXPECT_EQ(seen[i], f) << "interval " << i;
        }
        // The register keeps what the program wrote.
        EXPECT_EQ((machine.sound.channel[4].FQH & 7) << 8 | machine.sound.channel[4].FQL, c.start);
    }
}

TEST_F(SoundUnit, SweepChangesThePitchHeard) {
    load_square(4);
    start_tone(5, 2000, 0xFF, 4);
    reg(5, SWP, 0xF4); // 7.68 ms x 7, down, shift 4
    reg(5, EV1, 0x40);
    reg(5, INT, 0x80);
    Stereo a = run_for(153600 * 7, 480);
    Stereo b = run_for(153600 * 7, 480);
    const double before = crossing_rate(a.left, 2000);
    const double after = crossing_rate(b.left, 0);
    EXPECT_NEAR(before, 5e6 / (48 * 32.0), 5e6 / (48 * 32.0) * 0.005);
    const int swept = 2000 - (2000 >> 4); // 1875
    EXPECT_NEAR(after, 5e6 / ((2048 - swept) * 32.0), 5e6 / ((2048 - swept) * 32.0) * 0.005);
}

TEST_F(SoundUnit, ModulationAddsEachTableEntryToTheWrittenFrequency) {
    for (int repeat : {0, 1}) {
        SCOPED_TRACE(repeat ? "repeat" : "once");
        sound_reset();
        load_square(4);
        std::vector<int> table(32);
        for (int i = 0; i < 32; i++) {
            table[i] = (i * 37 % 256) - 128; // signed entries, some wrapping past 11 bits
            sound_write(SOUND_BASE + 0x280 + 4 * i, static_cast<uint8_t>(table[i]));
        }
        start_tone(5, 2000, 0xFF, 4);
        reg(5, SWP, 0x10); // 0.96 ms x 1
        reg(5, EV1, static_cast<uint8_t>(0x50 | (repeat ? 0x20 : 0)));
        reg(5, INT, 0x80);
        std::vector<int> seen = frequencies_per_interval(40, 70);
        for (size_t i = 0; i < seen.size(); i++) {
            const size_t entry = repeat ? i % 32 : std::min<size_t>(i, 31);
            EXPECT_EQ(seen[i], (2000 + table[entry]) & 0x7FF) << "interval " << i;
        }
    }
}

TEST_F(SoundUnit, ModulationTableTakesWritesOnlyWhileChannelFiveIsStopped) {
    load_square(0);
    start_tone(1, 1800); // another channel playing does not matter
    sound_write(SOUND_BASE + 0x280, 0x12);
    EXPECT_EQ(machine.sound.modulation[0], 0x12);
    start_tone(5, 1800);
    sound_write(SOUND_BASE + 0x280, 0x34);
    EXPECT_EQ(machine.sound.modulation[0], 0x12);
}

TEST_F(SoundUnit, NoiseFollowsTheShiftRegisterForEveryTap) {
    // F = 2036: one bit every 40 x 12 = 480 cycles, one per output slot.
    for (int tap = 0; tap < 8; tap++) {
        SCOPED_TRACE("tap " + std::to_string(tap));
        sound_reset();
        reg(6, LRV, 0xFF);
        set_frequency(6, 2036);
        reg(6, EV0, 0xF0);
        reg(6, EV1, static_cast<uint8_t>(tap << 4));
        reg(6, INT, 0x80);
        std::vector<int> expected = reference_noise(tap, 600);
        std::vector<int> seen;
        seen.push_back(machine.sound.noise_bit); // the first bit is out at once
        for (int i = 1; i < 600; i++) {
            sound_run(SOUND_SAMPLE_CYCLES);
            seen.push_back(machine.sound.noise_bit);
        }
        EXPECT_EQ(seen, expected);
    }
    // The hardware recording's start for tap 0: 8 high, 7 low, 1 high, 8 low, 3 high.
    std::vector<int> first = reference_noise(0, 27);
    std::vector<std::pair<int, int>> r = runs(first);
    EXPECT_EQ(r, (std::vector<std::pair<int, int>>{{1, 8}, {0, 7}, {1, 1}, {0, 8}, {1, 3}}));
}

TEST_F(SoundUnit, NoiseSequenceLengthsMatchTheTaps) {
    const int lengths[8] = {32767, 1953, 254, 217, 73, 63, 42, 28};
    for (int tap = 0; tap < 8; tap++) {
        sound_reset();
        set_frequency(6, 2036);
        reg(6, EV1, static_cast<uint8_t>(tap << 4));
        reg(6, INT, 0x80);
        // Past the start-up bits, the register returns to a state after exactly one cycle.
        sound_run(SOUND_SAMPLE_CYCLES * 100);
        const uint16_t mark = machine.sound.noise_register;
        int n = 0;
        do {
            sound_run(SOUND_SAMPLE_CYCLES);
            n++;
        } while (machine.sound.noise_register != mark && n < 40000);
        EXPECT_EQ(n, lengths[tap]) << "tap " << tap;
    }
}

TEST_F(SoundUnit, NoiseRegisterRestartsOnS6INTAndS6EV1) {
    set_frequency(6, 2036);
    reg(6, INT, 0x80);
    sound_run(SOUND_SAMPLE_CYCLES * 50);
    EXPECT_NE(machine.sound.noise_register, 0x7FFF);
    reg(6, EV1, 0x00);
    EXPECT_EQ(machine.sound.noise_register, 0x7FFF);
    sound_run(SOUND_SAMPLE_CYCLES * 50);
    reg(6, INT, 0x80);
    // Restarted and already one bit out.
    EXPECT_EQ(machine.sound.noise_register, 0x7FFE);
    // Another register leaves it alone.
    sound_run(SOUND_SAMPLE_CYCLES * 50);
    const uint16_t now = machine.sound.noise_register;
    reg(6, LRV, 0x11);
    set_frequency(6, 2000);
    EXPECT_EQ(machine.sound.noise_register, now);
}

TEST_F(SoundUnit, WaveTablesTakeWritesOnlyWhileEveryChannelIsStopped) {
    sound_write(SOUND_BASE + 0x80 * 2 + 4 * 5, 0x2A);
    EXPECT_EQ(machine.sound.wave[2][5], 0x2A);
    for (int channel = 1; channel <= 6; channel++) {
        SCOPED_TRACE("channel " + std::to_string(channel) + " playing");
        start_tone(channel, 1800);
        sound_write(SOUND_BASE + 0x80 * 2 + 4 * 5, 0x11);
        EXPECT_EQ(machine.sound.wave[2][5], 0x2A);
        reg(channel, INT, 0x00);
    }
    // An automatic stop counts as stopped; values are 6 bits.
    start_tone(1, 1800);
    reg(1, INT, 0xA0);
    sound_run(76800);
    sound_write(SOUND_BASE + 0x80 * 2 + 4 * 5, 0xFF);
    EXPECT_EQ(machine.sound.wave[2][5], 0x3F);
}

TEST_F(SoundUnit, WritingSxINTOrSxRAMRestartsTheSamplePosition) {
    load_square(0);
    start_tone(1, 1800);
    sound_run(SOUND_SAMPLE_CYCLES * 7 + 100);
    EXPECT_NE(machine.sound.channel[0].position, 0);
    reg(1, RAM, 0);
    EXPECT_EQ(machine.sound.channel[0].position, 0);
    sound_run(SOUND_SAMPLE_CYCLES * 7 + 100);
    EXPECT_NE(machine.sound.channel[0].position, 0);
    reg(1, INT, 0x80);
    EXPECT_EQ(machine.sound.channel[0].position, 0);
    // The frequency does not.
    sound_run(SOUND_SAMPLE_CYCLES * 7 + 100);
    set_frequency(1, 1500);
    EXPECT_NE(machine.sound.channel[0].position, 0);
}

TEST_F(SoundUnit, WaveTableAboveFourKeepsTheChannelFromStarting) {
    load_square(0);
    for (int table : {5, 6, 7}) {
        start_tone(1, 1800, 0xFF, table);
        EXPECT_FALSE(machine.sound.channel[0].playing) << table;
    }
    start_tone(1, 1800, 0xFF, 4);
    EXPECT_TRUE(machine.sound.channel[0].playing);
}

TEST_F(SoundUnit, SSTOPStopsEveryChannelAndChannelsStartAgainAfterIt) {
    load_square(0);
    for (int channel = 1; channel <= 6; channel++)
        start_tone(channel, 1800 + channel);
    sound_write(SOUND_BASE + 0x580, 0x00); // bit 0 clear: nothing happens
    for (const SoundChannel& c : machine.sound.channel)
        EXPECT_TRUE(c.playing);
    sound_write(SOUND_BASE + 0x580, 0x01);
    for (const SoundChannel& c : machine.sound.channel)
        EXPECT_FALSE(c.playing);
    Stereo quiet = run_for(CYCLES_PER_SECOND / 5);
    const size_t n = quiet.left.size();
    EXPECT_EQ(peak_to_peak(quiet.left, n / 2, n), 0);
    // A one-shot stop: the next start works without clearing it.
    reg(1, INT, 0x80);
    EXPECT_TRUE(machine.sound.channel[0].playing);
}

TEST_F(SoundUnit, UnalignedBytesReachNoRegister) {
    sound_write(SOUND_BASE + 1, 0x22);
    sound_write(SOUND_BASE + 0x402, 0x80);
    EXPECT_EQ(machine.sound.wave[0][0], 0);
    EXPECT_FALSE(machine.sound.channel[0].playing);
}

TEST_F(SoundUnit, OutputDoesNotDependOnHowTheCyclesAreBatched) {
    auto program = [] {
        sound_reset();
        load_square(0);
        for (int i = 0; i < 32; i++)
            sound_write(SOUND_BASE + 0x80 + 4 * i, static_cast<uint8_t>(i * 2));
        start_tone(1, 1500, 0xF3);
        start_tone(2, 1900, 0x5F, 1);
        reg(2, EV0, 0xA1);
        reg(2, EV1, 0x03);
        start_tone(6, 1000, 0x88);
        reg(6, EV1, 0x30);
    };
    program();
    Stereo whole = run_for(CYCLES_PER_SECOND / 2, 400000);
    program();
    Stereo pieces;
    int32_t left = CYCLES_PER_SECOND / 2;
    for (int32_t n = 1; left > 0; n = n * 7 % 1009 + 1) { // uneven batches, many below a slot
        const int32_t take = std::min(left, n);
        Stereo part = run_for(take, take);
        pieces.left.insert(pieces.left.end(), part.left.begin(), part.left.end());
        pieces.right.insert(pieces.right.end(), part.right.begin(), part.right.end());
        left -= take;
    }
    EXPECT_EQ(whole.left, pieces.left);
    EXPECT_EQ(whole.right, pieces.right);
}

TEST_F(SoundUnit, AfterTheLastStopTheOutputSettlesToExactSilence) {
    auto program = [] {
        sound_reset();
        load_square(0);
        start_tone(1, 1800);
        reg(1, INT, 0xA0 | 2); // stops after 11.52 ms
    };
    program();
    Stereo whole = run_for(CYCLES_PER_SECOND, 400000);
    ASSERT_EQ(whole.left.size(), size_t(CYCLES_PER_SECOND / SOUND_SAMPLE_CYCLES));
    // The centring filter's tail is gone within half a second; from then on, zeros.
    for (size_t i = whole.left.size() / 2; i < whole.left.size(); i++) {
        ASSERT_EQ(whole.left[i], 0) << i;
        ASSERT_EQ(whole.right[i], 0) << i;
    }
    // Silence takes a shorter way through the unit: the result is the same in any batches.
    program();
    Stereo pieces;
    for (int32_t left = CYCLES_PER_SECOND, n = 7; left > 0; n = n * 13 % 5003 + 1) {
        Stereo part = run_for(std::min(left, n), n);
        pieces.left.insert(pieces.left.end(), part.left.begin(), part.left.end());
        left -= std::min(left, n);
    }
    EXPECT_EQ(pieces.left, whole.left);
}

TEST_F(SoundUnit, AllChannelsAtFullLevelStayInRange) {
    for (int t = 0; t < 5; t++)
        load_square(t);
    for (int channel = 1; channel <= 6; channel++)
        start_tone(channel, 100 + 300 * channel, 0xFF, channel <= 5 ? channel - 1 : 0);
    Stereo out = run_for(CYCLES_PER_SECOND);
    // Never at the limits: the mix has room for all six at their loudest.
    for (int v : out.left) {
        ASSERT_LT(v, 32767);
        ASSERT_GT(v, -32767);
    }
    EXPECT_GT(peak_to_peak(out.left, 0, out.left.size()), 20000);
}

TEST_F(SoundUnit, SamplesNobodyTakesAreCountedNotWrittenPastTheBuffer) {
    start_tone(1, 1800);
    sound_run(SOUND_SAMPLE_CYCLES * (SOUND_BUFFER_FRAMES + 10));
    EXPECT_EQ(sound_output_queue.out_frames, SOUND_BUFFER_FRAMES);
    EXPECT_EQ(sound_output_queue.dropped_frames, 10);
}

} // namespace
