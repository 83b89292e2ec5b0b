// The window manager's full-screen state through Xlib (see the header).
#include "platform/x_window_manager.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The atoms of a window property of type ATOM, or none; the caller frees them with XFree.
Atom* atom_list(Display* d, Window w, const char* property, unsigned long* count) {
    Atom type = None;
    int format = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    *count = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, XA_ATOM, &type,
                           &format, count, &after, &data) != Success ||
        data == nullptr || type != XA_ATOM || format != 32) {
        if (data) XFree(data);
        *count = 0;
        return nullptr;
    }
    return reinterpret_cast<Atom*>(data);
}

bool has_atom(Display* d, Window w, const char* property, Atom wanted) {
    unsigned long count = 0;
    Atom* atoms = atom_list(d, w, property, &count);
    bool found = false;
    for (unsigned long i = 0; i < count; i++)
        if (atoms[i] == wanted) found = true;
    if (atoms) XFree(atoms);
    return found;
}

// A window manager that follows EWMH names a window of its own on the root window, and that
// window names itself back; a stale name left by one that has gone does not.
bool window_manager_runs(Display* d) {
    Window root = DefaultRootWindow(d);
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    auto named_window = [&](Window w, Window* out) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool ok = XGetWindowProperty(d, w, check, 0, 1, False, XA_WINDOW, &type, &format,
                                           &count, &after, &data) == Success &&
                        data != nullptr && type == XA_WINDOW && count == 1;
        if (ok) *out = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return ok;
    };
    Window wm = None, self = None;
    return named_window(root, &wm) && named_window(wm, &self) && self == wm;
}

// The top-level client window named `title`: a child of the root without a window manager, a
// child of the manager's frame with one.
Window find_named(Display* d, Window w, const char* title, int depth) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name != nullptr) {
        const bool same = strcmp(name, title) == 0;
        XFree(name);
        if (same) return w;
    }
    if (depth == 0) return None;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; i++)
            found = find_named(d, children[i], title, depth - 1);
        if (children) XFree(children);
    }
    return found;
}

} // namespace

int x_window_manager_can_fullscreen() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 0;
    const int can =
        window_manager_runs(d) && has_atom(d, DefaultRootWindow(d), "_NET_SUPPORTED",
                                           XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    XCloseDisplay(d);
    return can;
}

int x_window_set_fullscreen(const char* title, int on) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 0;
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    int done = 0;
    // The library names its window a moment after asking for it.
    Window w = None;
    for (int tries = 0; tries < 50 && w == None; tries++) {
        w = find_named(d, DefaultRootWindow(d), title, 3);
        if (w == None) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (w != None) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = state;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0; // _NET_WM_STATE_ADD or _REMOVE
        e.xclient.data.l[1] = static_cast<long>(fullscreen);
        e.xclient.data.l[3] = 1; // asked by an application
        XSendEvent(d, DefaultRootWindow(d), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(d);
        for (int tries = 0; tries < 50 && !done; tries++) {
            if (has_atom(d, w, "_NET_WM_STATE", fullscreen) == (on != 0))
                done = 1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    XCloseDisplay(d);
    return done;
}
