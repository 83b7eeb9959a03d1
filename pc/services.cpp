// The bios:: and dos:: wrappers of pc.h: one int86 each, with the registers of the service
// they name, plus the C library's spawn with its program search.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pc/log.h"
#include "pc/machine_impl.h"
#include "pc/pc.h"

namespace pc::bios {

void set_cursor(uint8_t row, uint8_t col) {
    Regs r;
    r.ax = 0x0200;
    // The BIOS takes the position as one word, row in DH and column in DL: row 2, column 5 gives
    // 0205h.
    r.dx = static_cast<uint16_t>((row << 8) | col);
    int86(0x10, r);
}

void get_cursor(uint8_t& row, uint8_t& col) {
    Regs r;
    r.ax = 0x0300;
    int86(0x10, r);
    row = r.dh();
    col = r.dl();
}

// Fill attribute and window corners travel in BH, CX (top left) and DX (bottom right). The line
// count shares AX with the function number, so 0 leaves AL clear, the request to blank the window.
void scroll_up(uint8_t lines, uint8_t fill_attr, uint8_t top, uint8_t left, uint8_t bottom,
               uint8_t right) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0600 | lines);
    r.set_bh(fill_attr);
    r.set_ch(top);
    r.set_cl(left);
    r.set_dh(bottom);
    r.set_dl(right);
    int86(0x10, r);
}

void write_char_attr(uint8_t ch, uint8_t attr, uint16_t count) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0900 | ch);
    r.bx = attr;  // BH: page 0
    r.cx = count;
    int86(0x10, r);
}

void teletype(uint8_t ch) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0E00 | ch);
    int86(0x10, r);
}

bool key_waiting(uint16_t& key_word) {
    Regs r;
    r.ax = 0x0100;
    int86(0x16, r);
    // ZF means no key waits; key_word then keeps the caller's value.
    if (r.zero) return false;
    key_word = r.ax;
    return true;
}

uint16_t read_key() {
    Regs r;
    r.ax = 0x0000;
    int86(0x16, r);
    return r.ax;
}

// Reads the counter directly instead of through an interrupt. The safe point comes first, so that
// ticks it delivers are already in the count.
uint32_t tick_count() {
    Machine::Impl& m = current_impl();
    m.safe_point();
    return m.bios_ticks;
}

void wait_ms(uint32_t ms) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    // The deadline is taken after the safe point, so time spent in handlers there does not shorten
    // the wait. Widening before the multiplication matters: 5000 ms is 5,000,000,000 ns, more than
    // 32 bits hold.
    m.wait_until(m.host.monotonic_ns() + uint64_t{ms} * 1'000'000);
}

}  // namespace pc::bios

