// The -wav recording: everything the sound unit produces, as a 16-bit stereo PCM WAV file.
#pragma once

#include <cstdint>

// Starts a recording at the unit's rate. The samples go to a temporary file of a unique name
// beside the final one, which takes the name only when the recording is finished. Returns 1
// when the recording has started; 0, with nothing created, when the file cannot be made there
// or the name belongs to a folder or a read-only file.
int wav_recording_start(const char* path);

// Appends stereo samples (left, right). A failed write gives the recording up at once, its
// temporary file removed; the finish then reports it.
void wav_recording_append(const int16_t* frames, int count);

// Completes the header and gives the file its name. Returns 1 when the file is complete, also
// when no recording was going on; 0 after a failure, when the temporary file is removed and an
// older file of the name stays as it was. Safe to call more than once.
int wav_recording_finish();

// Ends a recording without a file: the temporary file is removed, an older file of the name
// stays as it was. For a run that never got going.
void wav_recording_abandon();

// True between a successful start and the finish.
bool wav_recording_active();
