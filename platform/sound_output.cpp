// Sound out of the emulation: the recording, and the library's audio stream.
//
// The stream is a looped buffer of two halves; when the device's position crosses into one half,
// the other half's blocks may be refilled. The frames arrive in bursts of about 833 samples, so
// a short queue sits between them: a block is handed over only when the queue holds all of it,
// and the queue is read slightly faster or slower to keep its length near the target.
#include "platform/sound_output.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "machine/console_clock.h"

#include "bus/sound_unit.h"
#include "machine/host.h"
#include "frame/log.h"
#include "frame/options.h"
#include "frame/wav_recorder.h"
#include "machine/machine.h"

#include <allegro.h>

namespace {

// A block is longer than a frame, so one refill per frame keeps the device fed.
constexpr int STREAM_BLOCK_FRAMES = PLAYBACK_BLOCK_FRAMES;

// The rate correction: at most 0.5 % (a twelfth of a semitone), reached when the queue is half
// a block away from its target.
constexpr double MAX_RATE_CORRECTION = 0.005;
// Muting and running dry fade over this many samples instead of stopping dead.
constexpr int FADE_FRAMES = 256;

struct PlaybackQueue {
    int16_t frames[PLAYBACK_QUEUE_FRAMES * 2];
    int head; // oldest frame
    int length;
    double position;      // between the oldest frame and the next, 0-1
    double average_after; // the queue's length after each refill, smoothed
    int16_t last[2];      // the last value handed out, held while fading
    int gain;             // 0-FADE_FRAMES
    int device_waited;    // the device was left waiting for a block at the last frame
};

PlaybackQueue queue;

AUDIOSTREAM* stream = nullptr;
int sound_installed = 0;

const int16_t* queued(int i) {
    return &queue.frames[2 * ((queue.head + i) % PLAYBACK_QUEUE_FRAMES)];
}

void drop_oldest(int count) {
    queue.head = (queue.head + count) % PLAYBACK_QUEUE_FRAMES;
    queue.length -= count;
}

double read_step() {
    double correction = (queue.average_after - PLAYBACK_TARGET_FRAMES) / (STREAM_BLOCK_FRAMES / 2) *
                        MAX_RATE_CORRECTION;
    if (correction > MAX_RATE_CORRECTION) correction = MAX_RATE_CORRECTION;
    if (correction < -MAX_RATE_CORRECTION) correction = -MAX_RATE_CORRECTION;
    return 1.0 + correction;
}

// ALSA's library prints its complaints about a missing card on standard error; the one log
// line says what matters.
int install_sound_quietly() {
    fflush(stderr);
    const int saved = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null_fd >= 0) dup2(null_fd, 2);
    const int result = install_sound(DIGI_AUTODETECT, MIDI_NONE, nullptr);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (null_fd >= 0) close(null_fd);
    return result;
}

// ALSA keeps the configuration it parsed for the rest of the process, even after its card was
// not found; the library that plays through it is unloaded at the graphics library's exit, so
// that memory would be left behind unowned. Freed when sound stops.
void free_alsa_configuration() {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) return;
    using FreeGlobal = int (*)();
    if (auto free_global =
            reinterpret_cast<FreeGlobal>(dlsym(alsa, "snd_config_update_free_global")))
        free_global();
    dlclose(alsa);
}

void feed_stream(int muted) {
    int waiting = 0;
    for (;;) {
        void* block = get_audio_stream_buffer(stream);
        if (block == nullptr) break;
        // Short of a whole block, the device's free block stays locked until the next frame:
        // the device still has the rest of its buffer to play.
        if (!muted && !playback_queue_should_fill()) {
            waiting = 1;
            break;
        }
        int16_t samples[STREAM_BLOCK_FRAMES * 2];
        playback_queue_pull(samples, STREAM_BLOCK_FRAMES, muted);
        // The library's 16-bit samples are unsigned.
        uint16_t* out = static_cast<uint16_t*>(block);
        for (int i = 0; i < STREAM_BLOCK_FRAMES * 2; i++)
            out[i] = static_cast<uint16_t>(samples[i]) ^ 0x8000;
        free_audio_stream_buffer(stream);
    }
    playback_queue_settle(waiting);
}

} // namespace

void playback_queue_reset() {
    queue.head = 0;
    queue.length = 0;
    queue.position = 0;
    queue.average_after = PLAYBACK_TARGET_FRAMES;
    queue.device_waited = 0;
}

void playback_queue_push(const int16_t* frames, int count) {
    for (int i = 0; i < count; i++) {
        if (queue.length == PLAYBACK_QUEUE_FRAMES) drop_oldest(1);
        int16_t* slot = &queue.frames[2 * ((queue.head + queue.length) % PLAYBACK_QUEUE_FRAMES)];
        slot[0] = frames[2 * i];
        slot[1] = frames[2 * i + 1];
        queue.length++;
    }
    // The device stalled or the emulation ran ahead: rather a jump once than a growing delay.
    if (queue.length > PLAYBACK_MAX_FRAMES) {
        drop_oldest(queue.length - PLAYBACK_TARGET_FRAMES);
        queue.average_after = PLAYBACK_TARGET_FRAMES;
    }
}