namespace pc::dos {
namespace {

// Carry decides how AX is read: 5 with carry gives -5, without it 5. A 16-bit AX is never negative
// as an int, so a count of 65535 cannot pass for an error.
int result(const Regs& r) { return r.carry ? -static_cast<int>(r.ax) : static_cast<int>(r.ax); }

// An empty path, which host_path gives for an unmapped drive, is refused, and so are directories.
bool is_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> split_path_list(const std::string& list) {
    // DOS separates PATH entries with ';'; a Linux PATH uses ':' (and has no drive letters).
    char sep = list.find(';') != std::string::npos ? ';' : ':';
    std::vector<std::string> out;
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. Empty entries are dropped, so
    // "A;;B" gives A and B.
    while (start <= list.size()) {
        size_t end = list.find(sep, start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace

void put_char(uint8_t ch) {
    Regs r;
    r.ax = 0x0200;
    r.dx = ch;
    int86(0x21, r);
}

int write(int handle, const void* buf, uint16_t count) {
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.ptr = const_cast<void*>(buf);
    int86(0x21, r);
    return result(r);
}

int read(int handle, void* buf, uint16_t count) {
    Regs r;
    r.ax = 0x3F00;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.ptr = buf;
    int86(0x21, r);
    return result(r);
}

int open(const char* name, uint8_t mode) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x3D00 | mode);
    r.ptr = const_cast<char*>(name);
    int86(0x21, r);
    return result(r);
}

int create(const char* name) {
    Regs r;
    r.ax = 0x3C00;
    r.ptr = const_cast<char*>(name);
    int86(0x21, r);
    return result(r);
}

int32_t seek(int handle, int32_t offset, uint8_t origin) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x4200 | origin);
    r.bx = static_cast<uint16_t>(handle);
    // The signed offset is split as its two's complement bits: -1 becomes FFFFh in both CX and DX,
    // and 70000 (11170h) becomes 0001h and 1170h.
    auto u = static_cast<uint32_t>(offset);
    r.cx = static_cast<uint16_t>(u >> 16);
    r.dx = static_cast<uint16_t>(u & 0xFFFF);
    int86(0x21, r);
    // Carry is tested before the halves are joined, since an error code sits in AX alone.
    if (r.carry) return -static_cast<int32_t>(r.ax);
    return static_cast<int32_t>((uint32_t{r.dx} << 16) | r.ax);
}

int close(int handle) {
    Regs r;
    r.ax = 0x3E00;
    r.bx = static_cast<uint16_t>(handle);
    int86(0x21, r);
    // Success is reported as 0 whatever AX holds, so result() does not fit here.
    return r.carry ? -static_cast<int>(r.ax) : 0;
}

Date get_date() {
    Regs r;
    r.ax = 0x2A00;
    int86(0x21, r);
    return Date{r.cx, r.dh(), r.dl(), r.al()};
}

Time get_time() {
    Regs r;
    r.ax = 0x2C00;
    int86(0x21, r);
    return Time{r.ch(), r.cl(), r.dh(), r.dl()};
}

const char* getenv(const char* name) { return machine().host().getenv(name); }

int exec(const char* program, const char* tail, const ProgramRun& how) {
    // The request block lives on this stack frame, which outlasts the interrupt that reads it.
    ExecRequest req{program, tail ? tail : "", how};
    Regs r;
    r.ax = 0x4B00;
    r.ptr = &req;
    int86(0x21, r);
    if (r.carry) return -1;
    Regs rc;
    rc.ax = 0x4D00;
    int86(0x21, rc);
    // The code is 0 to 65535, so it never collides with the -1 of a failed start or the -2 that
    // spawn uses internally.
    return rc.ax;
}

int spawn(const char* name, const char* tail, const ProgramRun& how) {
    if (!name || !*name) return -1;
    std::string n = name;
    if (n.find_first_of("*?") != std::string::npos) return -1;
    size_t last_sep = n.find_last_of("\\/:");
    std::string base = last_sep == std::string::npos ? n : n.substr(last_sep + 1);
    bool has_ext = base.find('.') != std::string::npos;
    std::vector<std::string> candidates{n};
    if (!has_ext) {
        candidates.push_back(n + ".COM");
        candidates.push_back(n + ".EXE");
    }
    auto try_dir = [&](const std::string& dir) -> int {
        for (const std::string& c : candidates) {
            const std::string dos_name = dir.empty() ? c : std::string(dir).append("\\").append(c);
            if (is_file(host_path(dos_name.c_str()))) return exec(dos_name.c_str(), tail, how);
        }
        return -2;
    };
    // Where the program was looked for, for the log line when it is found nowhere.
    std::string where;
    auto looked_in = [&where](const std::string& dir) {
        if (!where.empty()) where += ", ";
        where += pc::log_path(dir.empty() ? "." : dir.c_str());
    };
    auto not_found = [&] {
        std::string names;
        for (const std::string& c : candidates) names += (names.empty() ? "" : ", ") + c;
        pc::log("program %s not found: looked for %s in %s", name, names.c_str(), where.c_str());
        return -1;
    };
    if (last_sep != std::string::npos) {
        const int rc = try_dir("");
        if (rc != -2) return rc;
        std::string dir = n.substr(0, last_sep + (n[last_sep] == ':' ? 1 : 0));
        looked_in(dir.empty() ? "\\" : dir);
        return not_found();
    }
    int rc = try_dir("");
    if (rc != -2) return rc;
    looked_in("");
    if (const char* path = getenv("PATH")) {
        for (const std::string& dir : split_path_list(path)) {
            // A Linux directory takes '/' joins; host_path accepts both.
            rc = try_dir(dir);
            if (rc != -2) return rc;
            looked_in(dir);
        }
    }
    if (getenv("PATH") == nullptr) where += " (PATH is not set)";
    return not_found();
}

std::string host_path(const char* dos_name) {
    return current_impl().dos.host_path(dos_name);
}

const char* open_error_text() { return current_impl().dos.open_error(); }

}  // namespace pc::dos
