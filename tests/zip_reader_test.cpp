// The zip reader on archives written at test time by the zip tool and by Python's zipfile, as
// they are and damaged, and the cartridge loader's zip path through the real binary.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "frame/zip_reader.h"
#include "tests/support/test_machine.h"
#include "machine/machine.h"

namespace {

using testing_support::read_file;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::write_file;

using Bytes = std::vector<uint8_t>;

// Half noise, half repeats: deflate has something to squeeze and something it cannot.
Bytes sample_bytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same size
        // and seed give the same bytes on every run. The noise is taken from bits 16 to 23 because
        // the low bits of such a generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        // Blocks of 1024 bytes alternate, noise first. In the other blocks i / 7 holds one value
        // for seven bytes, cut to 8 bits: offset 1024 gives 146, offset 2047 gives 292, stored as
        // 36. A sample of 1024 bytes or fewer is therefore all noise.
        bytes[i] = i % 2048 < 1024 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i / 7);
    }
    return bytes;
}

// Collects the reader's diagnostics while alive.
struct MessageCapture {
    char* text = nullptr;
    size_t length = 0;
    // The stream updates text and length only when it is flushed or closed, so neither may be read
    // before that. The destructor sets the reader's stream to null rather than to its former
    // value, so captures must not be nested: the end of an inner one would silence the outer one.
    MessageCapture() { zip_error_stream = open_memstream(&text, &length); }
    ~MessageCapture() {
        // The close comes first because it may still write to the buffer and move it; only then
        // does text hold the final pointer, which the caller of open_memstream has to free.
        fclose(zip_error_stream);
        zip_error_stream = nullptr;
        free(text);
    }
    std::string take() {
        // Brings text and length up to date with everything the reader has printed so far; without
        // it the string below could miss messages or read a null pointer.
        fflush(zip_error_stream);
        std::string got(text, length);
        // Moves the write position back to the start, so that messages printed after take()
        // overwrite the old ones and the next call returns only the new text.
        rewind(zip_error_stream);
        fflush(zip_error_stream);
        length = 0;
        return got;
    }
};

// Runs a shell command in the folder, failing the test when it does not succeed.
void shell(const TempDir& dir, const std::string& command) {
    std::string output;
    int status = run_command("cd '" + dir.path + "' && " + command + " 2>&1", &output);
    // A fatal assertion leaves only this function, not the test that called it, which goes on with
    // whatever files exist. The assertion also needs a function returning void, so results are
    // handed over through files in the folder.
    ASSERT_EQ(status, 0) << command << "\n" << output;
}

// Runs a Python script (double quotes only) in the folder.
void python(const TempDir& dir, const std::string& script) {
    // The script travels inside single quotes, so a single quote in it would end the argument
    // early. Line breaks pass through unchanged, which is how the callers send scripts of several
    // lines.
    shell(dir, "python3 -c '" + script + "'");
}

// Zip fields are little-endian: the bytes 34 12 (hex) read as 0x1234. There is no bounds check, so
// at + 1 must lie inside the archive.
uint16_t get_u16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t get_u32(const Bytes& b, size_t at) {
    // The upper half is widened before the shift; as a uint16_t it would be promoted to int, and a
    // value of 0x8000 or more would be shifted into the sign bit.
    return get_u16(b, at) | static_cast<uint32_t>(get_u16(b, at + 2)) << 16;
}
// Stores the low 16 bits of v and drops the rest, which lets put_u32 share it. The write is
// unchecked, like the reads above.
void put_u16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(Bytes& b, size_t at, uint32_t v) {
    put_u16(b, at, v & 0xFFFF);
    put_u16(b, at + 2, v >> 16);
}

// Offset of the n-th record with signature PK c d, counted from the start.
size_t find_record(const Bytes& b, uint8_t c, uint8_t d, int n = 0) {
    // Adding to i instead of subtracting from the size keeps the loop correct for archives shorter
    // than four bytes, where the unsigned subtraction would wrap. The count n goes down only when
    // all four bytes match, because the other conditions are tested before it: n = 1 skips the
    // first record and returns the second.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == c && b[i + 3] == d && n-- == 0) return i;
    // The test is marked as failed but goes on with offset 0, so a caller's patch would then land
    // at the start of the archive.
    ADD_FAILURE() << "record PK " << int(c) << " " << int(d) << " not found";
    return 0;
}
size_t local_header(const Bytes& b, int n = 0) {
    return find_record(b, 3, 4, n);
}
size_t directory_entry(const Bytes& b, int n = 0) {
    return find_record(b, 1, 2, n);
}
// The tests patch these fields relative to this offset: this disk's number at 4, the entry counts
// for this disk and in total at 8 and 10, the directory's size at 12 and its offset at 16.
size_t end_record(const Bytes& b) {
    return find_record(b, 5, 6);
}
size_t member_data(const Bytes& b, int n = 0) {
    size_t local = local_header(b, n);
    // The name and extra field lengths must come from the local header, since the directory entry
    // may carry an extra field of another length. For a header at 0 with the name game.vb and no
    // extra field, the data starts at 30 + 7 = 37.
    return local + 30 + get_u16(b, local + 26) + get_u16(b, local + 28);
}

std::vector<std::string> list_members(const std::string& path, size_t size = 1024,
                                      int* count_out = nullptr) {
    // The 64 bytes past the stated size are guards: the reader is told only size, and any guard
    // that no longer holds a tilde shows an overrun. They also keep the pointer valid when size is
    // 0.
    std::vector<char> names(size + 64, '~');
    int count = 0;
    zip_list_members(path.c_str(), names.data(), size, &count);
    for (size_t i = size; i < names.size(); ++i)
        EXPECT_EQ(names[i], '~') << "names buffer overrun at " << i;
    std::vector<std::string> list;
    size_t at = 0;
    // The names lie one after another, each ended by a zero byte, and only count tells where the
    // list stops. With A.VB and BB.VB the second name starts at 4 + 1 = 5.
    for (int i = 0; i < count; ++i) {
        list.emplace_back(names.data() + at);
        at += list.back().size() + 1;
    }
    if (count_out) *count_out = count;
    return list;
}

