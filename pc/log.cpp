// Formats a log line and hands it to the current machine's host.
#include "pc/log.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

#include "pc/machine.h"
#include "pc/pc.h"

namespace pc {

void log(const char* fmt, ...) {
    Machine* m = current_machine();
    if (m == nullptr) return;
    std::array<char, kLogLineMax + 1> text{};
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length before truncation: a 600-byte line reports 600 while the buffer
    // holds 480 and the terminator. Unclamped, the view would run past the array.
    std::size_t len = static_cast<std::size_t>(n) < kLogLineMax ? static_cast<std::size_t>(n) : kLogLineMax;
    // The view points into this function's stack array, so a host that keeps the line must copy
    // it.
    m->host().log(std::string_view(text.data(), len));
}

void log_node(std::string_view node) {
    if (Machine* m = current_machine()) m->host().set_log_node(node);
}

std::string log_path(const char* dos_name) {
    if (current_machine() == nullptr || dos_name == nullptr) return dos_name ? dos_name : "";
    std::string path = dos::host_path(dos_name);
    if (path.empty()) return dos_name;  // an unmapped drive: the DOS name is all there is
    if (path.front() == '/') return path;
    std::array<char, 4096> cwd{};
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    std::string full = cwd.data();
    // Under /srv, both a.log and ./a.log become /srv/a.log, and a lone dot gives /srv itself.
    if (path != ".") full += "/" + (path.starts_with("./") ? path.substr(2) : path);
    return full;
}

}  // namespace pc
