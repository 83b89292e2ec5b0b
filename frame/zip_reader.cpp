// The zip archive reader: lists the members of a single-disk archive and loads one, stored or
// deflated. Every length, offset and count in an archive is untrusted: nothing here reads past
// the work buffer, the directory bytes read or the file, and no allocation is sized by the
// archive beyond what a cartridge can hold.
#include "frame/zip_reader.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

#include "frame/cartridge.h"

FILE* zip_error_stream = nullptr;

namespace {

constexpr long WORK_BUFFER_SIZE = 8192;
constexpr long END_RECORD_SIZE = 22;
constexpr long DIRECTORY_ENTRY_SIZE = 46;
constexpr long LOCAL_HEADER_SIZE = 30;
constexpr size_t MAX_ENTRY_NAME = 254;
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr int METHOD_STORED = 0;
constexpr int METHOD_DEFLATED = 8;
constexpr int SIZE_REPORT = -2;

// No member can be larger than the cartridge region. Deflate may expand incompressible data
// by a few bytes per block, so the compressed data gets a little room above that.
constexpr uint32_t MAX_MEMBER_SIZE = ROM_REGION_SIZE;
constexpr uint32_t MAX_COMPRESSED_SIZE = ROM_REGION_SIZE + ROM_REGION_SIZE / 256;

// inflate_raw's failure codes. All positive, so none can be taken for the size report (-2).
constexpr int INFLATE_BAD_DATA = 1;    // invalid block type, code or code table
constexpr int INFLATE_SHORT_INPUT = 2; // the stream ends before its final block does
constexpr int INFLATE_OVERFLOW = 3;    // the stream decodes to more than the output holds
constexpr int INFLATE_NO_MEMORY = 4;
constexpr int INFLATE_TOO_LARGE = 5; // a size the decoder cannot describe

int16_t read_s16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}
uint16_t read_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t read_u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The C library's toupper in the "C" locale, without depending on the locale in force.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Why the last call failed; anything not named otherwise is damage.
ZipFailure last_failure = ZIP_DAMAGED;

std::string upper_name(const char* text, size_t length) {
    std::string name(text, length);
    for (char& c : name)
        c = upper(c);
    return name;
}

// The end of central directory record, as far as it is used.
struct EndRecord {
    int16_t this_disk;
    int16_t directory_disk;
    int16_t disk_entries;
    int16_t total_entries;
    uint32_t directory_size;
    uint32_t directory_offset;
    int16_t comment_length;
};

// One open archive. The work buffer is reused for the end of the file, the central directory
// and the local header.
struct ZipFile {
    FILE* file;
    const char* path;
    const char* name; // last component of the path, for messages
    long length;
    EndRecord end;
    long directory_bytes; // bytes of the central directory held in buffer
    uint8_t buffer[WORK_BUFFER_SIZE];
};

// One central directory entry, with its name upper-cased and cut to MAX_ENTRY_NAME.
struct DirectoryEntry {
    const uint8_t* record; // the entry's first byte in the work buffer
    std::string name;
};

const char* archive_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    return name;
}

void close_zip(ZipFile* zip) {
    if (zip->file != nullptr) fclose(zip->file);
    zip->file = nullptr;
}

// Reads count bytes at offset into the work buffer; returns the number read, or -1 when the
// seek fails.
long read_at(ZipFile* zip, long offset, long count) {
    if (fseek(zip->file, offset, SEEK_SET) != 0) return -1;
    return static_cast<long>(fread(zip->buffer, 1, static_cast<size_t>(count), zip->file));
}