// The loader's two calls: the size query, then (when it answers -2) the load.
struct Attempt {
    // The answer of the first call, which passes no output pointer and a size of 0. Any value
    // other than -2 ends the attempt without a load.
    int query = 0;
    int result = 0; // the load's result, or the query's when it did not answer -2
    // The size as the last call left it: the member's real size after a query answered -2, also
    // when the load then fails.
    uint32_t size = 0;
    Bytes data;
    // Whether the load changed the caller's pointer at all; it stays false when no load was made.
    bool out_touched = false;
    // The text of both calls in order, so a complaint made by the query and again by the load
    // appears twice.
    std::string messages;
};

// Follows the loader's protocol: ask with size 0, and on -2 call again with the size just
// reported. The capture is made before the first call so that it covers both, and it is emptied
// before it goes out of scope.
Attempt attempt(const std::string& path, const char* name) {
    MessageCapture capture;
    Attempt a;
    uint32_t size = 0;
    a.query = a.result = zip_load_member(path.c_str(), name, nullptr, &size);
    if (a.query == -2) {
        uint8_t sentinel = 0;
        // Points at a local byte instead of null, so that a load which sets the pointer to null on
        // failure also counts as having touched it. This address must never reach free(), which is
        // why each free below depends on out_touched.
        uint8_t* out = &sentinel;
        uint32_t asked = size;
        a.result = zip_load_member(path.c_str(), name, &out, &size);
        a.out_touched = out != &sentinel;
        // On success the reader hands over a heap buffer owned by the caller: it is copied into
        // data and freed here. The size variable by now holds the number of bytes loaded.
        if (a.result == 0 && a.out_touched) {
            a.data.assign(out, out + size);
            free(out);
        } else if (a.out_touched) {
            free(out);
        } else {
            EXPECT_EQ(size, asked) << "a failed load changed the size";
        }
    }
    a.size = size;
    a.messages = capture.take();
    return a;
}

// ---- Archives as the tools write them ----

struct Writer {
    const char* label;
    std::string command; // writes a.zip holding game.vb
    int method;
    bool descriptor; // sizes follow the data instead of sitting in the local header
};

TEST(ZipReader, LoadsMembersAsEachToolWritesThem) {
    // Each string breaks off inside the constant's name, and a table row adds STORED or DEFLATED
    // before py_end closes the call. The first form writes to a named file, the second to standard
    // output, which the row pipes through cat so that it cannot seek.
    const std::string py_file = "z = zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_";
    const std::string py_pipe = "z = zipfile.ZipFile(sys.stdout.buffer, \"w\", zipfile.ZIP_";
    const std::string py_end = "); z.write(\"game.vb\"); z.close()";
    const Writer writers[] = {
        {"zip -0", "zip -q -0 a.zip game.vb", 0, false},
        {"zip -9", "zip -q -9 a.zip game.vb", 8, false},
        {"zipfile stored", "python3 -c 'import zipfile; " + py_file + "STORED" + py_end + "'", 0,
         false},
        {"zipfile deflated", "python3 -c 'import zipfile; " + py_file + "DEFLATED" + py_end + "'",
         8, false},
        // Written to a pipe, zipfile cannot seek back and puts a data descriptor after the data.
        {"zipfile deflated to a pipe",
         "python3 -c 'import sys, zipfile; " + py_pipe + "DEFLATED" + py_end + "' | cat > a.zip", 8,
         true},
        {"zipfile stored to a pipe",
         "python3 -c 'import sys, zipfile; " + py_pipe + "STORED" + py_end + "' | cat > a.zip", 0,
         true},
    };
    // 70000 is above 65535, so the member's size needs more than 16 bits and a reader keeping only
    // the low half would report 4464.
    const Bytes content = sample_bytes(70000, 1);
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.label);
        // A new folder for each writer matters: the zip tool adds to an archive that already
        // exists, so a shared a.zip would mix the output of two tools.
        TempDir dir;
        write_file(dir.file("game.vb"), content);
        shell(dir, w.command);
        std::string path = dir.file("a.zip");
        Bytes archive = read_file(path);
        ASSERT_FALSE(archive.empty());
        // The archive really is of the kind named.
        EXPECT_EQ(get_u16(archive, directory_entry(archive) + 10), w.method);
        size_t local = local_header(archive);
        // Bit 3 of the local header's flags, value 8, announces a data descriptor. The
        // uncompressed size at offset 22 is then 0, so the right size found below has to come from
        // somewhere other than the local header.
        EXPECT_EQ((get_u16(archive, local + 6) & 8) != 0, w.descriptor);
        if (w.descriptor) {
            EXPECT_EQ(get_u32(archive, local + 22), 0u);
        }
        if (w.method == 8) {
            // Checked for deflated members only: a stored one takes its full size plus the
            // headers, so its archive is larger than the content.
            EXPECT_LT(archive.size(), content.size());
        }

        int count = 0;
        EXPECT_EQ(list_members(path, 1024, &count), std::vector<std::string>{"GAME.VB"});
        EXPECT_EQ(count, 1);
        Attempt a = attempt(path, "GAME.VB");
        EXPECT_EQ(a.query, -2);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.size, content.size());
        // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints this short message
        // and not two long byte vectors.
        EXPECT_TRUE(a.data == content) << "loaded member differs from the original";
        EXPECT_EQ(a.messages, "");
    }
}

