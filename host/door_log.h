// The door's log file on Linux: one line per event, "YYYY-MM-DD HH:MM:SS node N pid P: text",
// appended with one write() each (O_APPEND), so doors on several nodes can share one file without
// tearing each other's lines. Bounded: a line that would take the file past its limit first
// renames it to NAME.1 (the one old generation kept; a node that finds its file renamed by
// another reopens the name). Writing never blocks and never fails the door: a log that cannot be
// opened or written loses the line and nothing else happens.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

struct LogSettings {
    enum class Kind { none, file, standard_error };
    Kind kind = Kind::none;
    std::string path;                   // file: an absolute path
    uint64_t max_bytes = 1024 * 1024;   // file: rotated past this
};

// The settings a door gives its log from the environment: `path_var` names the file ("-" is
// standard error, "none" no log; unset or empty: `default_name` in the current directory, made
// absolute now) and `max_var` the limit in bytes (unset or not a positive number: 1 MiB).
LogSettings log_settings_from_environment(const std::function<const char*(const char*)>& env,
                                          const char* default_name, const char* path_var,
                                          const char* max_var);

class DoorLog {
public:
    explicit DoorLog(LogSettings settings);
    ~DoorLog();
    DoorLog(const DoorLog&) = delete;
    DoorLog& operator=(const DoorLog&) = delete;

    const LogSettings& settings() const { return settings_; }
    void set_node(std::string_view node);
    // Control characters in text become '?', so one event is always one line.
    void write(std::string_view text);
    // The whole line as write() would put it, without the line end (for tests).
    std::string format(std::string_view text) const;

private:
    void open_file();
    void rotate_if_due(std::size_t line_bytes);

    LogSettings settings_;
    std::string node_ = "-";
    int fd_ = -1;
};

}  // namespace host