int find_end_record(ZipFile* zip) {
    if (fseek(zip->file, 0, SEEK_END) != 0 || (zip->length = ftell(zip->file)) < 0) {
        // kept as is
        zip_message("Error in zipfile %s: get_file_length() failed\n", zip->name);
        return -1;
    }
    long count = zip->length < WORK_BUFFER_SIZE ? zip->length : WORK_BUFFER_SIZE;
    long got = read_at(zip, zip->length - count, count);
    if (got < 0) {
        // kept as is
        zip_message("Error in zipfile %s: fseek failed\n", zip->name);
        return -1;
    }
    if (got != count) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't read %ld bytes from end of file\n", zip->name,
                    count);
        return -1;
    }
    // The record nearest the end wins: a comment may itself hold the signature's bytes.
    for (long at = count - END_RECORD_SIZE; at >= 0; --at) {
        const uint8_t* p = zip->buffer + at;
        if (p[0] == 0x50 && p[1] == 0x4B && p[2] == 0x05 && p[3] == 0x06) {
            zip->end =
                EndRecord{read_s16(p + 4),  read_s16(p + 6),  read_s16(p + 8), read_s16(p + 10),
                          read_u32(p + 12), read_u32(p + 16), read_s16(p + 20)};
            return 0;
        }
    }
    // kept as is
    zip_message("Error in zipfile %s: couldn't find 'end of central dir' signature\n", zip->name);
    return -1;
}

// Opening steps shared by both calls, up to the span check. On failure the archive is closed.
int open_zip(ZipFile* zip, const char* path) {
    zip->file = nullptr;
    zip->path = path;
    zip->name = archive_name(path);
    zip->directory_bytes = 0;
    zip->file = fopen(path, "rb");
    if (zip->file == nullptr) {
        // kept as is
        zip_message("Could not open zipfile %s\n", path);
        return -1;
    }
    if (find_end_record(zip) != 0) {
        // kept as is
        zip_message("Error reading 'end of central directory' in zipfile %s\n", zip->name);
        close_zip(zip);
        return -1;
    }
    const EndRecord& end = zip->end;
    if (end.this_disk != end.directory_disk || end.disk_entries != end.total_entries ||
        end.disk_entries <= 0) {
        // kept as is
        zip_message("Unsupported zipfile %s: zipfile cannot span disks\n", zip->name);
        close_zip(zip);
        return -1;
    }
    return 0;
}

int read_directory(ZipFile* zip) {
    long count = zip->end.directory_size < static_cast<uint32_t>(WORK_BUFFER_SIZE)
                     ? static_cast<long>(zip->end.directory_size)
                     : WORK_BUFFER_SIZE;
    long got = read_at(zip, static_cast<long>(zip->end.directory_offset), count);
    if (got < 0) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't fseek to start of central directory\n",
                    zip->name);
        return -1;
    }
    if (got != count) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't read %ld bytes from central directory\n",
                    zip->name, count);
        return -1;
    }
    zip->directory_bytes = count;
    return 0;
}

// Steps to the directory entry at *offset and past it. Returns 0 at the end of the directory,
// which includes an entry that does not lie wholly within the bytes read.
int next_entry(const ZipFile* zip, long* offset, DirectoryEntry* entry) {
    long at = *offset;
    if (zip->directory_bytes - at < DIRECTORY_ENTRY_SIZE) return 0;
    const uint8_t* p = zip->buffer + at;
    long name_length = read_u16(p + 28);
    long total = DIRECTORY_ENTRY_SIZE + name_length + read_u16(p + 30) + read_u16(p + 32);
    if (zip->directory_bytes - at < total) return 0;
    size_t kept = static_cast<size_t>(name_length) < MAX_ENTRY_NAME
                      ? static_cast<size_t>(name_length)
                      : MAX_ENTRY_NAME;
    entry->record = p;
    entry->name = upper_name(reinterpret_cast<const char*>(p + DIRECTORY_ENTRY_SIZE), kept);
    *offset = at + total;
    return 1;
}

bool name_matches(const std::string& entry, const std::string& wanted) {
    if (entry.size() == wanted.size()) return entry == wanted;
    if (!entry.empty() && entry.back() == '/') return false;
    size_t slash = entry.rfind('/');
    std::string last = slash == std::string::npos ? entry : entry.substr(slash + 1);
    return last == wanted;
}

