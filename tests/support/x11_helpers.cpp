#include "tests/support/x11_helpers.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace testing_support {

int send_close_request(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0 ? 1 : 0;
}

int cover_and_uncover(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 0;
    XWindowAttributes under{};
    Window child = 0;
    int x = 0, y = 0;
    const Window root = DefaultRootWindow(display);
    if (XGetWindowAttributes(display, window, &under) == 0 ||
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) {
        XCloseDisplay(display);
        return 0;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window cover =
        XCreateWindow(display, root, x, y, static_cast<unsigned>(under.width),
                      static_cast<unsigned>(under.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    usleep(300000);
    XDestroyWindow(display, cover);
    XSync(display, False);
    XCloseDisplay(display);
    return 1;
}

} // namespace testing_support
