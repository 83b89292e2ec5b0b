// Sound in console mode, end to end: cartridges that program the sound unit, run by the real
// program in a window with -wav, and their recordings measured by Python's wave module and numpy.
// The machine under test has no sound device, so every run also shows that the run goes on and
// the recording is made without one.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/noise_reference.h"
#include "tests/support/window_program.h"
#include "tests/support/test_machine.h"
#include "tests/support/x11_helpers.h"
#include "tools/v810_asm.h"
#include "machine/machine.h"

using namespace testing_support;

namespace {

constexpr double RATE = 20e6 / 480; // the unit's own rate; the file says 41667
enum { INT, LRV, FQL, FQH, EV0, EV1, RAM, SWP };

double tone(int f) {
    return 5e6 / ((2048 - f) * 32.0);
}

// A mix weight as the unit computes it from a 4-bit volume and a 4-bit envelope.
int weight(int volume, int envelope) {
    const int w = (volume * envelope) >> 3;
    return w ? w + 1 : 0;
}

// A cartridge that writes the sound unit's registers in order, with waits between, and then
// jumps outside the cartridge, which ends the run through the normal shutdown at a known
// point of the emulated time.
struct SoundProgram {
    std::ostringstream text;
    int labels = 0;

    SoundProgram() {
        text << ".org 0xFFFFFFF0\n        jr start\n.org 0x07000000\n"
                "start:  li 0x01000000, r20\n        ldsr r0, psw\n";
    }
    SoundProgram& poke(uint32_t offset, int value) {
        text << "        li " << (value & 0xFF) << ", r11\n        st.b r11, " << offset
             << "[r20]\n";
        return *this;
    }
    SoundProgram& reg(int channel, int r, int value) {
        return poke(0x400 + 0x40 * (channel - 1) + 4 * r, value);
    }
    SoundProgram& frequency(int channel, int f) {
        return reg(channel, FQL, f).reg(channel, FQH, f >> 8);
    }
    SoundProgram& table(int t, const std::vector<int>& samples) {
        for (int i = 0; i < 32; i++)
            poke(0x80 * t + 4 * i, samples[i]);
        return *this;
    }
    SoundProgram& modulation(const std::vector<int>& entries) {
        for (int i = 0; i < 32; i++)
            poke(0x280 + 4 * i, entries[i]);
        return *this;
    }
    SoundProgram& stop_all() { return poke(0x580, 1); }
    // At least 2 cycles an iteration: 100,000 iterations last 10 ms or more.
    SoundProgram& wait(int iterations) {
        const int n = labels++;
        text << "        li " << iterations << ", r12\nw" << n << ":     add -1, r12\n        bne w"
             << n << "\n";
        return *this;
    }
    // A channel at full volume and envelope, held, from table t, started with SxINT = start.
    SoundProgram& play(int channel, int f, int start, int lrv = 0xFF, int t = 0) {
        reg(channel, LRV, lrv).frequency(channel, f).reg(channel, EV0, 0xF0).reg(channel, EV1, 0);
        if (channel <= 5) reg(channel, RAM, t);
        return reg(channel, INT, start);
    }
    std::string source() const { return text.str() + "        mov 0, r13\n        jmp [r13]\n"; }
};

std::vector<int> sine_table() {
    std::vector<int> t;
    for (int i = 0; i < 32; i++)
        t.push_back(static_cast<int>(std::lround(31.5 + 31.5 * std::sin(2 * M_PI * i / 32))));
    return t;
}

std::vector<int> square_table() {
    std::vector<int> t;
    for (int i = 0; i < 32; i++)
        t.push_back(i < 16 ? 63 : 0);
    return t;
}

// The swing of a full-volume channel at weight w: samples 0-63 at 3 per step, a little more
// where the centring filter lets the wave sag.
double swing_of(int w) {
    return 63 * 3 * w;
}

class SoundRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: the window tests need X";
    }

    // Runs the program to its jump outside the cartridge; the recording must be complete.
    void record(const SoundProgram& program, std::vector<std::string> options = {}) {
        v810::Assembled cart = v810::assemble(program.source());
        ASSERT_TRUE(cart.ok()) << cart.error;
        write_file(dir.file("sound.vb"), cart.image);
        options.insert(options.begin(), {"-console", "-wav", "out.wav"});
        ProgramRun run;
        start(run, dir, "sound.vb", options);
        // The jump outside the cartridge is the end the program chose.
        ASSERT_EQ(wait_exit(run, 60), 1) << output_of(run);
        output = output_of(run);
        ASSERT_TRUE(file_exists(dir.file("out.wav"))) << output;
    }

    // What the analysis prints for the recording.
    std::string analyse_text(const std::string& command, const std::vector<long>& args = {}) {
        std::string line = python() + " " + HALCOT_SOURCE_DIR + "/tests/wav_analysis.py " +
                           command + " " + dir.file("out.wav");
        for (long a : args)
            line += " " + std::to_string(a);
        std::string out;
        EXPECT_EQ(run_command(line + " 2>&1", &out), 0) << out;
        return out;
    }
    std::vector<double> analyse(const std::string& command, const std::vector<long>& args = {}) {
        std::istringstream in(analyse_text(command, args));
        std::vector<double> values;
        double v;
        while (in >> v)
            values.push_back(v);
        return values;
    }

    struct Segment {
        long start, end;
        long length() const { return end - start; }
    };
    std::vector<Segment> segments() {
        std::vector<double> v = analyse("segments");
        std::vector<Segment> s;
        for (size_t i = 0; i + 1 < v.size(); i += 2)
            s.push_back({static_cast<long>(v[i]), static_cast<long>(v[i + 1])});
        return s;
    }

    TempDir dir;
    std::string output;
};

