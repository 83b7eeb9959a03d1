// Drives the text drop-file reader with arbitrary files. The first byte picks the kind
// (DOOR.SYS, CALLINFO.BBS, DORINFOx.DEF, GENERIC.SYS); the rest is the file. The part of
// tw_text_buffer after the data and its end mark is poisoned while the reader runs, so a read
// beyond the file's bytes is reported as well as one beyond the buffer.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "doorkit/session/dropfile.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t kind = data[0] & 3;
    tw_WILDCAT = kind == 1;
    tw_RBBS = kind == 2;
    tw_GENERIC = kind == 3;
    tw_NOSYSTEM = 0;

    const size_t count = std::min<size_t>(size - 1, 4095);
    std::memcpy(tw_text_buffer.data(), data + 1, count);
    char* after_mark = tw_text_buffer.data() + count + 1;
    const size_t rest = tw_text_buffer.size() - count - 1;
    ASAN_POISON_MEMORY_REGION(after_mark, rest);
    tw_parse_text_dropfile(static_cast<uint16_t>(count));
    ASAN_UNPOISON_MEMORY_REGION(after_mark, rest);

    // The texts the reader stored are read back by the rest of the kit: each must end in its
    // width, and the time texts must convert.
    auto ends = [](const auto& text) {
        if (std::memchr(text.data(), '\0', text.size()) == nullptr) __builtin_trap();
    };
    ends(tw_baud_rate), ends(tw_fullname), ends(tw_firstname), ends(tw_password);
    ends(tw_node), ends(tw_sysop_name), ends(tw_BBSname), ends(tw_conf_text);
    ends(tw_event_time), ends(tw_time_logged), ends(tw_protocol), ends(tw_aport);
    (void)tw_hhmm_minutes(tw_event_time.data());
    (void)tw_hhmm_minutes(tw_time_logged.data());
    return 0;
}