// The four tests of a matching entry; every one is made, so one entry may fail several.
bool entry_acceptable(const ZipFile* zip, const DirectoryEntry& entry) {
    const uint8_t* p = entry.record;
    bool ok = true;
    int method = read_s16(p + 10);
    if (method != METHOD_STORED && method != METHOD_DEFLATED) {
        last_failure = ZIP_UNSUPPORTED_METHOD;
        // kept as is
        zip_message("Error in zipfile %s: compression method for file %s unsupported.\n", zip->name,
                    entry.name.c_str());
        // kept as is
        zip_message("Method: $%04x  must be $0000 (Stored) or $0008 (Deflated)\n",
                    static_cast<unsigned>(read_u16(p + 10)));
        ok = false;
    }
    if (static_cast<int8_t>(p[6]) > 0x14) {
        // kept as is
        zip_message("Error in zipfile %s: version for file %s too new.\n", zip->name,
                    entry.name.c_str());
        // kept as is
        zip_message("Version: $%02x must be $14 or less\n", static_cast<unsigned>(p[6]));
        ok = false;
    }
    if (p[7] != 0) {
        // kept as is
        zip_message("Error in zipfile %s: OS for file %s not supported.\n", zip->name,
                    entry.name.c_str());
        // kept as is
        zip_message("OS: $%02x must be $00\n", static_cast<unsigned>(p[7]));
        ok = false;
    }
    if (read_s16(p + 34) != zip->end.this_disk) {
        // kept as is
        zip_message("Error in zipfile %s: zipfile cannot span disks\n", zip->name);
        ok = false;
    }
    // Its bytes are not the member's: never handed out.
    if (read_u16(p + 8) & FLAG_ENCRYPTED) {
        zip_message("Error in zipfile %s: file %s is encrypted.\n", zip->name, entry.name.c_str());
        last_failure = ZIP_ENCRYPTED;
        ok = false;
    }
    return ok;
}

// What loading needs of the chosen directory entry, copied out before the work buffer is
// reused for the local header.
struct MemberInfo {
    uint16_t flags;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
    uint32_t local_offset;
};

int find_member(ZipFile* zip, const std::string& wanted, MemberInfo* info) {
    if (read_directory(zip) == 0) {
        long offset = 0;
        DirectoryEntry entry;
        for (int i = 0; i < zip->end.total_entries && next_entry(zip, &offset, &entry); ++i) {
            if (!name_matches(entry.name, wanted) || !entry_acceptable(zip, entry)) continue;
            const uint8_t* p = entry.record;
            *info =
                MemberInfo{read_u16(p + 8), read_u32(p + 20), read_u32(p + 24), read_u32(p + 42)};
            return 0;
        }
    }
    // kept as is
    zip_message("Could not find %s in zipfile %s\n", wanted.c_str(), zip->name);
    return -1;
}

int read_local_header(ZipFile* zip, uint32_t offset) {
    long rest = zip->length - static_cast<long>(offset);
    long count = rest < WORK_BUFFER_SIZE ? rest : WORK_BUFFER_SIZE;
    // The fixed part must be there whatever the file's length says.
    if (count < LOCAL_HEADER_SIZE) count = LOCAL_HEADER_SIZE;
    long got = read_at(zip, static_cast<long>(offset), count);
    if (got < 0) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't fseek to local file header\n", zip->name);
        return -1;
    }
    if (got != count) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't read %ld bytes from local file header",
                    zip->name, count);
        return -1;
    }
    return 0;
}

