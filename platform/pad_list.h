// "-listpads": the pads the graphics library finds, without opening a window.
#pragma once

// Starts the library (its Linux joystick driver comes with the X display), prints each pad with
// its name and its counts of sticks, axes and buttons, or that there is none, and stops the
// library. Returns the exit status: 0, or 1 when there is no X display to start it with.
int list_pads();
