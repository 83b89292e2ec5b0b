// The -wav recording. The header's two sizes are known only at the end, so the file is written
// under a temporary name and renamed over the final one when complete: a run that is killed
// leaves no half-written recording under the user's name, and an older recording survives a
// failure.
#include "frame/wav_recorder.h"

#include <cstring>
#include <unistd.h>

#include "bus/sound_unit.h"
#include "frame/log.h"
#include "frame/safe_file.h"

namespace {

constexpr uint32_t HEADER_BYTES = 44;
constexpr uint32_t FRAME_BYTES = 4; // two 16-bit samples
// The RIFF size field counts everything after its own 8 bytes in 32 bits.
constexpr uint32_t MAX_DATA_BYTES = (0xFFFFFFFFu - (HEADER_BYTES - 8)) / FRAME_BYTES * FRAME_BYTES;

struct WavRecording {
    AtomicFile file;
    uint32_t data_bytes;
    int failed;
    int full;
    int open; // from a successful start to the finish
};

WavRecording rec;

// A write failed, most likely for a full disk: the temporary file goes at once, so the space it
// held is there for the save.
void give_up() {
    rec.failed = 1;
    atomic_write_abandon(rec.file);
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

void make_header(uint8_t* h, uint32_t data_bytes) {
    memcpy(h, "RIFF", 4);
    put32(h + 4, HEADER_BYTES - 8 + data_bytes);
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16); // the format block's size
    put16(h + 20, 1);  // PCM
    put16(h + 22, 2);  // stereo
    put32(h + 24, SOUND_RATE);
    put32(h + 28, SOUND_RATE * FRAME_BYTES);
    put16(h + 32, FRAME_BYTES);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

} // namespace

int wav_recording_start(const char* path) {
    wav_recording_finish();
    rec = WavRecording{};
    // Known at once rather than after a long run: a folder of that name, or a file the user made
    // read-only, is not replaced.
    if (!atomic_write_open(rec.file, path, 0)) return 0;
    rec.open = 1;
    uint8_t header[HEADER_BYTES];
    make_header(header, 0); // sizes of 0 until the end
    if (!atomic_write_bytes(rec.file, header, sizeof header)) give_up();
    return 1;
}

void wav_recording_append(const int16_t* frames, int count) {
    if (rec.file.fd < 0 || rec.failed || rec.full || count <= 0) return;
    uint32_t bytes = static_cast<uint32_t>(count) * FRAME_BYTES;
    if (bytes > MAX_DATA_BYTES - rec.data_bytes) {
        // A WAV file cannot say more: the recording ends here, complete.
        bytes = MAX_DATA_BYTES - rec.data_bytes;
        rec.full = 1;
        debug_log(LOG_START, log_stream, "\nThe recording is full (4 GB); it ends here");
    }
    uint8_t chunk[4096];
    uint32_t done = 0;
    while (done < bytes) {
        uint32_t n = 0;
        for (; n < sizeof chunk && done + n < bytes; n += 2)
            put16(chunk + n, static_cast<uint16_t>(frames[(done + n) / 2]));
        if (!atomic_write_bytes(rec.file, chunk, n)) {
            give_up();
            return;
        }
        done += n;
    }
    rec.data_bytes += bytes;
}

int wav_recording_finish() {
    if (!rec.open) return 1;
    rec.open = 0;
    if (rec.failed) return 0;
    uint8_t header[HEADER_BYTES];
    make_header(header, rec.data_bytes);
    // The sizes go into the header in place; the temporary file then takes the name.
    if (pwrite(rec.file.fd, header, sizeof header, 0) != sizeof header) {
        atomic_write_abandon(rec.file);
        return 0;
    }
    return atomic_write_commit(rec.file) == 1 ? 1 : 0;
}

void wav_recording_abandon() {
    atomic_write_abandon(rec.file);
    // Nothing is left to finish: the run that never got going says so itself.
    rec.open = 0;
}

bool wav_recording_active() {
    return rec.open == 1;
}
