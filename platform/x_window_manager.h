// What the window manager is asked through X11 (EWMH), on a connection of halcot's own beside the
// graphics library's: whether it can show a window full screen, and to do so.
#pragma once

// 1 when a window manager runs on the X screen of DISPLAY and says it knows the full-screen
// state (_NET_WM_STATE_FULLSCREEN); 0 without one, or without an X server.
int x_window_manager_can_fullscreen();

// Finds the top-level window named `title` (the library's window, given a name of its own for
// the moment) and asks the window manager to put it into the full-screen state (on 1) or out of
// it (on 0). Waits at most about a second for the window manager to say it did (the state in
// the window's _NET_WM_STATE). Returns 1 when it did.
int x_window_set_fullscreen(const char* title, int on);
