// The failure of an invariant check (check.h).
#include "pc/check.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void check_failed(const char* what, const char* file, unsigned line) {
    std::fprintf(stderr, "%s:%u: invariant broken: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace pc
