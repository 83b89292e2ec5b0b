// The user's files: read only when they are plain files, written completely or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Opens a file for binary reading without waiting on it: a FIFO, a device or a folder is refused
// (null, errno set), so a name that is not a plain file never blocks the run.
FILE* open_regular_file(const char* path);
// Appends the whole of a plain file (opened as open_regular_file does) to bytes. False when it
// cannot be opened or read.
bool read_whole_file(const char* path, std::vector<uint8_t>& bytes);

// Removes the temporary files in the folder of the file named path that a writer of this program
// left when it was killed: those whose writer no longer runs, owned by this user.
void remove_stale_temporary_files_beside(const char* path);

// How a finished file takes its name.
enum AtomicFlags : int {
    // When the name is a symbolic link, the file written is the one the link points to (also
    // when it does not exist yet); the link stays as it is. Otherwise a link is replaced.
    ATOMIC_THROUGH_LINK = 1,
    // An existing file of the name is never replaced: atomic_write_commit then answers
    // ATOMIC_NAME_TAKEN and the caller may try another name.
    ATOMIC_NEW_NAME = 2,
};

constexpr int ATOMIC_NAME_TAKEN = -1;

// A file being written: the bytes go to a temporary file of a unique name in the final file's
// folder (marked with the program's name and the writer's process id), created exclusively
// (a name planted there is never opened, followed or truncated), which takes the final name only
// once everything is on disk.
struct AtomicFile {
    int fd = -1;            // the temporary file while it is open for writing
    std::string temp_path;  // empty when there is no temporary file
    std::string final_path; // the name it takes; a link's target with ATOMIC_THROUGH_LINK
    int flags = 0;
};

// Creates the temporary file for path. An existing file of the final name that is not a plain
// file, or that nobody may write (no write bit in its mode, whoever runs the program), or that
// this user may not write, is not replaced: the answer is then 0. A replacement takes the old
// file's mode, and its owner and group where the process may; a new file gets the mode a plain
// creation would. Returns 1 when the file is ready for writing at fd.
int atomic_write_open(AtomicFile& file, const char* path, int flags);

// Writes bytes to the open temporary file. Returns 1 when all of them were written.
int atomic_write_bytes(AtomicFile& file, const void* bytes, size_t size);

// Syncs and closes the temporary file (once), then gives it the final name, and syncs the folder.
// Returns 1 on success, ATOMIC_NAME_TAKEN under ATOMIC_NEW_NAME when the name exists (the
// temporary file is kept: set another final_path and commit again, or abandon), and 0 on any
// failure, the temporary file removed and any old file untouched.
int atomic_write_commit(AtomicFile& file);

// Closes and removes the temporary file; the final name is left as it was.
void atomic_write_abandon(AtomicFile& file);

// The whole cycle for bytes already in memory. Returns 1 on success, 0 on failure.
int atomic_write_file(const char* path, const void* bytes, size_t size, int flags);
