// The levelled log.
#include "frame/log.h"

#include <cstdarg>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/options.h"

FILE* log_stream = nullptr;

int debug_log_text(int level, FILE* stream, const char* format, ...) {
    if (level < debug_level || stream == nullptr) return 0;
    va_list args;
    va_start(args, format);
    int written = vfprintf(stream, format, args);
    va_end(args);
    return written;
}

void log_write_text(const char* text) {
    if (log_stream != nullptr) fputs(text, log_stream);
}

namespace {

// Creates the log file, replacing an earlier one, but never through a link planted in its place:
// a symbolic link is not followed, and a file that shares its contents with another name (a hard
// link) is not cut. A FIFO is only opened while someone reads it, so the run never waits for a
// reader.
FILE* open_log_file(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 ||
        (S_ISREG(info.st_mode) && (info.st_nlink > 1 || ftruncate(fd, 0) != 0))) {
        close(fd);
        return nullptr;
    }
    // Writes wait as usual once open.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) close(fd);
    return file;
}

} // namespace

void log_open() {
    if (emu_options.log_to_stdout == 1) {
        log_stream = stdout;
        return;
    }
    log_stream = open_log_file("v810_err.txt");
    if (log_stream == nullptr) {
        fputs("could not open error log file...\n", stdout); // kept as is
        log_stream = stdout;
    }
}

const char* log_place() {
    return log_stream == stdout ? "the log on standard output" : "v810_err.txt";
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
