// Formats a log line and hands it to the current machine's host.
#include "pc/log.h"

#include <array>
#include <cstdarg>
#include <cstdio>

#include "pc/machine.h"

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
    std::size_t len = static_cast<std::size_t>(n) < kLogLineMax ? static_cast<std::size_t>(n) : kLogLineMax;
    m->host().log(std::string_view(text.data(), len));
}

}  // namespace pc
