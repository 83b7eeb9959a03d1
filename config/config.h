// The configuration records shared by the door and the setup program: the system record `TOTAL`
// (QUINUSER.DAT) and the partition table `M3` of 40 partition records `M2` (QUINPART.DAT). Each
// file is the exact little-endian memory image of its record, so the structures below are packed
// and their layout is pinned down field by field at compile time. Text fields are fixed arrays of
// code page 437 bytes ending in NUL; a damaged field without a NUL ends at the field's end.
//
// This module knows nothing of consoles or door kits: each program keeps its own globals `gen` and
// `pt` of these types and does its own reporting.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace config {

static_assert(std::endian::native == std::endian::little,
              "the records are the files' little-endian images");

#pragma pack(push, 1)

// The system record.
struct TOTAL {
    std::array<char, 41> qntpath;      // used by neither program; written back as read
    std::array<uint8_t, 6> reserved_41;
    std::array<char, 9> menname;       // main menu file name, no extension
    std::array<char, 9> welname;       // welcome file name, no extension
    std::array<char, 9> protname;      // protocol menu file name, no extension
    std::array<uint8_t, 13> reserved_74;
    std::array<char, 21> cmdpmpt;      // the door's command prompt
    std::array<uint8_t, 2> reserved_108;
    int16_t excess_cr;                 // prompts in a row allowed at one question
};

// One partition of the door's menu.
struct M2 {
    std::array<char, 31> title;
    std::array<char, 61> fname;        // download file name(s)
    std::array<char, 61> tname;        // text file shown to the caller
    std::array<char, 5> key;           // used by neither program; "XXXX"
    std::array<char, 71> exittalk;     // printed before the door ends with `egress`
    std::array<char, 11> pwchk;        // empty or "NONE" (any case): no password
    int16_t task;                      // 0 to 6, see task_text
    int16_t seclvl;                    // used by neither program; 0
    int16_t egress;                    // errorlevel for tasks 1, 2 and 5
};

inline constexpr int partition_count = 40;

// The partition table.
struct M3 {
    std::array<M2, partition_count> part;
};

#pragma pack(pop)

static_assert(sizeof(TOTAL) == 112);
static_assert(offsetof(TOTAL, qntpath) == 0);
static_assert(offsetof(TOTAL, reserved_41) == 41);
static_assert(offsetof(TOTAL, menname) == 47);
static_assert(offsetof(TOTAL, welname) == 56);
static_assert(offsetof(TOTAL, protname) == 65);
static_assert(offsetof(TOTAL, reserved_74) == 74);
static_assert(offsetof(TOTAL, cmdpmpt) == 87);
static_assert(offsetof(TOTAL, reserved_108) == 108);
static_assert(offsetof(TOTAL, excess_cr) == 110);

static_assert(sizeof(M2) == 246);
static_assert(offsetof(M2, title) == 0);
static_assert(offsetof(M2, fname) == 31);
static_assert(offsetof(M2, tname) == 92);
static_assert(offsetof(M2, key) == 153);
static_assert(offsetof(M2, exittalk) == 158);
static_assert(offsetof(M2, pwchk) == 229);
static_assert(offsetof(M2, task) == 240);
static_assert(offsetof(M2, seclvl) == 242);
static_assert(offsetof(M2, egress) == 244);

static_assert(sizeof(M3) == 9840);
static_assert(offsetof(M3, part) == 0);

// File names: no directory part, so both programs work in the current directory.
inline constexpr const char* user_file = "QUINUSER.DAT";
inline constexpr const char* part_file = "QUINPART.DAT";

// The task types and the setup program's text for each.
inline constexpr int task_count = 7;
inline constexpr std::array<std::string_view, task_count> task_text = {
    "NOT active",
    "Exit with errorlevel",
    "Flash text file, then exit with errorlevel",
    "Flash text file",
    "D/l file",
    "Flash text file, confirm exit, then exit with errorlevel",
    "Flash text file, confirm d/l, then d/l file",
};

// The text of a field: up to its first NUL, or the whole field when a damaged file left none.
template <std::size_t N>
std::string_view text_of(const std::array<char, N>& field) {
    std::size_t len = 0;
    while (len < N && field[len] != '\0') ++len;
    return {field.data(), len};
}

// Stores `text` and its NUL as strcpy would, leaving the bytes after the NUL as they were. The
// caller enforces the limit; a longer text is cut to N - 1 bytes so the field always ends in NUL.
template <std::size_t N>
void set_text(std::array<char, N>& field, std::string_view text) {
    std::size_t len = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < len; ++i) field[i] = text[i];
    field[len] = '\0';
}

// Records as created when their file is missing: the defaults, zero everywhere else.
TOTAL default_total();
M2 default_partition();
M3 default_table();

// The partition after the setup program's "clear": title and fname "-NOTHING-", key "XXXX",
// task, seclvl and egress 0; tname, exittalk and pwchk keep their values.
void clear_partition(M2& p);

// What became of reading or writing a record file. A record file is the record's exact image:
// anything else (a file that cannot be opened, that is not a regular file, or whose size is not
// the record's) is not a configuration, and a program never writes over it on a guess.
enum class FileState {
    ok,
    missing,      // no such file (the only state in which a program may make a new one)
    unreadable,   // exists but cannot be opened or read; `error` holds the errno
    not_regular,  // a directory, FIFO, device or socket
    wrong_size,   // `size` bytes instead of the record's
    read_only,    // a save found the file without write permission (mode 0444): not replaced
    failed,       // a save failed; `error` holds the errno, the old file is as it was
};

struct FileResult {
    FileState state = FileState::ok;
    int error = 0;         // errno for unreadable and failed
    int64_t size = 0;      // the file's size for wrong_size
    std::size_t want = 0;  // the record's size
    bool ok() const { return state == FileState::ok; }
};

// The reason in words, for a sysop: "No such file or directory", "Permission denied", "not a
// regular file", "50 bytes, not 112", "the file is read-only", "No space left on device".
std::string reason(const FileResult& r);

// The state of a record file whose size is `size` bytes (the door reads through DOS and only
// asks this).
FileResult check_size(int64_t size, std::size_t want);

// Reads the record from `path` in one block, without ever blocking (a FIFO or a device is
// not_regular, never waited on). The record is changed only when the result is ok.
FileResult read_record(const char* path, TOTAL& rec);
FileResult read_record(const char* path, M3& rec);

// Replaces `path` with the record's image without ever leaving a partial file: the bytes go to a
// temporary file in the same directory (`NAME.<pid>-XXXXXX`), which is flushed to disk and then
// renamed over `path`. A file without any write permission is respected (read_only). On any
// failure the old file stays as it was and the temporary file is removed.
FileResult write_record(const char* path, const TOTAL& rec);
FileResult write_record(const char* path, const M3& rec);

// The byte-level forms behind the above, for any record image.
FileResult read_block(const char* path, void* data, std::size_t size);
FileResult write_block(const char* path, const void* data, std::size_t size);

// Removes the temporary files a killed save of `path` left in its directory: names
// `NAME.<pid>-XXXXXX` whose process no longer runs. Returns how many were removed.
int remove_stale_temporaries(const char* path);

}  // namespace config