TEST_F(SoundRecording, EachWaveChannelPlaysItsFrequency) {
    SoundProgram p;
    const int f[5] = {1900, 1940, 1968, 1990, 2008};
    for (int t = 0; t < 5; t++)
        p.table(t, sine_table());
    for (int ch = 1; ch <= 5; ch++)
        p.play(ch, f[ch - 1], 0xA0 | 31, 0xFF, ch - 1).wait(1500000); // 122.88 ms each
    record(p);
    std::vector<double> format = analyse("format");
    ASSERT_EQ(format.size(), 4u);
    EXPECT_EQ(format[0], 2);
    EXPECT_EQ(format[1], 2);
    EXPECT_EQ(format[2], 41667);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), 5u);
    for (int ch = 1; ch <= 5; ch++) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const Segment& seg = s[ch - 1];
        EXPECT_NEAR(seg.length(), 32 * 160, 2);
        for (int side : {0, 1}) {
            std::vector<double> peak = analyse("peak", {seg.start, seg.end, side});
            ASSERT_EQ(peak.size(), 1u);
            // The file's rate stands for the unit's 41,666.7 Hz.
            const double heard = peak[0] * RATE / 41667;
            EXPECT_NEAR(heard, tone(f[ch - 1]), tone(f[ch - 1]) * 0.005);
        }
    }
}

TEST_F(SoundRecording, LeftAndRightVolumesWeighTheSides) {
    struct Volumes {
        int left, right;
    };
    const Volumes cases[] = {{15, 5}, {3, 12}, {0, 15}, {15, 0}, {8, 8}};
    SoundProgram p;
    p.table(0, sine_table());
    for (Volumes v : cases)
        p.play(1, 1968, 0xA0 | 31, v.left << 4 | v.right).wait(1500000);
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), std::size(cases));
    for (size_t i = 0; i < s.size(); i++) {
        SCOPED_TRACE(std::to_string(cases[i].left) + "/" + std::to_string(cases[i].right));
        // Late in the note, where the centring filter has settled.
        std::vector<double> sw = analyse("swing", {s[i].end - 1500, s[i].end - 10});
        ASSERT_EQ(sw.size(), 2u);
        const double left = swing_of(weight(cases[i].left, 15));
        const double right = swing_of(weight(cases[i].right, 15));
        EXPECT_NEAR(sw[0], left, left * 0.05 + 20);
        EXPECT_NEAR(sw[1], right, right * 0.05 + 20);
        if (left > 0 && right > 0) {
            EXPECT_NEAR(sw[0] / sw[1], left / right, left / right * 0.02);
        }
    }
}

TEST_F(SoundRecording, IntervalStopsTheChannelAfterNPlusOneUnits) {
    const int lengths[] = {0, 4, 15};
    SoundProgram p;
    p.table(0, sine_table());
    for (int n : lengths)
        p.play(1, 1968, 0xA0 | n).wait(1000000);
    p.play(6, 2000, 0xA0 | 7).wait(1000000); // the noise channel too, 4 samples a bit
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), std::size(lengths) + 1);
    for (size_t i = 0; i < std::size(lengths); i++) // 3.84 ms is 160 samples
        EXPECT_NEAR(s[i].length(), (lengths[i] + 1) * 160, 2) << "n " << lengths[i];
    // The noise may end on a run of low bits, 14 at most.
    EXPECT_NEAR(s[3].length(), 8 * 160 - 28, 30);
}

