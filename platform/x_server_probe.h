// Whether the X server named by a display answers at all, asked with a time limit before the
// graphics library connects: the library waits for a silent server forever.
#pragma once

#include <csignal>

enum XServerProbe {
    X_SERVER_ANSWERS, // it answered the connection's first request
    X_SERVER_SILENT,  // it took the connection and said nothing within the limit
    X_SERVER_STOPPED, // a stop signal came while waiting
    X_SERVER_UNKNOWN, // no connection could be made here: the library will say so itself
};

// Connects to the display ("host:N.S", ":N", "unix:N") and sends the connection's setup request;
// waits at most timeout_ms for the reply, or until *stop is nonzero. When the server answers, the
// connection is left open in *connection (else -1) for the caller to close once the library has
// its own: a server whose last client leaves resets, and refuses connections meanwhile.
XServerProbe probe_x_server(const char* display, int timeout_ms,
                            const volatile std::sig_atomic_t* stop, int* connection);
