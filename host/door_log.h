// The door's log file on Linux: one line per event, "YYYY-MM-DD HH:MM:SS node N pid P: text",
// appended with one write() each (O_APPEND), so doors on several nodes can share one file without
// tearing each other's lines. Bounded: a line that would take the file past its limit first
// renames it to NAME.1 (the one old generation kept; a node that finds its file renamed by
// another reopens the name). Nodes check the size without a lock, so a file can pass its limit
// by at most one line of each other node writing at that moment. Writing never blocks and never
// fails the door: a log that cannot be opened or written loses the line and nothing else happens
// to the door; a file that cannot be opened (a missing directory, one the door's user may not
// write) is said once through take_refusal(), and the open is tried again for the next line.
//
// The log is opened without following a symbolic link, and only a regular file is a log: a link,
// a pipe or a device turns the log off (take_refusal() says why, once, for the caller to tell).
//
// One door is one session, and no session crowds out the others: a run of identical events is
// one line and, once a different event (or the end) comes, one more with the count ("... (the
// same 1,499 more times)"); and a session writes at most `session_bytes` to a file. What it
// would have written beyond that is counted in one line written before its "end:" line (or when
// the log is closed), which, like that line, is always written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

struct LogSettings {
    enum class Kind { none, file, standard_error };
    Kind kind = Kind::none;
    std::string path;                    // file: an absolute path
    uint64_t max_bytes = uint64_t{1024} * 1024;  // file: rotated past this
    uint64_t session_bytes = UINT64_MAX; // file: what one session may write
};

// The share of the file's limit one session may write.
inline constexpr uint64_t kSessionShare = 8;  // max_bytes / 8

// The settings a door gives its log from the environment: `path_var` names the file ("-" is
// standard error, "none" no log; unset or empty: `default_name` in the current directory, made
// absolute now) and `max_var` the limit in bytes (unset or not a positive number: 1 MiB); a
// session's share is an eighth of the limit.
LogSettings log_settings_from_environment(const std::function<const char*(const char*)>& env,
                                          const char* default_name, const char* path_var,
                                          const char* max_var);

// "1,499": a count as the log writes it.
std::string grouped_count(uint64_t n);

class DoorLog {
public:
    explicit DoorLog(LogSettings settings);
    ~DoorLog();
    DoorLog(const DoorLog&) = delete;
    DoorLog& operator=(const DoorLog&) = delete;

    const LogSettings& settings() const { return settings_; }
    void set_node(std::string_view node);
    // Control characters in text (C0, DEL and the C1 bytes 80h-9Fh) become '?', so one event is
    // always one line and a terminal showing the log takes none of it as a command.
    void write(std::string_view text);
    // The whole line as write() would put it, without the line end (for tests).
    std::string format(std::string_view text) const;
    // Why the file is not used (a link, not a regular file, a file that cannot be opened), the
    // first time it is asked after the refusal; empty otherwise.
    std::string take_refusal();

private:
    void open_file();
    void rotate_if_due(std::size_t line_bytes);
    void put(const std::string& text, bool always);
    void flush_repeats();
    void flush_overflow();

    LogSettings settings_;
    std::string node_ = "-";
    int fd_ = -1;
    bool refused_ = false;
    bool told_unwritable_ = false;  // a file that cannot be opened has been said
    std::string refusal_;        // not yet taken
    std::string last_;           // the last event written, as written
    uint64_t repeats_ = 0;       // times it came again since
    uint64_t written_ = 0;       // bytes this session wrote to the file
    uint64_t held_back_ = 0;     // lines past the session's share
};

}  // namespace host