void playback_queue_pull(int16_t* out, int count, int muted) {
    const double step = read_step();
    for (int i = 0; i < count; i++) {
        const bool have = !muted && queue.length >= 2;
        if (have) {
            const int16_t* a = queued(0);
            const int16_t* b = queued(1);
            for (int side = 0; side < 2; side++)
                queue.last[side] =
                    static_cast<int16_t>(a[side] + (b[side] - a[side]) * queue.position);
            queue.position += step;
            while (queue.position >= 1.0 && queue.length >= 2) {
                queue.position -= 1.0;
                drop_oldest(1);
            }
            if (queue.gain < FADE_FRAMES) queue.gain++;
        } else if (queue.gain > 0) {
            queue.gain--;
        }
        for (int side = 0; side < 2; side++)
            out[2 * i + side] = static_cast<int16_t>(queue.last[side] * queue.gain / FADE_FRAMES);
    }
    // Muted, the queue keeps nothing: unmuting starts from the present, not from old sound.
    if (muted) playback_queue_reset();
}

bool playback_queue_should_fill() {
    // The resampler reads a little beyond the block.
    return queue.length >= static_cast<int>(STREAM_BLOCK_FRAMES * (1 + MAX_RATE_CORRECTION)) + 2 ||
           queue.device_waited;
}

void playback_queue_settle(int device_waiting) {
    // A device waiting for a block counts as a block missing from the queue.
    const int level = queue.length - (device_waiting ? STREAM_BLOCK_FRAMES : 0);
    queue.device_waited = device_waiting;
    queue.average_after += (level - queue.average_after) / 16.0;
}

namespace {

// The samples the core handed out since the last frame was served.
std::vector<int16_t> received;

void receive_samples(const int16_t* frames, int count) {
    received.insert(received.end(), frames, frames + 2 * count);
}

void close_device() {
    if (stream != nullptr) stop_audio_stream(stream);
    stream = nullptr;
    if (sound_installed) {
        remove_sound();
        free_alsa_configuration();
    }
    sound_installed = 0;
}

} // namespace

int playback_queue_length() {
    return queue.length;
}

int sound_output_start() {
    playback_queue_reset();
    received.clear();
    machine_host.sound = receive_samples;
    if (emu_options.no_sound == 1) return 0;
    if (install_sound_quietly() != 0) {
        debug_log(LOG_START, log_stream, "\nNo sound: %s; the run goes on silent", allegro_error);
        return 0;
    }
    sound_installed = 1;
    // Without a device the library still succeeds, with a driver that plays nothing.
    if (digi_driver == nullptr || digi_driver->id == DIGI_NONE) {
        debug_log(LOG_START, log_stream, "\nNo sound device (%s); the run goes on silent",
                  allegro_error[0] ? allegro_error : "none found");
        close_device();
        return 0;
    }
    stream = play_audio_stream(STREAM_BLOCK_FRAMES, 16, TRUE, SOUND_RATE, 255, 128);
    if (stream == nullptr) {
        debug_log(LOG_START, log_stream, "\nNo sound: the audio stream could not start (%s)",
                  allegro_error);
        close_device();
        return 0;
    }
    return 1;
}

void sound_output_frame(int muted) {
    const int n = static_cast<int>(received.size() / 2);
    if (n > 0) {
        wav_recording_append(received.data(), n);
        if (stream != nullptr && !muted) playback_queue_push(received.data(), n);
        received.clear();
    }
    if (stream != nullptr) feed_stream(muted);
}

void sound_output_stop() {
    // What the last frame made and no frame took is still the recording's.
    if (!received.empty())
        wav_recording_append(received.data(), static_cast<int>(received.size() / 2));
    received.clear();
    machine_host.sound = nullptr;
    close_device();
}

int sound_recording_start() {
    if (emu_options.wav_path == nullptr) return 1;
    if (!console_mode()) {
        printf("\n-wav records only in console mode (-console)"); // kept as is
        return 1;
    }
    if (!wav_recording_start(emu_options.wav_path)) {
        printf("\nCannot record to %s", emu_options.wav_path); // kept as is
        return 0;
    }
    return 1;
}

int sound_recording_finish() {
    if (!wav_recording_active()) return 1;
    // What the unit made since the clock's last event belongs to the recording too.
    sound_clock(machine.clock.now);
    int16_t frames[1024 * 2];
    int n;
    while ((n = sound_take(frames, 1024)) > 0)
        wav_recording_append(frames, n);
    if (!wav_recording_finish()) {
        printf("\nThe recording %s could not be completed", emu_options.wav_path); // kept as is
        return 0;
    }
    return 1;
}