TEST(ZipReader, SizeQueryAnswersOnlyWhenTheSizeIsTooSmall) {
    TempDir dir;
    const Bytes content = sample_bytes(5000, 2);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 a.zip game.vb");
    const std::string path = dir.file("a.zip");
    struct Case {
        uint32_t in_size;
        int result;
    };
    // The sizes stand on both sides of the limit for a 5000-byte member: 4999 is one too few and
    // answers -2, 5000 is just enough, and more is accepted as well.
    const Case cases[] = {{0, -2}, {4999, -2}, {5000, 0}, {9000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_size);
        uint32_t size = c.in_size;
        uint8_t* out = nullptr;
        EXPECT_EQ(zip_load_member(path.c_str(), "GAME.VB", &out, &size), c.result);
        // The real size is written back in every case, lowering 9000 to 5000 as well as raising 0
        // to 5000.
        EXPECT_EQ(size, 5000u);
        if (c.result == 0) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(memcmp(out, content.data(), content.size()), 0);
        } else {
            EXPECT_EQ(out, nullptr);
        }
        free(out);
    }
}

TEST(ZipReader, NamesMatchInAnyCaseAndByTheLastFolderComponent) {
    TempDir dir;
    const Bytes game = sample_bytes(3000, 3), other = sample_bytes(100, 4);
    shell(dir, "mkdir roms SUB");
    write_file(dir.file("roms/Game.vb"), game);
    write_file(dir.file("other.bin"), other);
    // With -r the tool also writes an entry for each folder, with a name ending in a slash and no
    // data. These are the ROMS/ and SUB/ entries in the listing below.
    shell(dir, "zip -q -9 -r a.zip roms other.bin SUB");
    const std::string path = dir.file("a.zip");
    EXPECT_EQ(list_members(path),
              (std::vector<std::string>{"ROMS/", "ROMS/GAME.VB", "OTHER.BIN", "SUB/"}));
    struct Case {
        const char* wanted;
        const Bytes* content; // null: not found
    };
    // A wanted name must equal the whole entry name or the part after a slash. AME.VB ends the
    // name but does not start after a slash, B/ likewise ends SUB/ only, SUB lacks the entry's
    // final slash, and GAME.V is merely the beginning of a name.
    const Case cases[] = {
        {"game.vb", &game},         {"GAME.VB", &game},   {"Roms/game.VB", &game},
        {"Other.Bin", &other},      {"SUB", nullptr},     {"B/", nullptr},
        {"AME.VB", nullptr},        {"ROMS", nullptr},    {"GAME.VB/", nullptr},
        {"XROMS/GAME.VB", nullptr}, {"GAME.VC", nullptr}, {"OTHER.BIM", nullptr},
        {"GAME.V", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        Attempt a = attempt(path, c.wanted);
        if (c.content != nullptr) {
            EXPECT_EQ(a.result, 0);
            EXPECT_TRUE(a.data == *c.content);
            EXPECT_EQ(a.messages, "");
        } else {
            EXPECT_EQ(a.query, -1);
            std::string wanted_upper = c.wanted;
            for (char& ch : wanted_upper)
                ch = static_cast<char>(toupper(ch));
            // The message gives the wanted name in capitals and the archive without its folder. It
            // appears once, since a query answering -1 is not followed by a load.
            EXPECT_EQ(a.messages, "Could not find " + wanted_upper + " in zipfile a.zip\n");
        }
    }
    // The folder entry matches itself with size 0: the query has nothing to report.
    uint32_t size = 0;
    // An offered size of 0 is already enough for an empty member, so the answer that more room is
    // needed cannot come. The call after it loads the folder entry with that same size.
    EXPECT_NE(zip_load_member(path.c_str(), "ROMS/", nullptr, &size), -2);
    uint8_t* out = nullptr;
    EXPECT_EQ(zip_load_member(path.c_str(), "roms/", &out, &size), 0);
    EXPECT_EQ(size, 0u);
    free(out);
}

TEST(ZipReader, EndRecordIsSoughtInTheLast8192Bytes) {
    struct Case {
        int comment;
        bool found;
    };
    // The end record takes 22 bytes before its comment. A comment of 8170 bytes puts its start
    // exactly 8192 bytes from the end of the file (8170 + 22); one byte more moves the signature's
    // first byte out of the searched range.
    const Case cases[] = {{0, true}, {8170, true}, {8171, false}, {20000, false}};
    const Bytes content = sample_bytes(400, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        TempDir dir;
        write_file(dir.file("game.vb"), content);
        // The comment repeats PK, so a search for the signature meets its first two bytes again
        // and again without the last two. An odd length is made up with one c: 8171 is 4085 pairs
        // and one more byte.
        python(dir, "import zipfile\nz = zipfile.ZipFile(\"a.zip\", \"w\")\nz.write(\"game.vb\")\n"
                    "z.comment = b\"PK\" * " +
                        std::to_string(c.comment / 2) + " + b\"c\" * " +
                        std::to_string(c.comment % 2) + "\nz.close()");
        const std::string path = dir.file("a.zip");
        Attempt a = attempt(path, "GAME.VB");
        if (c.found) {
            EXPECT_EQ(a.result, 0);
            EXPECT_TRUE(a.data == content);
        } else {
            EXPECT_EQ(a.result, -1);
            EXPECT_EQ(a.messages,
                      "Error in zipfile a.zip: couldn't find 'end of central dir' signature\n"
                      "Error reading 'end of central directory' in zipfile a.zip\n");
            EXPECT_TRUE(list_members(path).empty());
        }
    }
}

// ---- The four tests of a matching entry ----

struct EntryPatch {
    const char* label;
    std::function<void(Bytes&, size_t)> patch; // given the directory entry's offset
    std::string messages;                      // empty: the entry is still accepted
};

TEST(ZipReader, MatchingEntriesFailingATestAreRejected) {
    const std::string method_lines =
        "Error in zipfile a.zip: compression method for file GAME.VB unsupported.\n"
        "Method: $000c  must be $0000 (Stored) or $0008 (Deflated)\n";
    const std::string version_lines = "Error in zipfile a.zip: version for file GAME.VB too new.\n"
                                      "Version: $15 must be $14 or less\n";
    const std::string os_lines = "Error in zipfile a.zip: OS for file GAME.VB not supported.\n"
                                 "OS: $03 must be $00\n";
    const std::string disk_line = "Error in zipfile a.zip: zipfile cannot span disks\n";
    // The patches change the directory entry only: the version at offset 6, the OS byte at 7, the
    // method at 10 and the starting disk at 34. The last case shows that a failed test does not
    // stop the others and fixes the order of their messages: method, version, OS, disk.
    const EntryPatch patches[] = {
        {"method 12 (bzip2)", [](Bytes& b, size_t e) { put_u16(b, e + 10, 12); }, method_lines},
        {"version 0x15", [](Bytes& b, size_t e) { b[e + 6] = 0x15; }, version_lines},
        // The version byte is compared as a signed number, so 0x80 and above pass.
        {"version 0x80", [](Bytes& b, size_t e) { b[e + 6] = 0x80; }, ""},
        {"version 0x14", [](Bytes& b, size_t e) { b[e + 6] = 0x14; }, ""},
        {"OS byte 3", [](Bytes& b, size_t e) { b[e + 7] = 3; }, os_lines},
        {"disk 1", [](Bytes& b, size_t e) { put_u16(b, e + 34, 1); }, disk_line},
        {"all four",
         [](Bytes& b, size_t e) {
             put_u16(b, e + 10, 12);
             b[e + 6] = 0x15;
             b[e + 7] = 3;
             put_u16(b, e + 34, 1);
         },
         method_lines + version_lines + os_lines + disk_line},
    };
    TempDir dir;
    const Bytes content = sample_bytes(2000, 6);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 base.zip game.vb");
    const Bytes base = read_file(dir.file("base.zip"));
    const std::string path = dir.file("a.zip");
    for (const EntryPatch& p : patches) {
        SCOPED_TRACE(p.label);
        // Each patch starts from a fresh copy of the good archive, so the changes do not add up
        // from case to case.
        Bytes archive = base;
        p.patch(archive, directory_entry(archive));
        write_file(path, archive);
        Attempt a = attempt(path, "game.vb");
        if (p.messages.empty()) {
            EXPECT_EQ(a.result, 0);
            EXPECT_TRUE(a.data == content);
            EXPECT_EQ(a.messages, "");
        } else {
            EXPECT_EQ(a.query, -1);
            // A rejected entry counts as no match, so the line about the missing name follows the
            // reasons for the rejection.
            EXPECT_EQ(a.messages, p.messages + "Could not find GAME.VB in zipfile a.zip\n");
        }
    }
}

TEST(ZipReader, ARejectedEntryLeavesTheSearchToLaterOnesOfTheSameName) {
    TempDir dir;
    // Python warns when a name is added twice; the filter keeps that warning out of the command's
    // output. Both members are still written, in this order.
    python(dir, "import zipfile, warnings\nwarnings.simplefilter(\"ignore\")\n"
                "z = zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                "z.writestr(\"game.vb\", b\"first\" * 100)\n"
                "z.writestr(\"game.vb\", b\"second\" * 100)\nz.close()");
    const std::string path = dir.file("a.zip");
    Bytes archive = read_file(path);
    Attempt a = attempt(path, "GAME.VB");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(std::string(a.data.begin(), a.data.begin() + 5), "first");

    // directory_entry() without a number finds the first entry, the one that has just won. With an
    // unsupported method it is passed over, and the search reaches the second one.
    put_u16(archive, directory_entry(archive) + 10, 12);
    write_file(path, archive);
    a = attempt(path, "GAME.VB");
    EXPECT_EQ(a.result, 0);
    // Fatal, because the next check reads six bytes from the data. The length is that of the
    // second member: 6 letters times 100.
    ASSERT_EQ(a.data.size(), 600u);
    EXPECT_EQ(std::string(a.data.begin(), a.data.begin() + 6), "second");
    // Once for the size query, once for the load.
    const std::string lines =
        "Error in zipfile a.zip: compression method for file GAME.VB unsupported.\n"
        "Method: $000c  must be $0000 (Stored) or $0008 (Deflated)\n";
    EXPECT_EQ(a.messages, lines + lines);
}

// ---- Damaged archives ----

struct Damage {
    const char* label;
    bool stored; // damage the zip -0 archive instead of the zip -9 one
    std::function<void(Bytes&)> damage;
    int result; // 0 for "a decoder code": non-zero, and neither -1 nor -2
    std::string messages;
};

TEST(ZipReader, DamagedArchivesFailWithTheirMessages) {
    TempDir dir;
    const Bytes content = sample_bytes(4000, 7);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 deflated.zip game.vb && zip -q -0 stored.zip game.vb");
    const Bytes deflated = read_file(dir.file("deflated.zip"));
    const Bytes stored = read_file(dir.file("stored.zip"));
    const std::string path = dir.file("a.zip");
    // Read from the intact archive, because the expected message for a directory offset past the
    // end names this number of bytes.
    const uint32_t directory_size = get_u32(deflated, end_record(deflated) + 12);
    const std::string not_found = "Could not find GAME.VB in zipfile a.zip\n";
    const std::string no_end =
        "Error in zipfile a.zip: couldn't find 'end of central dir' signature\n"
        "Error reading 'end of central directory' in zipfile a.zip\n";
    const std::string span = "Unsupported zipfile a.zip: zipfile cannot span disks\n";
    const std::string no_local = "Error in zipfile a.zip: couldn't read 30 bytes from local file "
                                 "headerError reading 'local file header' in zipfile a.zip\n";
    // Sizes of the deflated member: local header at 18 and 22, directory entry at 20 and 24.
    auto set_sizes = [](Bytes& b, uint32_t compressed, uint32_t size) {
        // Both copies of each size are changed, so the local header and the directory entry still
        // agree and the failure comes from the value itself. A compressed size of 0 means that
        // field is left as it is.
        size_t l = local_header(b), e = directory_entry(b);
        if (compressed != 0) put_u32(b, l + 18, compressed), put_u32(b, e + 20, compressed);
        put_u32(b, l + 22, size);
        put_u32(b, e + 24, size);
    };
    // The cases go from the end record through the directory and the local header to the data.
    // Where the fields are patched in one place only, the case also shows which copy counts:
    // changing the compressed size in the local header alone is enough to make the load read too
    // much or too little.
    const Damage cases[] = {
        {"empty file", false, [](Bytes& b) { b.clear(); }, -1, no_end},
        {"cut in the middle", false, [](Bytes& b) { b.resize(b.size() / 2); }, -1, no_end},
        {"last byte cut off", false, [](Bytes& b) { b.pop_back(); }, -1, no_end},
        {"no entries", false,
         [](Bytes& b) { put_u16(b, end_record(b) + 8, 0), put_u16(b, end_record(b) + 10, 0); }, -1,
         span},
        {"negative entry count", false,
         [](Bytes& b) {
             // 0x8000 is -32768 when read as a signed 16-bit number. Both counts get the same
             // value, so the refusal does not come from a difference between them, which has its
             // own case.
             put_u16(b, end_record(b) + 8, 0x8000), put_u16(b, end_record(b) + 10, 0x8000);
         },
         -1, span},
        {"this disk differs", false, [](Bytes& b) { put_u16(b, end_record(b) + 4, 1); }, -1, span},
        {"entry counts differ", false, [](Bytes& b) { put_u16(b, end_record(b) + 8, 2); }, -1,
         span},
        {"directory offset past the end", false,
         [](Bytes& b) { put_u32(b, end_record(b) + 16, 0x7FFFFF00); }, -1,
         "Error in zipfile a.zip: couldn't read " + std::to_string(directory_size) +
             " bytes from central directory\n" + not_found},
        {"directory size past the end", false,
         [](Bytes& b) { put_u32(b, end_record(b) + 12, 5000); }, -1,
         "Error in zipfile a.zip: couldn't read 5000 bytes from central directory\n" + not_found},
        {"name running past the directory", false,
         [](Bytes& b) { put_u16(b, directory_entry(b) + 28, 0xFFFF); }, -1, not_found},
        {"comment running past the directory", false,
         [](Bytes& b) { put_u16(b, directory_entry(b) + 32, 200); }, -1, not_found},
        {"local header past the end", false,
         [](Bytes& b) { put_u32(b, directory_entry(b) + 42, 0xFFFFFFF0); }, -1, no_local},
        {"local header cut short", false,
         [](Bytes& b) {
             // Leaves only 20 bytes between the header's claimed place and the end of the file,
             // fewer than the 30 of its fixed part.
             put_u32(b, directory_entry(b) + 42, static_cast<uint32_t>(b.size() - 20));
         },
         -1, no_local},
        {"compressed data past the end", false,
         [&](Bytes& b) { put_u32(b, local_header(b) + 18, static_cast<uint32_t>(b.size())); }, -1,
         "Error in zipfile a.zip: couldn't read " + std::to_string(deflated.size()) +
             " bytes of compressed data\nCould not create input buffer for zipfile a.zip\n"},
        {"stored data past the end", true,
         [&](Bytes& b) { set_sizes(b, static_cast<uint32_t>(b.size()), 4000); }, -1,
         "Error in zipfile a.zip: couldn't read " + std::to_string(stored.size()) +
             " bytes of compressed data\nCouldn't extract uncompressed file from zipfile a.zip\n"},
        {"output larger than a cartridge", false, [&](Bytes& b) { set_sizes(b, 0, 0x7FFFFFFF); },
         -1, "Couldn't allocate 2147483647 bytes for zipfile a.zip output buffer\n"},
        {"stored member larger than a cartridge", true,
         [&](Bytes& b) { set_sizes(b, 0x7FFFFFFF, 0x7FFFFFFF); }, -1,
         "Couldn't allocate 2147483647 bytes for input buffer for zipfile a.zip\n"
         "Couldn't extract uncompressed file from zipfile a.zip\n"},
        {"invalid block type", false, [](Bytes& b) { b[member_data(b)] = 0xFF; }, 0,
         "Error 1 inflating compressed file from zipfile a.zip\n"},
        {"stream cut short", false, [](Bytes& b) { put_u32(b, local_header(b) + 18, 10); }, 0,
         "Error 2 inflating compressed file from zipfile a.zip\n"},
        {"output smaller than the stream", false, [&](Bytes& b) { set_sizes(b, 0, 100); }, 0,
         "Error 3 inflating compressed file from zipfile a.zip\n"},
        {"local method 12", false, [](Bytes& b) { put_u16(b, local_header(b) + 8, 12); }, -1,
         "Error in zipfile a.zip: compression method for file GAME.VB unsupported.\n"
         "Method: $000c  must be $0000 (Stored) or $0008 (Deflated)\n"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes archive = c.stored ? stored : deflated;
        c.damage(archive);
        write_file(path, archive);
        Attempt a = attempt(path, "GAME.VB");
        // For these cases the result is the decoder's own code. It must differ from -2 in
        // particular, which a caller would take for a request for a larger buffer.
        if (c.result == 0) {
            EXPECT_NE(a.result, 0);
            EXPECT_NE(a.result, -1);
            EXPECT_NE(a.result, -2);
        } else {
            EXPECT_EQ(a.result, c.result);
        }
        EXPECT_FALSE(a.out_touched);
        // The text covers both calls, yet each message is expected once: either the query fails
        // and no load follows, or the query answers -2 silently and only the load meets the
        // damage.
        EXPECT_EQ(a.messages, c.messages);
    }
    // Made only after the loop, since each attempt() sets up a capture of its own and leaves the
    // reader's stream null when it ends.
    MessageCapture capture;
    uint32_t size = 0;
    const std::string missing = dir.file("missing.zip");
    EXPECT_EQ(zip_load_member(missing.c_str(), "GAME.VB", nullptr, &size), -1);
    // This message carries the path as it was given, unlike those above, which name only the last
    // component.
    EXPECT_EQ(capture.take(), "Could not open zipfile " + missing + "\n");
    EXPECT_TRUE(list_members(missing).empty());
}

TEST(ZipReader, ExtraEntriesCountedButAbsentEndTheWalk) {
    TempDir dir;
    const Bytes content = sample_bytes(800, 8);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 a.zip game.vb");
    const std::string path = dir.file("a.zip");
    Bytes archive = read_file(path);
    // Both counts are raised together because unequal ones are refused before the directory is
    // read. With 50 entries announced and one present, the walk has to stop where the directory's
    // bytes run out.
    put_u16(archive, end_record(archive) + 8, 50);
    put_u16(archive, end_record(archive) + 10, 50);
    write_file(path, archive);
    EXPECT_EQ(list_members(path), std::vector<std::string>{"GAME.VB"});
    Attempt a = attempt(path, "GAME.VB");
    EXPECT_EQ(a.result, 0);
    EXPECT_TRUE(a.data == content);
    EXPECT_EQ(attempt(path, "OTHER.VB").messages, "Could not find OTHER.VB in zipfile a.zip\n");
}

TEST(ZipReader, MemberDecodingShortOfItsSizeEndsInZeroes) {
    TempDir dir;
    const Bytes content = sample_bytes(3000, 9);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 a.zip game.vb");
    const std::string path = dir.file("a.zip");
    Bytes archive = read_file(path);
    // Fill the output with junk first, so leftover heap contents would show.
    for (int i = 0; i < 8; ++i)
        free(memset(malloc(3100), 0xA5, 3100));
    // Both copies of the size claim 100 bytes more than the stream decodes to. The load still
    // succeeds, with 3000 decoded bytes followed by 100 zeroes.
    put_u32(archive, local_header(archive) + 22, 3100);
    put_u32(archive, directory_entry(archive) + 24, 3100);
    write_file(path, archive);
    Attempt a = attempt(path, "GAME.VB");
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(a.data.size(), 3100u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), a.data.begin()));
    EXPECT_EQ(std::count(a.data.begin() + 3000, a.data.end(), 0), 100);
}

TEST(ZipReader, ListingNeverOverrunsTheNamesBuffer) {
    TempDir dir;
    python(dir, "import zipfile\nz = zipfile.ZipFile(\"a.zip\", \"w\")\n"
                "for n in [\"a.vb\", \"bb.vb\", \"ccc.vb\"]: z.writestr(n, n)\nz.close()");
    const std::string path = dir.file("a.zip");
    struct Case {
        size_t size;
        std::vector<std::string> names;
    };
    // With their zero bytes the names need 5, 6 and 7 bytes, 18 in all. A buffer of 17 holds the
    // first two in 11 and leaves 6, too few for the third; a size of 4 cannot take even the first.
    // A name that does not fit is left out whole, and the count covers only those stored.
    const Case cases[] = {
        {1024, {"A.VB", "BB.VB", "CCC.VB"}},
        {18, {"A.VB", "BB.VB", "CCC.VB"}},
        {17, {"A.VB", "BB.VB"}},
        {5, {"A.VB"}},
        {4, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        int count = -1;
        EXPECT_EQ(list_members(path, c.size, &count), c.names);
        EXPECT_EQ(count, static_cast<int>(c.names.size()));
    }
}

TEST(ZipReader, LongNamesAreHeldWhole) {
    TempDir dir;
    const std::string long39 = "abcdefghijklmnopqrstuvwxyz0123456789.vb";
    const std::string long300(300, 'n');
    python(dir, "import zipfile\nz = zipfile.ZipFile(\"a.zip\", \"w\", zipfile.ZIP_DEFLATED)\n"
                "z.writestr(\"" +
                    long300 + "\", b\"three hundred\")\nz.writestr(\"" + long39 +
                    "\", b\"thirty-nine\")\nz.close()");
    const std::string path = dir.file("a.zip");
    std::string upper39 = long39;
    for (char& ch : upper39)
        ch = static_cast<char>(toupper(ch));
    // Entry names are cut to 254 characters; the listing and the search cut them alike.
    EXPECT_EQ(list_members(path), (std::vector<std::string>{std::string(254, 'N'), upper39}));

    Attempt a = attempt(path, long39.c_str());
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "thirty-nine");
    // A wanted name cut at 31 characters must not pass for the longer entry.
    EXPECT_EQ(attempt(path, long39.substr(0, 31).c_str()).result, -1);
    // The wanted name is exactly as long as the cut entry name, so it matches the 300-letter
    // member, whose data must then be found despite the longer name in the archive.
    a = attempt(path, std::string(254, 'n').c_str());
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(std::string(a.data.begin(), a.data.end()), "three hundred");
}

size_t open_descriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    // The count includes the folder's two dot entries and the descriptor opendir() itself uses.
    // These extras are the same on every call, so two counts can be compared, but one alone is not
    // the number of open files.
    while (d != nullptr && readdir(d) != nullptr)
        ++n;
    if (d != nullptr) closedir(d);
    return n;
}

