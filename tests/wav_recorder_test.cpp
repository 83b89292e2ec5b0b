// The recording file: read back by Python's wave module, and never half-written under its name.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bus/sound_unit.h"
#include "frame/safe_file.h"
#include "frame/wav_recorder.h"
#include "tests/support/window_program.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

using namespace testing_support;

namespace {

// Channels, sample width, rate, frame count, then every sample.
const char wav_reader[] = R"(import sys, wave, struct
w = wave.open(sys.argv[1], 'rb')
n = w.getnframes()
print(w.getnchannels(), w.getsampwidth(), w.getframerate(), n, w.getcomptype())
data = w.readframes(n)
print(*struct.unpack('<%dh' % (len(data) // 2), data))
)";

// ok stays false unless the reader script succeeded, so callers must assert it before trusting the
// other fields. The samples are interleaved, left then right.
struct WavContents {
    int channels = 0, width = 0, rate = 0, frames = 0;
    std::string compression;
    std::vector<int> samples;
    bool ok = false;
};

WavContents read_wav(const TempDir& dir, const std::string& path) {
    WavContents w;
    const std::string script = dir.file("read_wav.py");
    // The size of the array counts the literal's closing NUL, which must not end up in the Python
    // script.
    write_file(script, std::vector<uint8_t>(wav_reader, wav_reader + sizeof wav_reader - 1));
    std::string out;
    // Error output is merged into the captured text, so a Python traceback appears in the failure
    // message.
    if (run_command(python() + " " + script + " " + path + " 2>&1", &out) != 0) {
        ADD_FAILURE() << "WAV reader failed: " << out;
        return w;
    }
    std::istringstream in(out);
    in >> w.channels >> w.width >> w.rate >> w.frames >> w.compression;
    int v;
    // An empty recording leaves the second line blank, so the loop ends at once and samples stays
    // empty.
    while (in >> v)
        w.samples.push_back(v);
    w.ok = true;
    return w;
}

// Gives two values per frame, left rising from -32768 by 37 and right falling from 32767 by 11, so
// swapped or shifted channels would show. At 1771 frames the last left value is 1770 * 37 - 32768
// = 32722, still within 16 bits; much longer ramps would wrap.
std::vector<int16_t> ramp(int frames) {
    std::vector<int16_t> s;
    for (int i = 0; i < frames; i++) {
        s.push_back(static_cast<int16_t>(i * 37 - 32768));
        s.push_back(static_cast<int16_t>(32767 - i * 11));
    }
    return s;
}

TEST(WavRecorder, WritesStandardStereoPcmAtTheUnitsRate) {
    TempDir dir;
    const std::string path = dir.file("out.wav");
    ASSERT_EQ(wav_recording_start(path.c_str()), 1);
    EXPECT_TRUE(wav_recording_active());
    std::vector<int16_t> samples = ramp(1771);
    // In pieces, as the frames hand them over.
    wav_recording_append(samples.data(), 1000);
    // Lengths count frames, but the pointer moves by single samples: the first 1000 frames used
    // 2000 values, and 771 more make 1771.
    wav_recording_append(samples.data() + 2000, 771);
    // Nothing under the final name until the recording is finished.
    EXPECT_FALSE(file_exists(path));
    ASSERT_EQ(wav_recording_finish(), 1);
    EXPECT_FALSE(wav_recording_active());

    WavContents w = read_wav(dir, path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.width, 2);
    EXPECT_EQ(w.rate, SOUND_RATE);
    EXPECT_EQ(w.compression, "NONE");
    EXPECT_EQ(w.frames, 1771);
    EXPECT_EQ(w.samples, std::vector<int>(samples.begin(), samples.end()));
    // Only the recording is left in the folder: no temporary file.
    std::string listing;
    // The script in the listing was put there by read_wav, not by the recorder.
    run_command("ls -A " + dir.path, &listing);
    EXPECT_EQ(listing, "out.wav\nread_wav.py\n");
    // A new file gets the usual mode, not a temporary file's private one.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so the old mask is put back at once. With a mask of
    // 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(WavRecorder, AnEmptyRecordingIsStillAValidFile) {
    TempDir dir;
    const std::string path = dir.file("empty.wav");
    ASSERT_EQ(wav_recording_start(path.c_str()), 1);
    ASSERT_EQ(wav_recording_finish(), 1);
    WavContents w = read_wav(dir, path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.frames, 0);
    // 44 bytes are the header alone, with no sample data after it.
    EXPECT_EQ(read_file(path).size(), 44u);
    // Finishing again, or with nothing going on, changes nothing.
    EXPECT_EQ(wav_recording_finish(), 1);
}

TEST(WavRecorder, ReplacesAnOlderRecordingOnlyWhenComplete) {
    TempDir dir;
    const std::string path = dir.file("take.wav");
    write_file(path, {'o', 'l', 'd'});
    ASSERT_EQ(wav_recording_start(path.c_str()), 1);
    std::vector<int16_t> samples = ramp(10);
    wav_recording_append(samples.data(), 10);
    // The old bytes must survive both the start and the append; only the finish may replace them.
    EXPECT_EQ(read_file(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    ASSERT_EQ(wav_recording_finish(), 1);
    // Ten frames of two 16-bit channels take 40 bytes after the 44-byte header.
    EXPECT_EQ(read_file(path).size(), 44u + 40u);
}

TEST(WavRecorder, RefusesNamesItCannotOrMustNotWrite) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("folder.wav").c_str(), 0755), 0);
    write_file(dir.file("kept.wav"), {'k'});
    // On POSIX, renaming over a file needs write permission on the folder, not on the file, so a
    // read-only target has to be refused explicitly.
    chmod(dir.file("kept.wav").c_str(), 0444);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"a folder", dir.file("folder.wav")},
        {"a read-only file", dir.file("kept.wav")},
        {"a missing folder", dir.file("no/such/place.wav")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wav_recording_start(c.path.c_str()), 0);
        EXPECT_FALSE(wav_recording_active());
    }
    EXPECT_EQ(read_file(dir.file("kept.wav")), (std::vector<uint8_t>{'k'}));
    std::string listing;
    run_command("ls -A " + dir.path, &listing);
    // Refused starts must leave nothing behind, so just the two entries made above may be listed.
    EXPECT_EQ(listing, "folder.wav\nkept.wav\n");
}

