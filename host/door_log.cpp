// The door's log file: see door_log.h.
#include "host/door_log.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

// Turns environment values into log settings and writes event lines to a file, to descriptor 2 or
// nowhere. write() drives the rest: it formats the line, opens the file on first use, lets
// rotate_if_due() swap a file that has no room, then writes the line. These steps share fd_, where
// -1 means no open file, so write() tests it again after rotation.
LogSettings log_settings_from_environment(const std::function<const char*(const char*)>& env,
                                          const char* default_name, const char* path_var,
                                          const char* max_var) {
    LogSettings s;
    const char* value = env(path_var);
    std::string path = value != nullptr ? value : "";
    if (path == "none") return s;
    if (path == "-") {
        s.kind = LogSettings::Kind::standard_error;
        return s;
    }
    if (path.empty()) path = default_name;
    // Made absolute here because the path is used again at later reopens, when the working
    // directory may have changed. If getcwd() fails, the path stays relative.
    if (path.front() != '/') {
        std::array<char, 4096> cwd{};
        if (::getcwd(cwd.data(), cwd.size()) != nullptr) path = std::string(cwd.data()) + "/" + path;
    }
    s.kind = LogSettings::Kind::file;
    s.path = path;
    if (const char* max = env(max_var); max != nullptr && *max != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(max, &end, 10);
        // "64k" stops at the k and keeps the default, as does a value that overflows. A leading
        // minus needs its own test: strtoull() accepts it and wraps to a huge number.
        if (errno == 0 && *end == '\0' && n > 0 && max[0] != '-') s.max_bytes = n;
    }
    return s;
}

DoorLog::DoorLog(LogSettings settings) : settings_(std::move(settings)) {}

DoorLog::~DoorLog() {
    if (fd_ >= 0) ::close(fd_);
}

void DoorLog::set_node(std::string_view node) {
    std::string n;
    for (char c : node) {
        // Drops spaces too, so the name stays one word in the line: "node 3" becomes "node3".
        if (c > ' ' && c < 0x7F) n += c;
    }
    node_ = n.empty() ? "-" : n;
}

std::string DoorLog::format(std::string_view text) const {
    std::array<char, 64> stamp{};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &tm);
    std::string line = stamp.data();
    line += " node " + node_ + " pid " + std::to_string(::getpid()) + ": ";
    for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return line;
}

void DoorLog::open_file() {
    // O_NONBLOCK makes opening a FIFO that has no reader fail instead of wait.
    fd_ = ::open(settings_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
}

void DoorLog::rotate_if_due(std::size_t line_bytes) {
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) return;
    // Another node rotated (or the sysop removed) the file: follow the name.
    if (::stat(settings_.path.c_str(), &named) != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev) {
        ::close(fd_);
        open_file();
        if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return;
    }
    // With a limit of 1000 and 960 bytes present, a 40-byte line still fits and 41 rotates. An
    // empty file takes even an oversized line, as rotating it would gain no room.
    if (mine.st_size == 0 || static_cast<uint64_t>(mine.st_size) + line_bytes <= settings_.max_bytes) return;
    // One node renames; the lock and the second look keep two nodes from rotating twice.
    if (::flock(fd_, LOCK_EX) != 0) return;
    // If another node renamed the file while this one waited for the lock, the name has a
    // different inode or is absent, and the rename is skipped.
    if (::stat(settings_.path.c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
        static_cast<uint64_t>(named.st_size) + line_bytes > settings_.max_bytes) {
        ::rename(settings_.path.c_str(), (settings_.path + ".1").c_str());
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    open_file();
}

void DoorLog::write(std::string_view text) {
    if (settings_.kind == LogSettings::Kind::none) return;
    const std::string line = format(text) + "\n";
    int fd = 2;
    if (settings_.kind == LogSettings::Kind::standard_error) {
        // Standard error is shared with whoever started the door, so it stays blocking; a reader
        // that stopped reading (a full pipe) costs the line, never a wait.
        pollfd p{2, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    }
    if (settings_.kind == LogSettings::Kind::file) {
        if (fd_ < 0) open_file();
        if (fd_ < 0) return;
        rotate_if_due(line.size());
        if (fd_ < 0) return;
        fd = fd_;
    }
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace host
