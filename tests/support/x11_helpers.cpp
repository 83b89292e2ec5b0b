/*
 * Plays the window system's part around a program under test: asks its window to close, reads
 * where windows lie, covers one briefly, and can run a separate Xvfb with openbox. The helpers
 * that talk to X connect to the server DISPLAY names for the length of one call, so a started
 * PrivateServer redirects them without being passed along. Window ids belong to the server, not to
 * a connection, so ids found elsewhere work here. A server that cannot be reached gives 0, false
 * or a geometry whose ok is false.
 */
#include "tests/support/x11_helpers.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/test_machine.h"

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
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    // A nonzero status means only that the event could be encoded and queued, not that the program
    // has acted on it.
    return sent != 0 ? 1 : 0;
}

namespace {

// Requests about a window that has gone answer with an error, not an end of the test.
int ignore_x_error(Display*, XErrorEvent*) {
    // Xlib ignores this value. Its default handler would exit the process; with this one the
    // failed call just returns its failure status.
    return 0;
}

WindowGeometry geometry_of(Display* d, Window w) {
    WindowGeometry g;
    XWindowAttributes a{};
    XSync(d, False);
    if (!XGetWindowAttributes(d, w, &a)) return g;
    Window child = None;
    // The x and y in the attributes are relative to the parent, which may be a window manager's
    // frame. With a frame at (100, 50) and the window at (1, 20) inside it, this gives (101, 70).
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &g.x, &g.y, &child);
    g.width = a.width;
    g.height = a.height;
    // IsViewable also requires every ancestor to be mapped, so a mapped window in a hidden frame
    // does not count.
    g.viewable = a.map_state == IsViewable;
    g.ok = true;
    return g;
}

} // namespace

WindowGeometry window_geometry(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return {};
    XSetErrorHandler(ignore_x_error);
    WindowGeometry g = geometry_of(d, window);
    XCloseDisplay(d);
    return g;
}

WindowGeometry screen_geometry() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return {};
    WindowGeometry g = geometry_of(d, DefaultRootWindow(d));
    XCloseDisplay(d);
    return g;
}

bool screen_covered() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XSetErrorHandler(ignore_x_error);
    const WindowGeometry whole = geometry_of(d, DefaultRootWindow(d));
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    bool covered = false;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; i++) {
            // A child may vanish after the tree was read; it then has ok false and is passed over.
            const WindowGeometry g = geometry_of(d, children[i]);
            if (g.ok && g.viewable && g.x == 0 && g.y == 0 && g.width == whole.width &&
                g.height == whole.height)
                covered = true;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(d);
    return covered;
}

bool has_fullscreen_state(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XSetErrorHandler(ignore_x_error);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    const Atom wanted = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    // Success is also returned when the property is absent, with a count of 0. The length 64 is in
    // 32-bit units, so at most 64 atoms are read.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands back format 32 items as C longs, the size of an Atom, even where a long has
        // 64 bits.
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; i++)
            if (atoms[i] == wanted) found = true;
    }
    if (data) XFree(data);
    XCloseDisplay(d);
    return found;
}

namespace {

pid_t spawn(const std::vector<std::string>& args, int keep_fd) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // Keeps the test's own pipes and connections out of the child; a keep_fd of -1 keeps none.
        for (int fd = 3; fd < 256; fd++)
            if (fd != keep_fd) close(fd);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the test.
        _exit(127);
    }
    return pid;
}

// Allows about 2 seconds (100 waits of 20 ms) after SIGTERM before SIGKILL. Setting pid to -1
// makes a second call do nothing.
void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// A window manager is up once it takes a new window into a frame of its own: the property it
// names itself by comes earlier, while it is still starting.
bool window_manager_up() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    XSetErrorHandler(ignore_x_error);
    // Not override-redirect, so a window manager will take it over; until then its parent is the
    // root.
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool framed = false;
    for (int i = 0; i < 100 && !framed; i++) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, probe, &root, &parent, &children, &count)) {
            framed = parent != root;
            if (children) XFree(children);
        }
        if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return framed;
}

} // namespace

// The manager goes first because it is a client of the server. An empty display means start never
// changed DISPLAY, so there is nothing to restore.
PrivateServer::~PrivateServer() {
    end(manager);
    end(server);
    if (!display.empty()) {
        if (had_display)
            setenv("DISPLAY", earlier_display.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}

bool PrivateServer::start(int width, int height, bool window_manager, std::string* why) {
    if (run_command("command -v Xvfb >/dev/null 2>&1") != 0) {
        *why = "no Xvfb";
        return false;
    }
    if (window_manager && run_command("command -v openbox >/dev/null 2>&1") != 0) {
        *why = "no openbox (scripts/setup.sh installs it)";
        return false;
    }
    // Xvfb picks a free display number and writes it to the pipe once it listens.
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten",
                    "tcp", "-noreset"},
                   fds[1]);
    // With the test's copy of the write end closed, the read below meets end of file if Xvfb exits
    // early, instead of waiting out the poll.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // The 10 seconds apply to each byte. Reading "99" and a newline leaves "99", which becomes
    // display ":99".
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        *why = "Xvfb did not start";
        return false;
    }
    const char* old = getenv("DISPLAY");
    had_display = old != nullptr;
    if (old) earlier_display = old;
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    if (window_manager) {
        // Must follow setenv, since openbox finds its server through the inherited DISPLAY.
        manager = spawn({"openbox"}, -1);
        bool up = false;
        // Once connected, a try polls for about 2 seconds, so five give openbox some 10 seconds.
        for (int i = 0; i < 5 && !up; i++)
            up = window_manager_up();
        if (!up) {
            *why = "openbox did not start";
            return false;
        }
    }
    return true;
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
    // Keeps a window manager from framing or moving the cover, so it lands exactly on the window's
    // root coordinates.
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    const Window cover =
        XCreateWindow(display, root, x, y, static_cast<unsigned>(under.width),
                      static_cast<unsigned>(under.height), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, cover);
    // Waits until the server has handled the mapping, so the 300 ms pause counts from then.
    XSync(display, False);
    usleep(300000);
    XDestroyWindow(display, cover);
    XSync(display, False);
    XCloseDisplay(display);
    return 1;
}

} // namespace testing_support