TEST(ZipReader, EveryPathClosesTheArchive) {
    TempDir dir;
    const Bytes content = sample_bytes(3000, 10);
    write_file(dir.file("game.vb"), content);
    shell(dir, "zip -q -9 good.zip game.vb");
    Bytes bad = read_file(dir.file("good.zip"));
    // The lowest bits of this byte are the last-block flag and the two bits of the block type; all
    // set, they give the invalid type 3. The archive's structure stays intact, so the failure
    // comes in the decoder, while the file is already being read.
    bad[member_data(bad)] = 0xFF;
    write_file(dir.file("bad.zip"), bad);
    write_file(dir.file("junk.zip"), sample_bytes(100, 11));
    size_t before = open_descriptors();
    // The three archives end the reader in different places: after a good load, in the decoder,
    // and at the search for the end record. The name NONE adds the case of a member that is not
    // found. The capture inside attempt() writes to memory and takes no descriptor.
    for (const char* name : {"good.zip", "bad.zip", "junk.zip"}) {
        const std::string path = dir.file(name);
        list_members(path);
        for (const char* member : {"GAME.VB", "NONE"})
            attempt(path, member);
    }
    EXPECT_EQ(open_descriptors(), before);
}

// ---- The raw decoder ----

Bytes deflate_raw(const Bytes& data, int level, int strategy) {
    z_stream s{};
    // Negative window bits ask zlib for a bare deflate stream, with no header or checksum, the
    // form a zip member has. The zeroed structure selects zlib's default allocators.
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // The bound is asked for after the initialisation, as it depends on the settings. With that
    // much room a single call with Z_FINISH completes the stream, and the buffer is then cut to
    // the bytes written.
    Bytes out(deflateBound(&s, data.size()));
    s.next_in = const_cast<Bytef*>(data.data());
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

TEST(InflateRaw, DecodesEveryBlockKind) {
    // A stored block holds at most 65535 bytes, so at level 0 these 100000 bytes need more than
    // one block and the decoder has to carry on across the boundary.
    const Bytes data = sample_bytes(100000, 12);
    struct Case {
        const char* label;
        int level, strategy;
        int block_type; // of the first block
    };
    const Case cases[] = {{"stored blocks", 0, Z_DEFAULT_STRATEGY, 0},
                          {"fixed Huffman", 9, Z_FIXED, 1},
                          {"dynamic Huffman", 9, Z_DEFAULT_STRATEGY, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes packed = deflate_raw(data, c.level, c.strategy);
        // Bit 0 of the first byte is the last-block flag and bits 1 and 2 are the type. The check
        // makes sure that zlib really chose the kind of block the case is named after.
        EXPECT_EQ((packed[0] >> 1) & 3, c.block_type);
        Bytes out(data.size());
        EXPECT_EQ(inflate_raw(packed.data(), packed.size(), out.data(), out.size()), 0);
        EXPECT_TRUE(out == data);
    }
}

TEST(InflateRaw, RejectsStreamsThatWouldOverrunEitherSide) {
    const Bytes data = sample_bytes(5000, 13);
    const Bytes packed = deflate_raw(data, 9, Z_DEFAULT_STRATEGY);
    struct Case {
        const char* label;
        Bytes input;
        size_t out_size;
    };
    // The handmade streams begin with a last block: 0x07 is binary 111, type 3; 0x01 is type 0,
    // whose length 5 would need the complement 0xFFFA but has 0; 0x05 is binary 101, type 2,
    // followed by zero bits that leave its code length table without a code.
    const Case cases[] = {
        {"empty input", {}, 10},
        {"cut short", Bytes(packed.begin(), packed.end() - 3), data.size()},
        {"output one byte short", packed, data.size() - 1},
        {"reserved block type", {0x07, 0, 0, 0}, 10},
        {"stored block length check", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'}, 10},
        {"incomplete code length table", {0x05, 0, 0, 0, 0, 0, 0, 0}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The decoder is told only out_size; the 16 bytes after it are guards that must all keep
        // the value 0x5A. Bytes before them may have been written even though the stream is
        // rejected.
        Bytes out(c.out_size + 16, 0x5A);
        int code = inflate_raw(c.input.data(), c.input.size(), out.data(), c.out_size);
        EXPECT_NE(code, 0);
        EXPECT_NE(code, -2);
        EXPECT_EQ(std::count(out.begin() + c.out_size, out.end(), 0x5A), 16);
    }
}

// ---- The cartridge loader through the real binary ----

TEST(ZipCartridge, LoadsTheFirstMemberOfAnArchive) {
    TempDir dir;
    // The processor starts at 0xFFFFFFF0, where the jump leads to start. The program then writes
    // 0x17 to the first byte of cartridge RAM at 0x06000000 and loops for ever, so it has to be
    // ended from outside.
    v810::Assembled program = v810::assemble(R"(
        .org 0x07000000
start:  li 0x06000000, r5
        movea 0x17, r0, r6
        st.b r6, 0[r5]
loop:   br loop
        .org 0xFFFFFFF0
        jr start
)",
                                             0x1000);
    ASSERT_TRUE(program.ok()) << program.error;
    write_file(dir.file("game.vb"), program.image);
    // The bare program is removed after zipping, so the emulator can get it only from the archive.
    shell(dir, "zip -q -9 game.zip game.vb && rm game.vb");
    // The save file is named after the archive; the member's program changes it.
    write_file(dir.file("game.ram"), Bytes(8192, 0x42));
    std::string output;
    // The commands arrive on standard input. The doubled backslashes leave \n for the shell's
    // printf to turn into line ends.
    EXPECT_EQ(run_command("cd '" + dir.path +
                              "' && printf 't 10\\nq\\n' | '" HALCOT_BINARY "' game.zip -debug",
                          &output),
              0)
        << output;
    EXPECT_EQ(output.find("error"), std::string::npos) << output;
    Bytes save = read_file(dir.file("game.ram"));
    ASSERT_EQ(save.size(), 8192u);
    // Byte 0 shows that the member's program ran, and byte 99, still 0x42, that the existing save
    // was loaded first and not replaced by an empty one.
    EXPECT_EQ(save[0], 0x17);
    EXPECT_EQ(save[99], 0x42);
}

// A program that stores 0x17 at the start of cartridge RAM: its save shows that it ran.
Bytes storing_cartridge() {
    v810::Assembled program = v810::assemble(R"(
        .org 0x07000000
start:  li 0x06000000, r5
        movea 0x17, r0, r6
        st.b r6, 0[r5]
loop:   br loop
        .org 0xFFFFFFF0
        jr start
)",
                                             0x1000);
    // A fatal assertion is not possible in a function that returns a value, so a failed assembly
    // is reported here and the image is returned all the same.
    EXPECT_TRUE(program.ok()) << program.error;
    return program.image;
}

// An archive of storing_cartridge() as game.vb, made by zip with its options, as bytes.
Bytes zipped(const TempDir& d, const std::string& options) {
    write_file(d.file("game.vb"), storing_cartridge());
    // An older made.zip is deleted first because zip would add to it. The bare program goes
    // afterwards, leaving the archive as its only copy in the folder.
    shell(d, "rm -f made.zip && zip -q " + options + " made.zip game.vb && rm game.vb");
    return read_file(d.file("made.zip"));
}

// The loader knows an archive by its bytes, whatever its name, takes its first member that is a
// file, and says why an archive is refused.
TEST(ZipCartridge, LoaderKnowsArchivesByTheirBytes) {
    struct Case {
        const char* file;
        // Fills an empty folder with the file to be loaded; any other files it leaves there do not
        // matter, as the emulator is given the name.
        std::function<void(const TempDir&)> make;
        const char* line; // the last line, or null: the member ran and left its save
        const char* save;
    };
    // The accepted cases separate name from content: bare programs named like archives, and
    // archives in capitals or with no extension. The save's name replaces only the last extension,
    // so game.zip.vb gives game.zip.ram. In dir.zip the folder's own entry comes first and has to
    // be passed over.
    const Case cases[] = {
        {"game.zip.vb",
         [](const TempDir& d) { write_file(d.file("game.zip.vb"), storing_cartridge()); }, nullptr,
         "game.zip.ram"},
        {"plain.zip",
         [](const TempDir& d) { write_file(d.file("plain.zip"), storing_cartridge()); }, nullptr,
         "plain.ram"},
        {"GAME.ZIP", [](const TempDir& d) { write_file(d.file("GAME.ZIP"), zipped(d, "-9")); },
         nullptr, "GAME.ram"},
        {"archive", [](const TempDir& d) { write_file(d.file("archive"), zipped(d, "-0")); },
         nullptr, "archive.ram"},
        {"dir.zip",
         [](const TempDir& d) {
             shell(d, "mkdir roms");
             write_file(d.file("roms/game.vb"), storing_cartridge());
             shell(d, "zip -q -r dir.zip roms");
         },
         nullptr, "dir.ram"},
        {"folders.zip",
         [](const TempDir& d) { shell(d, "mkdir -p a/b && zip -q -r folders.zip a"); },
         "Zip error opening folders.zip (no file member)\n", nullptr},
        {"encrypted.zip",
         [](const TempDir& d) { write_file(d.file("encrypted.zip"), zipped(d, "-P secret")); },
         "Zip error opening encrypted.zip (encrypted)\n", nullptr},
        {"method.zip",
         [](const TempDir& d) {
             Bytes b = zipped(d, "-9");
             // The method is changed in both headers, so they agree and the archive is refused for
             // the method alone.
             put_u16(b, local_header(b) + 8, 12);
             put_u16(b, directory_entry(b) + 10, 12);
             write_file(d.file("method.zip"), b);
         },
         "Zip error opening method.zip (unsupported compression method)\n", nullptr},
        {"corrupt.zip",
         [](const TempDir& d) {
             Bytes b = zipped(d, "-9");
             b[member_data(b)] = 0xFF;
             write_file(d.file("corrupt.zip"), b);
         },
         "Zip error reading corrupt.zip (damaged)\n", nullptr},
        {"cut.zip",
         [](const TempDir& d) {
             Bytes b = zipped(d, "-9");
             // Half the file lacks the end record, so the archive fails on opening; the case
             // before it has a good directory and fails only when the member is read.
             b.resize(b.size() / 2);
             write_file(d.file("cut.zip"), b);
         },
         "Zip error opening cut.zip (damaged)\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        c.make(dir);
        std::string output;
        const int status = run_command("cd '" + dir.path + "' && printf 't 10\\nq\\n' | '" +
                                           HALCOT_BINARY + "' '" + c.file + "' -debug",
                                       &output);
        if (c.line == nullptr) {
            EXPECT_EQ(status, 0) << output;
            // The missing first letter makes the search find both Error and error.
            EXPECT_EQ(output.find("rror"), std::string::npos) << output;
            const Bytes save = read_file(dir.file(c.save));
            // Fatal, since the next line reads the first byte. No save existed beforehand, so the
            // file itself also shows that the emulator wrote one in full.
            ASSERT_EQ(save.size(), 8192u) << output;
            EXPECT_EQ(save[0], 0x17);
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(output.ends_with(c.line)) << output;
        // The first and last occurrence coincide only when there is at most one; with the check
        // above, the refusal is reported exactly once and nothing follows it.
        EXPECT_EQ(output.find("Zip error"), output.rfind("Zip error")) << output;
    }
}

} // namespace
