// The failure of an invariant check (check.h).
#include "pc/check.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void check_failed(const char* what, const std::source_location& where) {
    std::fprintf(stderr, "%s:%u: invariant broken: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pc
