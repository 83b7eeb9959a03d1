// DOS (int 21h): console output through the ANSI driver, handle writes, files with sharing
// modes, date and time, the vector services, and program execution. DOS file names resolve to
// host files here (host_path, through dos_path.h): drive letters through the host's drive map,
// backslashes, and case-insensitive matching of each component where no exact match exists.
//
// Sharing: within the process the full table of the sharing modes applies; against other
// processes deny-all is enforced with an exclusive flock() on the open file description
// (every other mode takes a shared one), so a second door, or another program that locks the
// same way, cannot open a file a door holds exclusively.
//
// Only regular files open, and opening never blocks: a FIFO, a device, a directory or a socket
// is a file that cannot be opened (access denied), never one that is waited on.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "pc/program.h"
#include "pc/regs.h"

namespace pc {

class Host;
class AnsiDriver;

class Dos {
public:
    static constexpr int kHandles = 20;  // as FILES=20
    static constexpr int kFirstFileHandle = 5;

    Dos(Host& host, AnsiDriver& ansi) : host_(host), ansi_(ansi) {}
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    void service(Regs& r);
    std::string host_path(const char* dos_name) const;

    // The file services; handles or byte counts, or -error.
    int open(const char* name, uint8_t mode, bool create);
    int read(int handle, void* buf, uint16_t count);
    int write(int handle, const void* buf, uint16_t count);
    int64_t seek(int handle, int32_t offset, uint8_t origin);
    int close(int handle);
    // The host's reason for the last open that failed ("No such file or directory", "not a
    // regular file", ...).
    const char* open_error() const { return last_error_; }
    // Runs a program named exactly; true when it ran (its return code is then kept for 4Dh).
    int exec(const char* program, const char* tail, const ProgramRun& how);

private:
    struct File {
        int fd = -1;
        uint8_t access = 0;  // 0 read, 1 write, 2 read/write
        uint8_t share = 0;   // bits 4-6 of the open mode
        dev_t dev = 0;
        ino_t ino = 0;
    };
    bool share_conflict(const File& f) const;
    File* file(int handle);

    Host& host_;
    AnsiDriver& ansi_;
    std::array<File, kHandles> files_{};
    uint16_t return_code_ = 0;
    const char* last_error_ = "";
};

void dos_services(Regs& r);

}  // namespace pc