TEST_F(SoundRecording, EnvelopeStepsDownAndUpEveryNPlusOneUnits) {
    SoundProgram p;
    p.table(0, sine_table());
    // Down from 15, each level 2 x 15.36 ms; then up from 1, each level 15.36 ms.
    p.play(1, 1968, 0x80).reg(1, EV0, 0xF1).reg(1, EV1, 0x01).reg(1, INT, 0x80).wait(4000000);
    p.stop_all().wait(500000);
    p.play(1, 1968, 0x80).reg(1, EV0, 0x18).reg(1, EV1, 0x01).reg(1, INT, 0x80).wait(1500000);
    p.stop_all();
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), 2u);
    struct Run {
        int first, direction, count, step; // levels and samples per level
    };
    const Run runs[2] = {{15, -1, 15, 1280}, {1, +1, 15, 640}};
    for (int r = 0; r < 2; r++) {
        SCOPED_TRACE(r == 0 ? "down" : "up");
        const Run& run = runs[r];
        // 64-sample windows, each of several periods; those well inside a level's time must
        // all show its swing.
        const int per_level = run.step / 64;
        std::vector<double> levels = analyse("levels", {s[r].start, 64, run.count * per_level});
        ASSERT_EQ(levels.size(), size_t(run.count * per_level));
        for (int k = 0; k < run.count; k++) {
            const double expected = swing_of(weight(15, run.first + run.direction * k));
            for (int w = 1; w < per_level - 1; w++)
                EXPECT_NEAR(levels[k * per_level + w], expected * 1.01, expected * 0.04 + 20)
                    << "level " << k << " window " << w;
        }
    }
    // Down ends at 0: the sound ends after the 15 audible levels.
    EXPECT_NEAR(s[0].length(), 15 * 1280, 20);
}

TEST_F(SoundRecording, ChannelFiveSweepsDownAndUpAndModulates) {
    SoundProgram p;
    p.table(4, sine_table());
    // Sweep down: 7.68 ms x 4 (1280 samples), shift 5.
    p.play(5, 2000, 0x80, 0xFF, 4).reg(5, SWP, 0xC5).reg(5, EV1, 0x40).reg(5, INT, 0x80);
    p.wait(2000000).stop_all().wait(300000);
    // Sweep up from 1500, shift 4, until it passes 2040 and the channel stops.
    p.play(5, 1500, 0x80, 0xFF, 4).reg(5, SWP, 0xCC).reg(5, EV1, 0x40).reg(5, INT, 0x80);
    p.wait(1500000).stop_all().wait(300000);
    // Modulation once through the table, 7.68 ms x 2 (640 samples) an entry.
    std::vector<int> table;
    for (int i = 0; i < 32; i++)
        table.push_back((i * 23) % 97 - 48);
    p.modulation(table);
    p.play(5, 1900, 0x80, 0xFF, 4).reg(5, SWP, 0xA0).reg(5, EV1, 0x50).reg(5, INT, 0x80);
    p.wait(3000000).stop_all();
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), 3u);

    struct Sweep {
        int f, up, shift, steps;
    };
    const Sweep sweeps[2] = {{2000, 0, 5, 6}, {1500, 1, 4, 5}};
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k == 0 ? "sweep down" : "sweep up");
        const Sweep& sw = sweeps[k];
        std::vector<double> heard = analyse("frequencies", {s[k].start, 1280, sw.steps});
        ASSERT_EQ(heard.size(), size_t(sw.steps));
        int f = sw.f;
        for (int i = 0; i < sw.steps; i++) {
            EXPECT_NEAR(heard[i] * RATE / 41667, tone(f), tone(f) * 0.01) << "interval " << i;
            f += (sw.up ? 1 : -1) * (f >> sw.shift);
        }
    }
    // Up: 1500, 1593, 1692, 1797, 1909, 2028, then 2154 is past 2040: stopped after 6 steps.
    EXPECT_NEAR(s[1].length(), 6 * 1280, 20);

    std::vector<double> heard = analyse("frequencies", {s[2].start, 640, 36});
    ASSERT_EQ(heard.size(), 36u);
    for (int i = 0; i < 36; i++) {
        // Before the first interval the written frequency; then each entry added to it; once
        // the table is through, its last entry stays.
        const int f = i == 0 ? 1900 : 1900 + table[std::min(i - 1, 31)];
        EXPECT_NEAR(heard[i] * RATE / 41667, tone(f), tone(f) * 0.01) << "interval " << i;
    }
}

