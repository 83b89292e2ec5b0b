// The core's side of the levelled log.
#include "machine/machine_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "machine/host.h"

int debug_level = LOG_START;
MachineHost machine_host;

void machine_log_text(int level, const char* format, ...) {
    if (level < debug_level || machine_host.log == nullptr) return;
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof text) {
        machine_host.log(text);
        return;
    }
    // Longer than most: formatted again at its full length.
    std::string long_text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(long_text.data(), long_text.size(), format, args);
    va_end(args);
    machine_host.log(long_text.c_str());
}
