// The drop-file readers' read: DOS may give less than was asked before the end of a file (a
// pipe, a network drive), so a reader asks again until the file ends or the count is reached.
#pragma once
#include <cstdint>

#include "pc/pc.h"

namespace doorkit {

// Reads up to count bytes into buf; the bytes read, or -1 when the first read fails. A read that
// fails after some bytes ends the reading with what came.
inline int read_up_to(int handle, void* buf, uint16_t count) {
    auto* at = static_cast<uint8_t*>(buf);
    int total = 0;
    while (total < count) {
        const int got = pc::dos::read(handle, at + total, static_cast<uint16_t>(count - total));
        if (got < 0) return total == 0 ? -1 : total;
        if (got == 0) break;
        total += got;
    }
    return total;
}

}  // namespace doorkit
