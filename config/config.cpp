// Defaults, clearing and the file access of the configuration records. Reading takes the whole
// record in one block and never fails on a short file. Writing replaces the file atomically
// (temporary file, fsync, rename), so a full disk, a crash or a kill in the middle of a save
// leaves the previous configuration in place rather than a truncated one.
#include "config/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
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

bool read_block(const char* path, void* data, std::size_t size) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    // Into a scratch buffer first, so that only the bytes the file really holds replace the
    // record's contents.
    std::string buf(size, '\0');
    std::size_t got = std::fread(buf.data(), 1, size, f);
    std::fclose(f);
    std::memcpy(data, buf.data(), got);
    return true;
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

bool write_block(const char* path, const void* data, std::size_t size) {
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, new_file_mode(path)) == 0 &&
              write_all(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is complete either way.
    int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool read_record(const char* path, TOTAL& rec) { return read_block(path, &rec, sizeof rec); }
bool read_record(const char* path, M3& rec) { return read_block(path, &rec, sizeof rec); }
bool write_record(const char* path, const TOTAL& rec) { return write_block(path, &rec, sizeof rec); }
bool write_record(const char* path, const M3& rec) { return write_block(path, &rec, sizeof rec); }

}  // namespace config