TEST_F(SoundRecording, NoiseFollowsTheShiftRegisterForSeveralTaps) {
    const int taps[] = {0, 3, 6, 7};
    SoundProgram p;
    p.wait(100000); // so that the first edge is inside the recording
    // F = 1928: a bit every 40 x 120 cycles, exactly 10 samples.
    for (int tap : taps) {
        p.reg(6, LRV, 0xFF).frequency(6, 1928).reg(6, EV0, 0xF0).reg(6, EV1, tap << 4);
        p.reg(6, INT, 0xA0 | 31).wait(1500000);
    }
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), std::size(taps));
    for (size_t k = 0; k < std::size(taps); k++) {
        SCOPED_TRACE("tap " + std::to_string(taps[k]));
        // A bit's edge moves the output by its whole height; the centring filter's drift
        // between two samples is far below half of it. Each edge as sign:sample.
        const std::string text =
            analyse_text("edges", {s[k].start - 2, s[k].end + 2, long(swing_of(29) / 2)});
        std::istringstream in(text);
        std::vector<std::pair<int, long>> jumps;
        std::string item;
        while (in >> item) {
            const size_t colon = item.find(':');
            jumps.push_back({std::stoi(item.substr(0, colon)), std::stol(item.substr(colon + 1))});
        }
        ASSERT_GT(jumps.size(), 50u);
        ASSERT_EQ(jumps[0].first, 1) << "the first bit is high: " << text.substr(0, 300);
        // Each run between two edges is a number of 10-sample bits of one value; the last
        // edge may be the automatic stop, which can fall anywhere in a bit.
        std::vector<int> bits;
        for (size_t i = 0; i + 2 < jumps.size(); i++) {
            const long run = std::lround((jumps[i + 1].second - jumps[i].second) / 10.0);
            ASSERT_GT(run, 0);
            bits.insert(bits.end(), run, jumps[i].first > 0 ? 1 : 0);
        }
        std::vector<int> expected = reference_noise(taps[k], static_cast<int>(bits.size()));
        EXPECT_EQ(bits, expected);
        // The interval ends it after 32 x 3.84 ms: about 512 bits.
        EXPECT_GT(bits.size(), 480u);
    }
}

TEST_F(SoundRecording, SSTOPSilencesEveryChannelAndTheyStartAgain) {
    SoundProgram p;
    for (int t = 0; t < 5; t++)
        p.table(t, sine_table());
    for (int ch = 1; ch <= 6; ch++)
        p.play(ch, 1700 + 40 * ch, 0x80, 0x88, ch <= 5 ? ch - 1 : 0);
    p.wait(500000).stop_all().wait(500000);
    p.play(2, 1968, 0x80, 0xFF, 1).wait(500000).stop_all();
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), 2u);
    // The gap between them is silence on both sides: nothing but the centring filter settling.
    std::vector<double> gap = analyse("motion", {s[0].end + 1, s[1].start - 1});
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_LE(gap[0], 20);
    EXPECT_GT(s[1].start - s[0].end, 1000);
    std::vector<double> peak = analyse("peak", {s[1].start, s[1].end});
    ASSERT_EQ(peak.size(), 1u);
    EXPECT_NEAR(peak[0] * RATE / 41667, tone(1968), tone(1968) * 0.005);
}

TEST_F(SoundRecording, WaveTablesIgnoreWritesWhileAChannelPlays) {
    SoundProgram p;
    p.table(0, sine_table());
    p.play(1, 1968, 0x80);
    p.table(0, square_table()).wait(800000); // ignored: channel 1 plays
    p.stop_all().table(0, square_table());   // taken: every channel stopped
    p.wait(200000).play(1, 1968, 0x80).wait(800000).stop_all();
    record(p);
    std::vector<Segment> s = segments();
    ASSERT_EQ(s.size(), 2u);
    std::vector<double> sine = analyse("harmonic", {s[0].start + 500, s[0].end});
    std::vector<double> square = analyse("harmonic", {s[1].start + 500, s[1].end});
    ASSERT_EQ(sine.size(), 2u);
    ASSERT_EQ(square.size(), 2u);
    EXPECT_LT(sine[1], 0.05) << "the table changed while the channel played";
    EXPECT_GT(square[1], 0.25) << "the table did not change with every channel stopped";
}

