// The user's files: read only when they are plain files, written completely or not at all.
#include "frame/safe_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The same bound the kernel puts on a chain of links.
constexpr int MAX_LINK_HOPS = 40;

// The folder part of a path with its trailing '/', or "" for a name in the current folder.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows a chain of symbolic links to the name that is not one (it may not exist yet).
bool resolve_links(const std::string& path, std::string* resolved) {
    std::string name = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            *resolved = name;
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            *resolved = name;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t n = readlink(name.c_str(), target, sizeof target);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) return false;
        const std::string next(target, static_cast<size_t>(n));
        name = next[0] == '/' ? next : folder_of(name) + next;
    }
    errno = ELOOP;
    return false;
}

// Makes the rename itself last across a power cut; a folder that cannot be synced loses nothing
// that was there before.
void sync_folder_of(const std::string& path) {
    const std::string folder = folder_of(path);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

// The mode a plain creation would give: everything the umask lets through.
mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file the old file's owner, group and mode. Only a privileged process may
// give a file away; an ordinary one can still keep the group when it belongs to it.
bool take_over_identity(int fd, const struct stat& old) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// Marked as this program's own and by the writer's process id, so a later run can tell the ones
// a killed run left behind: "game.ram.halcot-1234-XXXXXX".
constexpr char TEMPORARY_MARK[] = ".halcot-";

std::string temporary_template(const std::string& final_path) {
    return final_path + TEMPORARY_MARK + std::to_string(getpid()) + "-XXXXXX";
}

// The writer's process id in a temporary file's name, or 0 when the name is not one.
pid_t writer_of(const std::string& name) {
    const size_t mark = name.rfind(TEMPORARY_MARK);
    if (mark == std::string::npos || mark == 0) return 0;
    const char* digits = name.c_str() + mark + sizeof TEMPORARY_MARK - 1;
    char* end = nullptr;
    errno = 0;
    const long pid = strtol(digits, &end, 10);
    if (errno != 0 || end == digits || *digits < '1' || *digits > '9' || pid > INT_MAX) return 0;
    // The six characters mkostemp put in, and nothing after them.
    if (*end != '-' || strlen(end + 1) != 6) return 0;
    return static_cast<pid_t>(pid);
}

} // namespace

void remove_stale_temporary_files_beside(const char* path) {
    const std::string prefix = folder_of(path);
    DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = writer_of(entry->d_name);
        // A process that still runs (or one of another user's) may be writing it.
        if (pid == 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
        const std::string path = prefix + entry->d_name;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
            unlink(path.c_str());
    }
    closedir(dir);
}

FILE* open_regular_file(const char* path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on a plain file it changes
    // nothing.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

bool read_whole_file(const char* path, std::vector<uint8_t>& bytes) {
    FILE* file = open_regular_file(path);
    if (file == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

int atomic_write_open(AtomicFile& file, const char* path, int flags) {
    atomic_write_abandon(file);
    file.flags = flags;
    file.final_path = path;
    if ((flags & ATOMIC_THROUGH_LINK) && !resolve_links(path, &file.final_path)) return 0;

    struct stat old {};
    bool replacing = false;
    if (lstat(file.final_path.c_str(), &old) == 0) {
        // A link here is replaced by the new file, never written through.
        if (S_ISLNK(old.st_mode) || (flags & ATOMIC_NEW_NAME)) {
            replacing = false;
        } else if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return 0;
        } else if ((old.st_mode & 0222) == 0 || access(file.final_path.c_str(), W_OK) != 0) {
            // Read-only by its mode: for every user, the privileged one included.
            errno = EACCES;
            return 0;
        } else {
            replacing = true;
        }
    } else if (errno != ENOENT) {
        return 0;
    }

    std::string temp = temporary_template(file.final_path);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return 0;
    file.fd = fd;
    file.temp_path = temp;
    const bool ok = replacing ? take_over_identity(fd, old) : fchmod(fd, creation_mode()) == 0;
    if (!ok) {
        atomic_write_abandon(file);
        return 0;
    }
    return 1;
}

int atomic_write_commit(AtomicFile& file) {
    if (file.fd >= 0) {
        bool ok = fsync(file.fd) == 0;
        ok = close(file.fd) == 0 && ok;
        file.fd = -1;
        if (!ok) {
            atomic_write_abandon(file);
            return 0;
        }
    }
    if (file.temp_path.empty()) return 0;

    if (file.flags & ATOMIC_NEW_NAME) {
        // A hard link takes the name only while it is free, in one step.
        if (link(file.temp_path.c_str(), file.final_path.c_str()) == 0) {
            unlink(file.temp_path.c_str());
        } else if (errno == EEXIST) {
            return ATOMIC_NAME_TAKEN;
        } else {
            // A file system without hard links: take the name if it is still free.
            struct stat info {};
            const bool other_error = errno != EPERM && errno != EOPNOTSUPP;
            if (!other_error && lstat(file.final_path.c_str(), &info) == 0)
                return ATOMIC_NAME_TAKEN;
            if (other_error || rename(file.temp_path.c_str(), file.final_path.c_str()) != 0) {
                atomic_write_abandon(file);
                return 0;
            }
        }
    } else if (rename(file.temp_path.c_str(), file.final_path.c_str()) != 0) {
        atomic_write_abandon(file);
        return 0;
    }
    file.temp_path.clear();
    sync_folder_of(file.final_path);
    return 1;
}

int atomic_write_bytes(AtomicFile& file, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = write(file.fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 1;
}

void atomic_write_abandon(AtomicFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.temp_path.empty()) unlink(file.temp_path.c_str());
    file.temp_path.clear();
}

int atomic_write_file(const char* path, const void* bytes, size_t size, int flags) {
    AtomicFile file;
    if (!atomic_write_open(file, path, flags)) return 0;
    if (!atomic_write_bytes(file, bytes, size)) {
        atomic_write_abandon(file);
        return 0;
    }
    if (atomic_write_commit(file) == 1) return 1;
    atomic_write_abandon(file);
    return 0;
}
