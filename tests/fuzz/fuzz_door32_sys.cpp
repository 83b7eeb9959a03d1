// Drives the DOOR32.SYS reader with arbitrary files. The part of tw_text_buffer after the data
// and its end mark is poisoned while the reader runs, so a read beyond the file's bytes is
// reported as well as one beyond the buffer. A file the reader takes must leave a session the
// rest of the kit can use; one it refuses must name a line from 1 to 11.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "doorkit/session/dropfile.h"
#include "doorkit/shared/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw_WILDCAT = tw_RBBS = tw_GENERIC = tw_NOSYSTEM = 0;
    tw_DOOR32 = 1;
    tw_port = 0;

    const size_t count = std::min<size_t>(size, 4095);
    std::memcpy(tw_text_buffer.data(), data, count);
    char* after_mark = tw_text_buffer.data() + count + 1;
    const size_t rest = tw_text_buffer.size() - count - 1;
    ASAN_POISON_MEMORY_REGION(after_mark, rest);
    const int16_t refused = tw_parse_text_dropfile(static_cast<uint16_t>(count));
    ASAN_UNPOISON_MEMORY_REGION(after_mark, rest);

    if (refused < 0 || refused > 11 || refused != doorkit::dropfile.refused_line) __builtin_trap();
    if (refused != 0) return 0;
    auto ends = [](const auto& text) {
        if (std::memchr(text.data(), '\0', text.size()) == nullptr) __builtin_trap();
    };
    ends(tw_baud_rate), ends(tw_bps_open), ends(tw_fullname), ends(tw_firstname), ends(tw_alias);
    ends(tw_node), ends(tw_BBSname), ends(tw_security_level), ends(tw_min_remaining);
    // Whatever the comm type, the caller is on COM1.
    if (tw_port != 1 || tw_GAP != 1 || tw_graphics < 0 || tw_graphics > 1) __builtin_trap();
    return 0;
}