// Reads the first read_count of the member's compressed_size bytes into a new buffer of
// buffer_size bytes (zero-filled past what is read). Returns the buffer, or null after the
// failure's message.
uint8_t* read_member_data(ZipFile* zip, long data_offset, uint32_t compressed_size,
                          uint32_t read_count, uint32_t buffer_size) {
    if (buffer_size > MAX_COMPRESSED_SIZE) {
        // kept as is
        zip_message("Couldn't allocate %ld bytes for input buffer for zipfile %s\n",
                    static_cast<long>(buffer_size), zip->name);
        return nullptr;
    }
    uint8_t* buffer = static_cast<uint8_t*>(calloc(buffer_size ? buffer_size : 1, 1));
    if (buffer == nullptr) {
        // kept as is
        zip_message("Couldn't allocate %ld bytes for input buffer for zipfile %s\n",
                    static_cast<long>(buffer_size), zip->name);
        return nullptr;
    }
    if (fseek(zip->file, data_offset, SEEK_SET) != 0) {
        // kept as is
        zip_message("Error reading zipfile %s: fseek to compressed data failed\n", zip->name);
        free(buffer);
        return nullptr;
    }
    // Data said to run past the end of the file is as unreadable as a short read.
    bool inside = data_offset <= zip->length && compressed_size <= zip->length - data_offset;
    if (!inside || fread(buffer, 1, read_count, zip->file) != read_count) {
        // kept as is
        zip_message("Error in zipfile %s: couldn't read %ld bytes of compressed data\n", zip->name,
                    static_cast<long>(compressed_size));
        free(buffer);
        return nullptr;
    }
    return buffer;
}

int load_found_member(ZipFile* zip, const MemberInfo& info, const std::string& wanted,
                      uint8_t** out, uint32_t* size) {
    if (read_local_header(zip, info.local_offset) != 0) {
        // kept as is
        zip_message("Error reading 'local file header' in zipfile %s\n", zip->name);
        return -1;
    }
    if (*size < info.uncompressed_size) {
        *size = info.uncompressed_size;
        return SIZE_REPORT;
    }
    // Nowhere to put the member: a size query that did not need answering.
    if (out == nullptr) return -1;

    const uint8_t* local = zip->buffer;
    int method = read_s16(local + 8);
    uint16_t flags = read_u16(local + 6);
    if (flags & FLAG_ENCRYPTED) {
        zip_message("Error in zipfile %s: file %s is encrypted.\n", zip->name, wanted.c_str());
        last_failure = ZIP_ENCRYPTED;
        return -1;
    }
    uint32_t compressed_size = read_u32(local + 18);
    uint32_t uncompressed_size = read_u32(local + 22);
    // A member written with a data descriptor has zero sizes here; the directory has them.
    if (((flags | info.flags) & FLAG_DATA_DESCRIPTOR) != 0) {
        compressed_size = info.compressed_size;
        uncompressed_size = info.uncompressed_size;
    }
    long data_offset = static_cast<long>(info.local_offset) + LOCAL_HEADER_SIZE +
                       read_u16(local + 26) + read_u16(local + 28);

    uint8_t* member = nullptr;
    if (method == METHOD_STORED) {
        // The buffer always holds the size reported; a stored size mismatch leaves zeroes or
        // drops the surplus rather than overrunning either side.
        if (uncompressed_size > MAX_MEMBER_SIZE) {
            // kept as is
            zip_message("Couldn't allocate %ld bytes for input buffer for zipfile %s\n",
                        static_cast<long>(uncompressed_size), zip->name);
            // kept as is
            zip_message("Couldn't extract uncompressed file from zipfile %s\n", zip->name);
            return -1;
        }
        uint32_t count = compressed_size < uncompressed_size ? compressed_size : uncompressed_size;
        member = read_member_data(zip, data_offset, compressed_size, count, uncompressed_size);
        if (member == nullptr) {
            // kept as is
            zip_message("Couldn't extract uncompressed file from zipfile %s\n", zip->name);
            return -1;
        }
    } else if (method == METHOD_DEFLATED) {
        uint8_t* input =
            read_member_data(zip, data_offset, compressed_size, compressed_size, compressed_size);
        if (input == nullptr) {
            // kept as is
            zip_message("Could not create input buffer for zipfile %s\n", zip->name);
            return -1;
        }
        // Zero-filled, so a stream that decodes short leaves zeroes, not old heap contents.
        member = uncompressed_size <= MAX_MEMBER_SIZE
                     ? static_cast<uint8_t*>(calloc(uncompressed_size ? uncompressed_size : 1, 1))
                     : nullptr;
        if (member == nullptr) {
            // kept as is
            zip_message("Couldn't allocate %d bytes for zipfile %s output buffer\n",
                        static_cast<int>(uncompressed_size), zip->name);
            free(input);
            return -1;
        }
        int code = inflate_raw(input, compressed_size, member, uncompressed_size);
        free(input);
        if (code != 0) {
            // kept as is
            zip_message("Error %d inflating compressed file from zipfile %s\n", code, zip->name);
            free(member);
            return code;
        }
    } else {
        // The directory entry passed the method test, but the local header disagrees.
        last_failure = ZIP_UNSUPPORTED_METHOD;
        // kept as is
        zip_message("Error in zipfile %s: compression method for file %s unsupported.\n", zip->name,
                    wanted.c_str());
        // kept as is
        zip_message("Method: $%04x  must be $0000 (Stored) or $0008 (Deflated)\n",
                    static_cast<unsigned>(read_u16(local + 8)));
        return -1;
    }
    *out = member;
    *size = uncompressed_size;
    return 0;
}

} // namespace

