// "-listpads" (see the header).
#include "platform/pad_list.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/joystick.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console_keys.h"
#include "platform/x_server_probe.h"

#include <allegro.h>

namespace {

constexpr int X_SERVER_TIME_LIMIT_MS = 3000;

// The library keeps no pad's name: the kernel's joystick device that its driver opened for pad
// n (the same order, /dev/input/jsN before /dev/jsN) says it.
std::string pad_name(int n) {
    const std::string paths[] = {"/dev/input/js" + std::to_string(n),
                                 "/dev/js" + std::to_string(n)};
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        char name[128] = "";
        const int got = ioctl(fd, JSIOCGNAME(sizeof name - 1), name);
        close(fd);
        if (got > 0) return name;
    }
    return "(no name)";
}

void print_pad(int n, const JOYSTICK_INFO& pad) {
    int axes = 0;
    for (int s = 0; s < pad.num_sticks && s < MAX_JOYSTICK_STICKS; s++)
        axes += pad.stick[s].num_axis;
    // kept as is
    printf("pad %d: %s: %d sticks, %d axes, %d buttons\n", n, pad_name(n).c_str(), pad.num_sticks,
           axes, pad.num_buttons);
    // Each stick's axes by the numbers the configuration's "pad.NAME = axis N +" uses.
    int first = 0;
    for (int s = 0; s < pad.num_sticks && s < MAX_JOYSTICK_STICKS; s++) {
        const JOYSTICK_STICK_INFO& stick = pad.stick[s];
        printf("  %s: axes", stick.name ? stick.name : "stick");
        for (int a = 0; a < stick.num_axis; a++)
            printf(" %d", first + a);
        printf("\n");
        first += stick.num_axis;
    }
}

} // namespace

int list_pads() {
    const char* x_display = getenv("DISPLAY");
    int connection = -1;
    const XServerProbe probe =
        probe_x_server(x_display, X_SERVER_TIME_LIMIT_MS, &stop_signal, &connection);
    const int started =
        probe != X_SERVER_SILENT && probe != X_SERVER_STOPPED && allegro_init() == 0;
    if (connection >= 0) close(connection);
    if (!started) {
        allegro_exit();
        // kept as is
        fputs("-listpads needs the X display: the library's pads come with it\n", stderr);
        return 1;
    }
    install_stop_signals();
    if (install_joystick(JOY_TYPE_AUTODETECT) != 0 || num_joysticks < 1) {
        puts("No pad found"); // kept as is
    } else {
        for (int n = 0; n < num_joysticks; n++)
            print_pad(n, joy[n]);
    }
    remove_joystick();
    allegro_exit();
    install_stop_signals();
    fflush(stdout);
    return 0;
}
