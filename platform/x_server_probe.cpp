// Asking the X server for a sign of life (see the header).
#include "platform/x_server_probe.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The first X port; display N listens on FIRST_PORT + N.
constexpr int FIRST_PORT = 6000;

// The connection's setup request: little-endian, protocol 11.0, no authorisation. Any server
// answers it, if only to refuse.
constexpr unsigned char SETUP_REQUEST[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on fd until the deadline or a stop. 1 ready, 0 time out, -1 stopped or
// failed.
int wait_for(int fd, short events, Clock::time_point deadline,
             const volatile std::sig_atomic_t* stop) {
    for (;;) {
        if (*stop != 0) return -1;
        pollfd p{fd, events, 0};
        // Short slices: a signal that lands between the check and the wait is seen soon anyway.
        const int slice = std::min(milliseconds_left(deadline), 100);
        const int n = poll(&p, 1, slice);
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
        if (n == 0 && milliseconds_left(deadline) == 0) return 0;
    }
}

// A non-blocking connection in progress or made; -1 when none can be made.
int connect_to(const sockaddr* address, socklen_t length) {
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, address, length) == 0 || errno == EINPROGRESS || errno == EAGAIN) return fd;
    close(fd);
    return -1;
}

int connect_local(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 >= sizeof address.sun_path) return -1;
    // The abstract name Linux servers also listen on, then the file.
    memcpy(address.sun_path + 1, path.c_str(), path.size());
    int fd = connect_to(reinterpret_cast<sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size()));
    if (fd >= 0) return fd;
    memset(address.sun_path, 0, sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size());
    return connect_to(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int connect_tcp(const std::string& host, int number) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(FIRST_PORT + number);
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next)
        fd = connect_to(a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return fd;
}

// Reads the setup reply whole (its header gives the length of the rest), so the server is not
// left writing to a connection that went away.
bool read_reply(int fd, Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
    unsigned char header[8];
    size_t want = sizeof header, got = 0;
    bool header_done = false;
    unsigned char rest[4096];
    while (got < want) {
        if (wait_for(fd, POLLIN, deadline, stop) != 1) return got > 0;
        unsigned char* into = header_done ? rest : header + got;
        const size_t room = header_done ? std::min(sizeof rest, want - got) : want - got;
        const ssize_t n = recv(fd, into, room, 0);
        if (n <= 0) return got > 0;
        got += static_cast<size_t>(n);
        if (!header_done && got == sizeof header) {
            header_done = true;
            want = sizeof header + 4u * (header[6] | header[7] << 8);
        }
    }
    return true;
}

} // namespace

XServerProbe probe_x_server(const char* display, int timeout_ms,
                            const volatile std::sig_atomic_t* stop, int* connection) {
    *connection = -1;
    if (display == nullptr) return X_SERVER_UNKNOWN;
    const std::string name = display;
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon + 1 >= name.size()) return X_SERVER_UNKNOWN;
    char* end = nullptr;
    const long number = strtol(name.c_str() + colon + 1, &end, 10);
    if (end == name.c_str() + colon + 1 || number < 0 || number > 60000 ||
        (*end != '\0' && *end != '.'))
        return X_SERVER_UNKNOWN;
    const std::string host = name.substr(0, colon);
    const bool local = host.empty() || host == "unix";
    // "host::N" is DECnet, and a "[...]" or "/" host is a form the probe leaves to the library.
    if (!local && (host.back() == ':' || host.find('/') != std::string::npos))
        return X_SERVER_UNKNOWN;
    const int fd = local ? connect_local(static_cast<int>(number))
                         : connect_tcp(host, static_cast<int>(number));
    if (fd < 0) return X_SERVER_UNKNOWN;

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    XServerProbe result = X_SERVER_UNKNOWN;
    int ready = wait_for(fd, POLLOUT, deadline, stop);
    if (ready == 1) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) ready = -2;
    }
    if (ready == 1 && send(fd, SETUP_REQUEST, sizeof SETUP_REQUEST, MSG_NOSIGNAL) !=
                          static_cast<ssize_t>(sizeof SETUP_REQUEST))
        ready = -2;
    if (ready == 1) ready = wait_for(fd, POLLIN, deadline, stop);
    if (ready == 1) {
        // A server that closes the connection at once is no silent one: the library reports it.
        result = read_reply(fd, deadline, stop) ? X_SERVER_ANSWERS : X_SERVER_UNKNOWN;
    } else if (ready == 0) {
        result = X_SERVER_SILENT;
    } else if (ready == -1) {
        result = *stop != 0 ? X_SERVER_STOPPED : X_SERVER_UNKNOWN;
    }
    if (result == X_SERVER_ANSWERS)
        *connection = fd;
    else
        close(fd);
    return result;
}
