// The zip archive reader: lists members and loads one, stored or deflated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Where the reader's diagnostics go; never set by the program, so they are formatted and dropped.
extern FILE* zip_error_stream;

// Appends the upper-cased name of every central directory entry, each followed by a zero byte,
// to names (never past size bytes), adding 1 to *count per name.
int zip_list_members(const char* archive, char* names, size_t size, int* count);

// *size is in and out. When *size is below the member's uncompressed size, sets *size to it and
// returns -2. Otherwise loads the member into a new buffer (malloc'ed, the caller's from then on),
// sets *size and returns 0. Any other result is a failure and leaves *out and *size unchanged.
int zip_load_member(const char* archive, const char* member, uint8_t** out, uint32_t* size);

// Why the last zip_list_members or zip_load_member failed, for the user.
enum ZipFailure { ZIP_DAMAGED, ZIP_ENCRYPTED, ZIP_UNSUPPORTED_METHOD, ZIP_NO_FILE_MEMBER };
ZipFailure zip_last_failure();
const char* zip_failure_text(ZipFailure failure);

void zip_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Decodes one raw DEFLATE stream into out (out_size bytes); 0 on success, else non-zero.
int inflate_raw(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);
