// Where the sound unit's samples go once a frame: the -wav recording and the sound device.
#pragma once

#include <cstdint>

// Opens the sound device through the graphics library (which must be started) and an audio
// stream at the unit's rate. Without a device the run goes on silent, with one log line saying
// why. Returns 1 when sound will be heard.
int sound_output_start();

// Takes every sample the unit finished since the last call: into the recording, whatever the
// state, and to the device unless muted (fast-forward, pause).
void sound_output_frame(int muted);

// Stops the stream and the sound device. Safe when never started.
void sound_output_stop();

// The -wav recording of a console-mode run, from its first cycle: started before the run (1 when
// it could be, or when none was asked for) and finished at its end, however the run ends, with
// what the unit produced up to the clock's last cycle (1 when the file is complete).
int sound_recording_start();
int sound_recording_finish();

// The queue between the frames and the device, open for tests. Frames arrive about 833 samples
// at a time; the device takes fixed blocks at its own pace. The queue is read a little faster or
// slower than it fills, by at most 0.5 %, to keep its length near the target: the two clocks'
// drift is absorbed without a click and the delay does not grow.
constexpr int PLAYBACK_QUEUE_FRAMES = 8192;
constexpr int PLAYBACK_BLOCK_FRAMES = 1024; // one block of the stream, about 25 ms
constexpr int PLAYBACK_TARGET_FRAMES = 512; // left in the queue after a refill, about 12 ms
constexpr int PLAYBACK_MAX_FRAMES = 3072;   // about 74 ms; beyond it the excess is dropped

void playback_queue_reset();
void playback_queue_push(const int16_t* frames, int count);
// Whether the device's free block is filled now: when the queue holds a whole block, or when the
// device already waited through the last frame (the emulation runs behind real time): it then
// gets what there is, faded to silence, rather than playing its old samples again.
bool playback_queue_should_fill();
// Fills count stereo frames for the device; when muted (or short of samples) the sound fades to
// silence instead of stopping dead.
void playback_queue_pull(int16_t* out, int count, int muted);
// After a frame's refills: the length left, less a block when the device is waiting for one,
// is what the rate correction steers by.
void playback_queue_settle(int device_waiting);
int playback_queue_length();
