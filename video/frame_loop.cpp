// Placeholder until the video lands: there is no display yet.
#include "video/frame_loop.h"

int run_emulation() { return 1; }
void frame_loop() {}
