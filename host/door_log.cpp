// The door's log file: see door_log.h.
#include "host/door_log.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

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
        if (errno == 0 && *end == '\0' && n > 0 && max[0] != '-') s.max_bytes = n;
    }
    s.session_bytes = s.max_bytes / kSessionShare;
    return s;
}

std::string grouped_count(uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}

namespace {

// The length of the UTF-8 sequence at text[i] that encodes a printable character (U+00A0 and
// above), or 0.
std::size_t printable_utf8(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    if (b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;  // U+0080..U+009F
    return n;
}

// C0, DEL and C1 become '?'; a printable UTF-8 character (a host path's) and the other bytes
// (a drop file's CP437) stay.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (const std::size_t n = b >= 0x80 ? printable_utf8(text, i) : 0; n > 0) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        out += b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F) ? '?' : static_cast<char>(b);
        ++i;
    }
    return out;
}

// Why a log file cannot be opened, for the sysop: the file, the directory and what to do.
std::string unwritable_text(const std::string& path, int error) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == 0 ? "/" : slash == std::string::npos ? "." : path.substr(0, slash);
    std::string text = "log " + path + " cannot be opened (" + std::strerror(error) + "): the log is off (";
    if (error == ENOENT || error == ENOTDIR) {
        text += "the directory " + dir + " does not exist; make it, or name another file in QUIN_LOG)";
    } else if (error == EACCES || error == EPERM || error == EROFS) {
        text += "user " + std::to_string(::geteuid()) + " may not write in " + dir +
                "; give the directory to the BBS's user, or name another file in QUIN_LOG)";
    } else {
        text += "name another file in QUIN_LOG)";
    }
    return text;
}

}  // namespace

DoorLog::DoorLog(LogSettings settings) : settings_(std::move(settings)) {}

DoorLog::~DoorLog() {
    flush_repeats();
    flush_overflow();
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
    line += printable(text);
    return line;
}

std::string DoorLog::take_refusal() { return std::exchange(refusal_, std::string{}); }

void DoorLog::open_file() {
    if (refused_) return;
    fd_ = ::open(settings_.path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0666);
    struct stat st {};
    std::string why;
    if (fd_ < 0 && errno == ELOOP) {
        why = "is a symbolic link";
    } else if ((fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) ||
               (fd_ < 0 && (errno == ENXIO || errno == EISDIR))) {  // also a pipe without a reader, a directory
        why = "is not a regular file";
    }
    if (fd_ < 0 && why.empty()) {
        // A missing directory, or one the door's user may not write (a door directory made by
        // root for a BBS that runs as its own user): the line is lost, and the sysop is told once.
        // The open is tried again for the next line, so a directory made meanwhile is used.
        const int error = errno;
        if (!told_unwritable_) {
            told_unwritable_ = true;
            refusal_ = unwritable_text(settings_.path, error);
        }
        return;
    }
    if (why.empty()) return;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    refused_ = true;
    refusal_ = "log " + settings_.path + " " + why + ": the log is off (name the real file in QUIN_LOG)";
}

void DoorLog::rotate_if_due(std::size_t line_bytes) {
    struct stat mine {}, named {};
    if (::fstat(fd_, &mine) != 0 || !S_ISREG(mine.st_mode)) return;
    // Another node rotated (or the sysop removed) the file: follow the name.
    if (::lstat(settings_.path.c_str(), &named) != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev) {
        ::close(fd_);
        open_file();
        if (fd_ < 0 || ::fstat(fd_, &mine) != 0) return;
    }
    if (mine.st_size == 0 || static_cast<uint64_t>(mine.st_size) + line_bytes <= settings_.max_bytes) return;
    // One node renames; the lock and the second look keep two nodes from rotating twice.
    if (::flock(fd_, LOCK_EX) != 0) return;
    if (::lstat(settings_.path.c_str(), &named) == 0 && named.st_ino == mine.st_ino &&
        static_cast<uint64_t>(named.st_size) + line_bytes > settings_.max_bytes) {
        ::rename(settings_.path.c_str(), (settings_.path + ".1").c_str());
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    open_file();
}

void DoorLog::write(std::string_view text) {
    if (settings_.kind == LogSettings::Kind::none) return;
    const std::string shown = printable(text);
    const bool end = shown.starts_with("end:");
    if (!end && !last_.empty() && shown == last_) {
        ++repeats_;
        return;
    }
    flush_repeats();
    if (end) flush_overflow();
    put(shown, end);
    last_ = end ? std::string{} : shown;
}

void DoorLog::flush_repeats() {
    if (repeats_ == 0) return;
    const uint64_t n = std::exchange(repeats_, 0);
    put(last_ + " (the same " + grouped_count(n) + " more " + (n == 1 ? "time)" : "times)"), false);
}

void DoorLog::flush_overflow() {
    if (held_back_ == 0) return;
    const uint64_t n = std::exchange(held_back_, 0);
    put("this session's share of the log is used up: " + grouped_count(n) + " more " +
            (n == 1 ? "line" : "lines") + " not written",
        true);
}

// One line of already printable text; past the session's share only when `always`.
void DoorLog::put(const std::string& text, bool always) {
    std::string line = format({}) + text + "\n";
    int fd = 2;
    if (settings_.kind == LogSettings::Kind::standard_error) {
        // Standard error is shared with whoever started the door, so it stays blocking; a reader
        // that stopped reading (a full pipe) costs the line, never a wait.
        pollfd p{2, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
    }
    if (settings_.kind == LogSettings::Kind::file) {
        if (!always && written_ + line.size() > settings_.session_bytes) {
            ++held_back_;
            return;
        }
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
    if (n > 0) written_ += static_cast<uint64_t>(n);
}

}  // namespace host