void zip_message(const char* format, ...) {
    if (zip_error_stream == nullptr) return;
    va_list args;
    va_start(args, format);
    vfprintf(zip_error_stream, format, args);
    va_end(args);
}

ZipFailure zip_last_failure() {
    return last_failure;
}

const char* zip_failure_text(ZipFailure failure) {
    switch (failure) {
    case ZIP_DAMAGED: return "damaged";                                   // kept as is
    case ZIP_ENCRYPTED: return "encrypted";                               // kept as is
    case ZIP_UNSUPPORTED_METHOD: return "unsupported compression method"; // kept as is
    case ZIP_NO_FILE_MEMBER: return "no file member";                     // kept as is
    }
    return "damaged";
}

int zip_list_members(const char* archive, char* names, size_t size, int* count) {
    last_failure = ZIP_DAMAGED;
    ZipFile zip;
    if (open_zip(&zip, archive) != 0) return -1;
    int result = read_directory(&zip);
    size_t used = 0;
    long offset = 0;
    DirectoryEntry entry;
    for (int i = 0; result == 0 && i < zip.end.total_entries && next_entry(&zip, &offset, &entry);
         ++i) {
        // Only whole names go in: the listing stays a prefix of the directory.
        if (names == nullptr || size - used < entry.name.size() + 1) {
            result = -1;
            break;
        }
        memcpy(names + used, entry.name.data(), entry.name.size());
        names[used + entry.name.size()] = '\0';
        used += entry.name.size() + 1;
        if (count != nullptr) ++*count;
    }
    close_zip(&zip);
    return result;
}

int zip_load_member(const char* archive, const char* member, uint8_t** out, uint32_t* size) {
    last_failure = ZIP_DAMAGED;
    ZipFile zip;
    if (size == nullptr) return -1;
    if (open_zip(&zip, archive) != 0) return -1;
    // Held at its full length: a long wanted name must not be cut into another member's name.
    std::string wanted = upper_name(member ? member : "", member ? strlen(member) : 0);
    MemberInfo info;
    int result = find_member(&zip, wanted, &info);
    if (result == 0) result = load_found_member(&zip, info, wanted, out, size);
    close_zip(&zip);
    return result;
}

int inflate_raw(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
    if (in_size > UINT_MAX || out_size > UINT_MAX) return INFLATE_TOO_LARGE;
    // zlib refuses a null output pointer even for an empty output.
    uint8_t spare = 0;
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(in_size);
    stream.next_out = out != nullptr ? out : &spare;
    stream.avail_out = out != nullptr ? static_cast<uInt>(out_size) : 0;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return INFLATE_NO_MEMORY;
    int status = inflate(&stream, Z_FINISH);
    int code = 0;
    if (status == Z_STREAM_END)
        code = 0;
    else if (status == Z_MEM_ERROR)
        code = INFLATE_NO_MEMORY;
    else if (status == Z_DATA_ERROR || status == Z_NEED_DICT)
        code = INFLATE_BAD_DATA;
    else if (stream.avail_out == 0)
        code = INFLATE_OVERFLOW;
    else
        code = INFLATE_SHORT_INPUT;
    inflateEnd(&stream);
    return code;
}
