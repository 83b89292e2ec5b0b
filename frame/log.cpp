// The levelled log.
#include "frame/log.h"

#include <cstdarg>

#include "frame/options.h"

int debug_level = LOG_START;
FILE* log_stream = nullptr;

int debug_log(int level, FILE* stream, const char* format, ...) {
    if (level < debug_level || stream == nullptr) return 0;
    va_list args;
    va_start(args, format);
    int written = vfprintf(stream, format, args);
    va_end(args);
    return written;
}

void log_open() {
    if (emu_options.log_to_stdout == 1) {
        log_stream = stdout;
        return;
    }
    log_stream = fopen("v810_err.txt", "w");
    if (log_stream == nullptr) {
        fputs("could not open error log file...\n", stdout); // kept as is
        log_stream = stdout;
    }
}

void log_close() {
    if (log_stream == nullptr) return;
    // Standard output stays open: the save message and the monitor still write to it.
    if (log_stream == stdout)
        fflush(stdout);
    else
        fclose(log_stream);
    log_stream = nullptr;
}
