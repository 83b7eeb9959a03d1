// DOS: see dos.h.
#include "pc/dos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pc/ansi.h"
#include "pc/dos_path.h"
#include "pc/faults.h"
#include "pc/host.h"
#include "pc/log.h"
#include "pc/machine_impl.h"
#include "pc/pc.h"

namespace pc {
namespace {

// Answers DOS function calls, made through a register block, with host files, the console driver
// and the host's clock and program runner. dos_services() is the entry: character output goes
// straight to the driver, the rest to Dos::service(), which dispatches on AH. The file methods
// return a value or a negative error, which set_result() turns into AX and carry. They share
// files_, indexed by handle, where an fd below 0 marks a free slot. exec() leaves a return code in
// return_code_ for function 4Dh to read later.
constexpr int kInvalidFunction = 1;
constexpr int kTooManyOpenFiles = 4;
constexpr int kInvalidAccess = 12;

// ENOENT does not tell a missing file from a missing directory, so the parent is looked up: with
// /a/b absent, /a/b/X gives path not found, otherwise file not found. A name without a slash is
// tested against ".", and /X against "/".
int errno_to_dos(int err, const std::string& path) {
    switch (err) {
        case ENOENT: {
            size_t slash = path.find_last_of('/');
            std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
            if (parent.empty()) parent = "/";
            struct stat st {};
            bool dir_ok = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return dir_ok ? dos::kFileNotFound : dos::kPathNotFound;
        }
        case ENOTDIR:
            return dos::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        default:
            return dos::kAccessDenied;
    }
}

void set_error(Regs& r, int code) {
    r.carry = true;
    r.ax = static_cast<uint16_t>(code);
}

// Zero and above is a result, below zero a negated DOS error: -4 sets carry and puts 4 in AX.
void set_result(Regs& r, int value) {
    if (value < 0) {
        set_error(r, -value);
    } else {
        r.carry = false;
        r.ax = static_cast<uint16_t>(value);
    }
}

bool denies_write(uint8_t share) { return share == dos::kDenyAll || share == dos::kDenyWrite; }
bool denies_read(uint8_t share) { return share == dos::kDenyAll || share == dos::kDenyRead; }
// Read/write access passes both this test and writes(), since each excludes just the opposite
// single mode.
bool reads(uint8_t access) { return access != dos::kWrite; }
bool writes(uint8_t access) { return access != dos::kRead; }

// Function 02h: the byte in DL through the console driver; AL returns it. The driver's own
// BIOS calls use registers of their own, so AL can be set first and the driver's call be last.
void character_output(AnsiDriver& ansi, Regs& r) {
    const uint8_t ch = r.dl();
    r.set_al(ch);
    ansi.put(ch);
}

}  // namespace

// Closes what the program left open. Each descriptor has one owner, as Dos cannot be copied.
Dos::~Dos() {
    for (File& f : files_) {
        if (f.fd >= 0) ::close(f.fd);
    }
}

std::string Dos::host_path(const char* dos_name) const {
    return dos_host_path(dos_name, [this](char letter) { return host_.drive_root(letter); });
}

// Null for the standard handles 0 to 4, for numbers outside the table and for free slots, so
// callers need one test before they use the descriptor.
Dos::File* Dos::file(int handle) {
    if (handle < kFirstFileHandle || handle >= kHandles) return nullptr;
    File& f = files_[static_cast<size_t>(handle)];
    return f.fd >= 0 ? &f : nullptr;
}

// Files are compared by device and inode, so two names of one file still meet. Denials count both
// ways: an earlier open that denies writing stops a new read/write open, and a new open that
// denies writing fails if an earlier one can write. The new file must not be in files_ yet, or it
// could conflict with itself.
bool Dos::share_conflict(const File& n) const {
    for (const File& e : files_) {
        if (e.fd < 0 || e.dev != n.dev || e.ino != n.ino) continue;
        if (denies_write(e.share) && writes(n.access)) return true;
        if (denies_read(e.share) && reads(n.access)) return true;
        if (denies_write(n.share) && writes(e.access)) return true;
        if (denies_read(n.share) && reads(e.access)) return true;
    }
    return false;
}

// The slot is chosen before the host file is touched, so a full table creates nothing, and it is
// filled as the last step, so a failure leaves the table as it was. From the host open onward,
// each failing path has to close fd itself.
int Dos::open(const char* name, uint8_t mode, bool create) {
    std::string path = host_path(name);
    if (path.empty()) {
        last_error_ = "no such drive";
        return -dos::kPathNotFound;
    }
    // Mode 42h splits into access 2 and share 40h. Access values 3 to 7 are refused below;
    // creating ignores the mode and takes read/write.
    uint8_t access = create ? dos::kReadWrite : static_cast<uint8_t>(mode & 0x07);
    uint8_t share = create ? 0 : static_cast<uint8_t>(mode & 0x70);
    if (access > dos::kReadWrite) return -kInvalidAccess;
    int slot = -1;
    for (int h = kFirstFileHandle; h < kHandles; ++h) {
        if (files_[static_cast<size_t>(h)].fd < 0) {
            slot = h;
            break;
        }
    }
    if (slot < 0) {
        last_error_ = "too many open files";
        return -kTooManyOpenFiles;
    }
    int flags = access == dos::kRead ? O_RDONLY : access == dos::kWrite ? O_WRONLY : O_RDWR;
    // No O_TRUNC here: the old contents must survive until the sharing checks have passed.
    if (create) flags |= O_CREAT;
    // O_NONBLOCK: a FIFO must not wait for its other end, nor a tty for its carrier. Only a
    // regular file is a file here; a FIFO, a device, a directory or a socket cannot be opened.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        last_error_ = std::strerror(errno);
        return -errno_to_dos(errno, path);
    }
    struct stat st {};
    // A file nobody may write is a read-only file to DOS: opening it for writing is denied even
    // where the host's permissions would let this process write it (as root does).
    const bool ok = ::fstat(fd, &st) == 0;
    const bool read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (!ok || !S_ISREG(st.st_mode)) {
        last_error_ = "not a regular file";
        ::close(fd);
        return -dos::kAccessDenied;
    }
    if (!create && writes(access) && read_only) {
        last_error_ = "the file is read-only";
        ::close(fd);
        return -dos::kAccessDenied;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    File f{fd, access, share, st.st_dev, st.st_ino};
    // The table is asked first, then the lock that other processes see. LOCK_NB makes a lock held
    // elsewhere an immediate error instead of a wait.
    if (share_conflict(f) || ::flock(fd, (share == dos::kDenyAll ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        last_error_ = "sharing violation";
        ::close(fd);
        return -dos::kSharingViolation;
    }
    // Emptied only now, with the lock held, so a create refused for sharing leaves the other
    // user's data intact.
    if (create && ::ftruncate(fd, 0) != 0) {
        last_error_ = std::strerror(errno);
        ::close(fd);
        return -dos::kAccessDenied;
    }
    files_[static_cast<size_t>(slot)] = f;
    return slot;
}

// Returns the bytes read, 0 at the end of the file, or a negated error.
int Dos::read(int handle, void* buf, uint16_t count) {
    if (handle >= 0 && handle < kFirstFileHandle) return 0;  // no console input through DOS
    File* f = file(handle);
    if (!f) return -dos::kInvalidHandle;
    if (!reads(f->access)) return -dos::kAccessDenied;
    uint16_t keep = 0;
    if (faults::short_read(count, keep)) [[unlikely]] count = keep;
    ssize_t n;
    // A signal that arrives before any byte is read is no error for the program; the call is
    // repeated.
    do {
        n = ::read(f->fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -dos::kAccessDenied : static_cast<int>(n);
}

int Dos::write(int handle, const void* buf, uint16_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    if (handle == 1 || handle == 2) {
        for (uint16_t i = 0; i < count; ++i) ansi_.put(bytes[i]);
        return count;
    }
    // These standard handles swallow the output and report it all as written.
    if (handle == 0 || handle == 3 || handle == 4) return count;
    File* f = file(handle);
    if (!f) return -dos::kInvalidHandle;
    if (!writes(f->access)) return -dos::kAccessDenied;
    if (faults::write_fails()) [[unlikely]] return -dos::kAccessDenied;
    if (count == 0) {
        // DOS: a write of no bytes sets the file's length to the current position.
        off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
        return pos >= 0 && ::ftruncate(f->fd, pos) == 0 ? 0 : -dos::kAccessDenied;
    }
    size_t done = 0;
    // The host may take fewer bytes than asked, so the rest is offered again. If 100 of 512 bytes
    // fit before an error, 100 is returned; only a write that stored nothing is an error.
    while (done < count) {
        ssize_t n = ::write(f->fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // disk full: DOS reports the bytes written
        done += static_cast<size_t>(n);
    }
    if (done == 0) return -dos::kAccessDenied;
    return static_cast<int>(done);
}

// The result is 64 bits wide so that a position beyond 2 GB stays positive and cannot be mistaken
// for a negated error.
int64_t Dos::seek(int handle, int32_t offset, uint8_t origin) {
    File* f = file(handle);
    if (!f) return -dos::kInvalidHandle;
    if (origin > dos::kSeekEnd) return -kInvalidFunction;
    int whence = origin == dos::kSeekSet ? SEEK_SET : origin == dos::kSeekCur ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(f->fd, offset, whence);
    if (pos < 0) return -kInvalidFunction;
    return pos;
}

// Closing a standard handle succeeds and changes nothing. For a file, the reset to File{} puts fd
// back to -1, which frees the slot for open() and takes it out of share_conflict().
int Dos::close(int handle) {
    if (handle >= 0 && handle < kFirstFileHandle) return 0;
    File* f = file(handle);
    if (!f) return -dos::kInvalidHandle;
    ::close(f->fd);
    *f = File{};
    return 0;
}

namespace {

// The program's command line as the log shows it.
std::string command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& a : argv) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

void log_run(const std::vector<std::string>& argv, const ProgramRun& how, int rc) {
    // how.com counts from 0, so 0 is shown as COM1; the sysop's shell is named instead of any
    // port.
    std::string where = how.sysop_shell ? " (the sysop's shell)"
                        : how.com >= 0  ? " on COM" + std::to_string(how.com + 1)
                                        : "";
    const std::string cmd = command_line(argv);
    // The high byte of rc says how the program ended, the low byte holds the detail: 0209h is
    // signal 9, 0003h exit code 3. A negative rc must be caught first, as -1 would otherwise be
    // logged as exit code 255.
    if (rc < 0) {
        log("program %s%s: cannot be started", cmd.c_str(), where.c_str());
    } else if ((rc >> 8) == 2) {
        log("program %s%s: ended by signal %d", cmd.c_str(), where.c_str(), rc & 0xFF);
    } else if ((rc >> 8) == 1) {
        log("program %s%s: ended by Ctrl-C", cmd.c_str(), where.c_str());
    } else {
        log("program %s%s: exit code %d", cmd.c_str(), where.c_str(), rc & 0xFF);
    }
}

}  // namespace

// Returns 0 once the program has run, whatever its exit code, and a negated error if it could not
// be found or started. Each of these outcomes is logged.
int Dos::exec(const char* program, const char* tail, const ProgramRun& how) {
    std::string path = host_path(program);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log_run({program ? program : ""}, how, -1);
        return -dos::kFileNotFound;
    }
    // The file found is the one run: a bare name would be looked up along the host's PATH.
    if (path.find('/') == std::string::npos) path = "./" + path;
    std::string t = tail ? tail : "";
    // The tail is dropped whole, not shortened, so no argument arrives cut in half: 125 characters
    // pass, 126 start the program without arguments.
    if (t.size() > 125) t.clear();  // longer than a command tail holds
    std::vector<std::string> argv{path};
    size_t pos = 0;
    while (pos < t.size()) {
        while (pos < t.size() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
        // Splits at runs of blanks and tabs, with no quoting: " 1  /N " gives "1" and "/N".
        // Trailing blanks leave end equal to pos, and no empty argument is added.
        size_t end = pos;
        while (end < t.size() && t[end] != ' ' && t[end] != '\t') ++end;
        if (end > pos) argv.push_back(t.substr(pos, end - pos));
        pos = end;
    }
    Machine::Impl& m = current_impl();
    // Only ports 0 to 3 are drained; a run without a port has a negative number and skips this.
    if (how.com >= 0 && how.com < 4) m.drain_uart(how.com);
    m.present();
    m.flush_lines();
    int rc = host_.run_program(argv, how);
    log_run(argv, how, rc);
    // Both calls stand before the failure test, so they are also made when the program could not
    // be started.
    m.clock_went_stale();
    m.made_progress();
    if (rc < 0) return -dos::kFileNotFound;
    // Kept with its high byte for 4Dh. A failed start returns above and leaves the previous code
    // in place.
    return_code_ = static_cast<uint16_t>(rc);
    return 0;
}

void Dos::service(Regs& r) {
    Machine::Impl& m = current_impl();
    uint8_t fn = r.ah();
    // Output and file work are progress for the idle rule (machine.cpp).
    if (fn == 0x02 || fn == 0x09 || (fn >= 0x3C && fn <= 0x42) || fn == 0x4B) m.made_progress();
    switch (fn) {
        case 0x02:
            character_output(ansi_, r);
            return;
        case 0x09: {
            const auto* s = static_cast<const uint8_t*>(r.ptr);
            // The text ends at '$', which is not shown; the limit stops a string that lacks one
            // after 65535 bytes, and a null pointer shows nothing.
            for (size_t i = 0; s && s[i] != '$' && i < 65535; ++i) ansi_.put(s[i]);
            r.set_al('$');
            return;
        }
        case 0x25:
            // 25h stores what 35h hands back, so a program can save a vector and restore it later.
            m.q.vectors[r.al()] = r.isr;
            return;
        case 0x35:
            r.isr = m.q.vectors[r.al()];
            return;
        case 0x2A: {
            WallClock w = host_.wall_clock();
            r.cx = w.year;
            r.set_dh(w.month);
            r.set_dl(w.day);
            r.set_al(w.weekday);
            return;
        }
        case 0x2C: {
            // One reading fills all the fields, so they belong to the same moment even when a
            // second or minute is just ending.
            WallClock w = host_.wall_clock();
            r.set_ch(w.hour);
            r.set_cl(w.minute);
            r.set_dh(w.second);
            r.set_dl(w.hundredths);
            return;
        }
        case 0x30:
            // The major version is in AL and the minor in AH, so 5.0 is 0005h.
            r.ax = 0x0005;  // DOS 5.0
            return;
        case 0x3C:
            set_result(r, open(static_cast<const char*>(r.ptr), 0, true));
            return;
        case 0x3D:
            set_result(r, open(static_cast<const char*>(r.ptr), r.al(), false));
            return;
        case 0x3E:
            set_result(r, close(r.bx));
            return;
        case 0x3F:
            set_result(r, read(r.bx, r.ptr, r.cx));
            return;
        case 0x40:
            set_result(r, write(r.bx, r.ptr, r.cx));
            return;
        case 0x41: {
            std::string path = host_path(static_cast<const char*>(r.ptr));
            if (path.empty() || ::unlink(path.c_str()) != 0) {
                set_error(r, errno == ENOENT ? dos::kFileNotFound : dos::kAccessDenied);
            } else {
                r.carry = false;
            }
            return;
        }
        case 0x42: {
            // CX is the high half of a signed offset: FFFFh:FF80h is -128. The shift is done
            // unsigned and converted afterwards.
            auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
            int64_t pos = seek(r.bx, offset, r.al());
            if (pos < 0) {
                set_error(r, static_cast<int>(-pos));
            } else {
                r.carry = false;
                // The position needs two registers, so set_result() does not serve here: 12345h
                // returns DX 1 and AX 2345h.
                r.ax = static_cast<uint16_t>(pos & 0xFFFF);
                r.dx = static_cast<uint16_t>((pos >> 16) & 0xFFFF);
            }
            return;
        }
        case 0x4B: {
            const auto* req = static_cast<const dos::ExecRequest*>(r.ptr);
            int rc = req ? exec(req->program, req->tail, req->how) : -dos::kFileNotFound;
            set_result(r, rc);
            return;
        }
        case 0x4C:
            // Does not return. std::exit() runs the atexit handlers, among them the trace file's
            // flush.
            std::exit(r.al());
        case 0x4D:
            // AH tells how the last program ended and AL its code; reading does not clear it.
            r.ax = return_code_;
            r.carry = false;
            return;
        default:
            set_error(r, kInvalidFunction);
            return;
    }
}

namespace {
// Out of line, so that the character output below needs no room for the other functions' work.
[[gnu::noinline]] void other_function(Machine::Impl& m, Regs& r) { m.dos.service(r); }
}  // namespace

void dos_services(Regs& r) {
    Machine::Impl& m = current_impl();
    // Character output comes once a byte of every text shown: it goes straight to the console
    // driver (the one Dos::service uses) without the dispatch of the other functions.
    if (r.ah() == 0x02) [[likely]] {
        // This path bypasses the progress test in service(), so the call is made here too.
        m.made_progress();
        character_output(m.ansi, r);
        return;
    }
    other_function(m, r);
}

}  // namespace pc