TEST_F(SoundRecording, WithoutASoundDeviceOneLogLineAndWithNosoundNone) {
    SoundProgram p;
    p.table(0, sine_table()).play(1, 1968, 0xA0 | 3).wait(300000);
    for (bool nosound : {false, true}) {
        SCOPED_TRACE(nosound ? "-nosound" : "no device");
        record(p, nosound ? std::vector<std::string>{"-nosound"} : std::vector<std::string>{});
        std::vector<uint8_t> log_bytes = read_file(dir.file("v810_err.txt"));
        std::string log(log_bytes.begin(), log_bytes.end());
        size_t count = 0;
        for (size_t at = log.find("\nNo sound"); at != std::string::npos;
             at = log.find("\nNo sound", at + 1))
            count++;
        EXPECT_EQ(count, nosound ? 0u : 1u) << log;
        // Nothing of ALSA's on the terminal.
        EXPECT_EQ(output.find("ALSA"), std::string::npos) << output;
        std::vector<Segment> s = segments();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].length(), 4 * 160, 2);
    }
}

// A cartridge that plays a tone until the run is ended from outside.
SoundProgram endless_tone() {
    SoundProgram p;
    p.table(0, sine_table()).play(1, 1968, 0x80);
    p.text << "forever: br forever\n";
    return p;
}

// The header agrees with the file: both sizes, and a whole number of frames.
void expect_complete_header(const std::vector<uint8_t>& wav) {
    ASSERT_GE(wav.size(), 44u);
    auto u32 = [&](size_t at) {
        return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24;
    };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(40), wav.size() - 44);
    EXPECT_EQ((wav.size() - 44) % 4, 0u);
}

TEST_F(SoundRecording, EveryWayOfEndingTheRunCompletesTheRecording) {
    v810::Assembled cart = v810::assemble(endless_tone().source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    for (const char* how : {"SIGTERM", "SIGINT", "Escape", "close"}) {
        SCOPED_TRACE(how);
        TempDir run_dir;
        write_file(run_dir.file("sound.vb"), cart.image);
        ProgramRun run;
        start(run, run_dir, "sound.vb", {"-console", "-wav", "take.wav"});
        ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
        usleep(500000);
        // Not there while the run goes on: the file is complete or absent.
        EXPECT_FALSE(file_exists(run_dir.file("take.wav")));
        const std::string h = how;
        if (h == "SIGTERM") kill(run.pid, SIGTERM);
        if (h == "SIGINT") kill(run.pid, SIGINT);
        if (h == "Escape") press("Escape");
        if (h == "close") {
            ASSERT_EQ(send_close_request(std::stoul(run.window)), 1);
        }
        EXPECT_EQ(wait_exit(run), 0) << output_of(run);
        std::vector<uint8_t> wav = read_file(run_dir.file("take.wav"));
        expect_complete_header(wav);
        // At least the half second waited, at the unit's rate.
        EXPECT_GT(wav.size(), 44u + 4u * 41667 / 2);
        std::string listing;
        run_command("ls -A " + run_dir.path, &listing);
        EXPECT_EQ(listing.find(".wav."), std::string::npos) << listing;
    }
}

TEST_F(SoundRecording, AKilledRunLeavesNoRecordingUnderItsName) {
    v810::Assembled cart = v810::assemble(endless_tone().source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("sound.vb"), cart.image);
    write_file(dir.file("take.wav"), {'o', 'l', 'd'});
    ProgramRun run;
    start(run, dir, "sound.vb", {"-console", "-wav", "take.wav"});
    ASSERT_TRUE(find_window(run, "^halcot - ")) << output_of(run);
    usleep(300000);
    kill(run.pid, SIGKILL);
    wait_exit(run);
    EXPECT_EQ(read_file(dir.file("take.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST_F(SoundRecording, AnUnwritableNameIsRefusedAtStart) {
    v810::Assembled cart = v810::assemble(endless_tone().source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("sound.vb"), cart.image);
    ProgramRun run;
    start(run, dir, "sound.vb", {"-console", "-wav", "no/such/folder.wav"});
    EXPECT_EQ(wait_exit(run), 1);
    EXPECT_NE(output_of(run).find("\nCannot record to no/such/folder.wav"), std::string::npos)
        << output_of(run);
}

TEST_F(SoundRecording, TheDefaultModeRecordsNothingAndSaysSo) {
    SoundProgram p;
    p.table(0, sine_table()).play(1, 1968, 0x80).wait(100000);
    v810::Assembled cart = v810::assemble(p.source());
    ASSERT_TRUE(cart.ok()) << cart.error;
    write_file(dir.file("sound.vb"), cart.image);
    ProgramRun run;
    start(run, dir, "sound.vb", {"-wav", "out.wav"});
    EXPECT_EQ(wait_exit(run), 1); // the jump outside the cartridge
    EXPECT_NE(output_of(run).find("\n-wav records only in console mode (-console)"),
              std::string::npos)
        << output_of(run);
    EXPECT_FALSE(file_exists(dir.file("out.wav")));
}

} // namespace
