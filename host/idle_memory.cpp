#include "host/idle_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace host {

namespace {
// Stack below the current frame that a busy moment may have touched: deeper than any call chain
// of the door (its largest frames are a few KiB).
constexpr uintptr_t kStackDepth = uintptr_t{256} * 1024;
// Kept below this function's frame: the page of the madvise call's own frame (a few words).
constexpr uintptr_t kStackMargin = 1;  // pages
}  // namespace

[[gnu::noinline]] void release_idle_memory() {
    malloc_trim(0);
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    char here = 0;
    const uintptr_t top = (reinterpret_cast<uintptr_t>(&here) & ~(page - 1)) - kStackMargin * page;
    // Below the stack's lowest page madvise finds nothing mapped (ENOMEM): the pages that are
    // mapped in the range are released all the same.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address computed from the stack's, for madvise
    (void)madvise(reinterpret_cast<void*>(top - kStackDepth), kStackDepth, MADV_DONTNEED);
}

}  // namespace host
