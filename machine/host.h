// The one way the core meets its front end (the window, headless runs, a frontend's core): a
// record of callbacks the front end fills. The core asks it for the buttons and for stops, and
// hands it its log lines and the frames the display finished. A null callback asks nothing and
// takes nothing. Never saved.
#pragma once

#include <cstdint>

struct MachineHost {
    // The buttons held, in the keypad word's bit order (bit 1, the signature, is left to the
    // bus), asked when the game latches the keypad and when the frame loop looks for its
    // interrupt.
    uint16_t (*keypad_word)();
    // Asked before every instruction of a run with the stop check on; nonzero ends the run.
    int (*stop_requested)();
    // One message of the levelled log, formatted, as the log shows it (its "\n" first).
    void (*log)(const char* text);
    // Console mode: stereo samples (left, right) the sound unit finished, handed out at the end of
    // every frame run. While it is null they wait in the unit's output queue (sound_take).
    void (*sound)(const int16_t* frames, int count);
    // Console mode: the display finished a frame, both eyes showing frame-buffer pair `pair`
    // (-1 before anything was drawn).
    void (*frame_scanned)(int pair);
    // "-warn": the first warning of a kind, one line without its newline (machine/warnings.h).
    void (*warn)(const char* line);
};

extern MachineHost machine_host;
