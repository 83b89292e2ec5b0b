// What a window manager would do to the program's window, for the window tests.
#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support {

// Sends the close request (WM_DELETE_WINDOW) to the window, as a window manager does when its
// close button is clicked. Uses the DISPLAY of the environment. Returns 1 when it was sent.
int send_close_request(unsigned long window);

// A window's place on the screen (its top-left corner in root coordinates) and size, and
// whether it is shown; ok false when there is no such window.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false, ok = false;
};
WindowGeometry window_geometry(unsigned long window);
// The root window's size.
WindowGeometry screen_geometry();
// True when a shown window, a child of the root, covers the whole screen.
bool screen_covered();
// True when the window's _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
bool has_fullscreen_state(unsigned long window);

// An X server of its own (Xvfb, on a display number it picks itself) with a screen of the given
// size, optionally with a window manager (openbox); DISPLAY names it while it runs, and the
// earlier value comes back at the end.
struct PrivateServer {
    pid_t server = -1, manager = -1;
    std::string display, earlier_display;
    bool had_display = false;

    ~PrivateServer();
    // False (with the reason in *why) when Xvfb or the window manager is not there or did not
    // come up.
    bool start(int width, int height, bool window_manager, std::string* why);
};

// Lays a window of another colour over the whole of the window for a moment and takes it away,
// as another program's window would: the window must then paint itself again. Returns 1 when
// it was done.
int cover_and_uncover(unsigned long window);

} // namespace testing_support
