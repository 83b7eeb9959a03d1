// Defaults, clearing and the file access of the configuration records. Reading takes the whole
// record in one block and accepts only a regular file of the record's exact size. Writing replaces the file atomically
// (temporary file, fsync, rename), so a full disk, a crash or a kill in the middle of a save
// leaves the previous configuration in place rather than a truncated one.
#include "config/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace config {

TOTAL default_total() {
    TOTAL t{};
    set_text(t.menname, "MENU");
    set_text(t.welname, "WELCOME");
    set_text(t.protname, "PROTOCOL");
    set_text(t.cmdpmpt, "[*]:>");
    t.excess_cr = 7;
    return t;
}

M2 default_partition() {
    M2 p{};
    set_text(p.title, "NONE");
    set_text(p.fname, "NONE");
    set_text(p.tname, "NONE");
    set_text(p.key, "XXXX");
    set_text(p.exittalk, "Accessing...");
    set_text(p.pwchk, "NONE");
    p.task = 0;
    p.seclvl = 0;
    p.egress = 0;
    return p;
}

M3 default_table() {
    M3 t{};
    for (M2& p : t.part) p = default_partition();
    return t;
}

void clear_partition(M2& p) {
    set_text(p.title, "-NOTHING-");
    set_text(p.fname, "-NOTHING-");
    set_text(p.key, "XXXX");
    p.task = 0;
    p.seclvl = 0;
    p.egress = 0;
}

std::string reason(const FileResult& r) {
    switch (r.state) {
    case FileState::ok: return "no error";
    case FileState::missing: return std::strerror(ENOENT);
    case FileState::unreadable:
    case FileState::failed: return std::strerror(r.error);
    case FileState::not_regular: return "not a regular file";
    case FileState::wrong_size:
        return std::to_string(r.size) + " bytes, not " + std::to_string(r.want);
    case FileState::read_only: return "the file is read-only";
    }
    return "unknown error";
}

FileResult check_size(int64_t size, std::size_t want) {
    FileResult r;
    r.want = want;
    if (size != static_cast<int64_t>(want)) {
        r.state = FileState::wrong_size;
        r.size = size;
    }
    return r;
}

FileResult read_block(const char* path, void* data, std::size_t size) {
    FileResult r;
    r.want = size;
    // O_NONBLOCK: opening a FIFO must not wait for a writer, nor a device for its carrier.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.state = errno == ENOENT ? FileState::missing : FileState::unreadable;
        r.error = errno;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.state = FileState::unreadable;
        r.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        r.state = FileState::not_regular;
    } else {
        r = check_size(st.st_size, size);
    }
    if (!r.ok()) {
        ::close(fd);
        return r;
    }
    // Into a scratch buffer first, so that a read that fails leaves the record as it was.
    std::string buf(size + 1, '\0');
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.state = FileState::unreadable;
            r.error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (r.ok()) r = check_size(static_cast<int64_t>(got), size);  // it changed under us
    if (r.ok()) std::memcpy(data, buf.data(), size);
    return r;
}

namespace {

// Mode for the new file: the old file's permissions when it exists, else what "wb" would give.
mode_t new_file_mode(const char* path) {
    struct stat st {};
    if (::stat(path, &st) == 0) return st.st_mode & 07777;
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The temporary files of a save of path: "path." and then the process id and mkstemp's six.
std::string temporary_prefix(const char* path) { return std::string(path) + "."; }

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

FileResult write_block(const char* path, const void* data, std::size_t size) {
    FileResult r;
    r.want = size;
    auto fail = [&r](int error) {
        r.state = FileState::failed;
        r.error = error;
        return r;
    };
    // A file the sysop made read-only is kept, even for a user (root) the permissions do not
    // stop: the rename would replace it otherwise.
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || ::access(path, W_OK) != 0)) {
        r.state = (st.st_mode & 0222) == 0 ? FileState::read_only : FileState::failed;
        r.error = EACCES;
        return r;
    }
    std::string tmp = temporary_prefix(path) + std::to_string(::getpid()) + "-XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail(errno);
    int error = 0;
    if (::fchmod(fd, new_file_mode(path)) != 0 || !write_all(fd, static_cast<const char*>(data), size) ||
        ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return fail(error);
    }
    // Make the rename itself durable; the new file is complete either way.
    int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return r;
}

int remove_stale_temporaries(const char* path) {
    const std::string prefix = temporary_prefix(path);
    const std::string dir = directory_of(path);
    const std::string base = prefix.substr(prefix.rfind('/') == std::string::npos ? 0 : prefix.rfind('/') + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (!name.starts_with(base)) continue;
        // <pid>-XXXXXX, as write_block names them.
        const std::string_view rest = name.substr(base.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 6) continue;
        bool digits = true;
        for (char c : rest.substr(0, dash)) digits = digits && c >= '0' && c <= '9';
        if (!digits || dash > 9) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // still saving
        const std::string full = dir + "/" + std::string(name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

FileResult read_record(const char* path, TOTAL& rec) { return read_block(path, &rec, sizeof rec); }
FileResult read_record(const char* path, M3& rec) { return read_block(path, &rec, sizeof rec); }
FileResult write_record(const char* path, const TOTAL& rec) { return write_block(path, &rec, sizeof rec); }
FileResult write_record(const char* path, const M3& rec) { return write_block(path, &rec, sizeof rec); }

}  // namespace config