TEST(WavRecorder, AFailedFinishRemovesTheTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("take.wav");
    ASSERT_EQ(wav_recording_start(path.c_str()), 1);
    std::vector<int16_t> samples = ramp(100);
    wav_recording_append(samples.data(), 100);
    // Something else took the name meanwhile: a folder, which no file may replace.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    // With a file inside, the folder cannot be removed as an empty one to free the name.
    write_file(dir.file("take.wav/inside"), {'x'});
    EXPECT_EQ(wav_recording_finish(), 0);
    // A failed finish still ends the recording; otherwise its state would carry over into later
    // tests.
    EXPECT_FALSE(wav_recording_active());
    std::string listing;
    run_command("ls -A " + dir.path, &listing);
    EXPECT_EQ(listing, "take.wav\n") << "the temporary file stayed behind";
}

// A small file system that the recording fills: the moment a write fails, the recording is given
// up and its space is free again, so the save that follows finds room.
TEST(WavRecorder, ARecordingThatFillsTheDiskIsGivenUpAtOnce) {
    TempDir dir;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    const SmallDisk small(disk, 64);
    if (!small.mounted) GTEST_SKIP() << "cannot mount a small file system here";
    const std::string path = disk + "/take.wav";
    ASSERT_EQ(wav_recording_start(path.c_str()), 1);
    std::vector<int16_t> samples = ramp(2000);
    int rounds = 0;
    std::string listing;
    for (; rounds < 100; rounds++) {
        wav_recording_append(samples.data(), 1000);
        run_command("ls -A " + disk, &listing);
        if (listing.empty()) break;
    }
    EXPECT_LT(rounds, 100) << "the recording never filled the disk: " << listing;
    EXPECT_TRUE(wav_recording_active());
    // The room is there again: a whole save fits.
    const std::vector<uint8_t> save(8192, 0x5A);
    EXPECT_EQ(atomic_write_file((disk + "/game.ram").c_str(), save.data(), save.size(), 0), 1);
    EXPECT_EQ(wav_recording_finish(), 0);
    EXPECT_FALSE(wav_recording_active());
    EXPECT_EQ(wav_recording_finish(), 1);
    run_command("ls -A " + disk, &listing);
    EXPECT_EQ(listing, "game.ram\n");
    EXPECT_EQ(read_file(disk + "/game.ram"), save);
}

} // namespace
