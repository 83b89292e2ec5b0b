// What a window manager would do to the program's window, for the window tests.
#pragma once

namespace testing_support {

// Sends the close request (WM_DELETE_WINDOW) to the window, as a window manager does when its
// close button is clicked. Uses the DISPLAY of the environment. Returns 1 when it was sent.
int send_close_request(unsigned long window);

// Lays a window of another colour over the whole of the window for a moment and takes it away,
// as another program's window would: the window must then paint itself again. Returns 1 when
// it was done.
int cover_and_uncover(unsigned long window);

} // namespace testing_support
