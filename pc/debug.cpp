// The debug setting and the trace file: see debug.h.
#include "pc/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace pc::debug {
namespace {

// Turns the words of an environment setting into flag bits and writes formatted lines to one trace
// file. trace() gets that file from trace_file(), which opens it on first use and shares it
// through g_trace. A failed open is remembered in g_trace_failed, so later lines are dropped
// without another try.
std::FILE* g_trace = nullptr;
bool g_trace_failed = false;

std::FILE* trace_file() {
    if (g_trace != nullptr || g_trace_failed) return g_trace;
    const char* name = std::getenv("DOORKIT_DEBUG_FILE");
    if (name == nullptr || *name == '\0') name = "doorkit-trace.log";
    int fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) g_trace = ::fdopen(fd, "a");
    if (g_trace == nullptr) {
        if (fd >= 0) ::close(fd);
        g_trace_failed = true;
        return nullptr;
    }
    // Reached once, after the one successful open, so the handler is registered a single time.
    std::atexit(flush_trace);
    return g_trace;
}

}  // namespace

uint8_t parse(const char* setting) {
    if (setting == nullptr) return 0;
    uint8_t bits = 0;
    std::string_view s = setting;
    while (!s.empty()) {
        const size_t end = s.find_first_of(", ");
        const std::string_view word = s.substr(0, end);
        if (word == "ansi") bits |= kAnsi;
        if (word == "uart") bits |= kUart;
        if (word == "all" || word == "1") bits |= kAnsi | kUart;
        if (end == std::string_view::npos) break;
        // Steps past one separator; two in a row, as in "ansi, uart", give an empty word that
        // matches nothing.
        s.remove_prefix(end + 1);
    }
    return bits;
}

uint8_t from_environment() { return parse(std::getenv("DOORKIT_DEBUG")); }

void trace(const char* fmt, ...) {
    std::FILE* f = trace_file();
    if (f == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
}

void flush_trace() {
    if (g_trace != nullptr) std::fflush(g_trace);
}

}  // namespace pc::debug
