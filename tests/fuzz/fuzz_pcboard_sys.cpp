// Drives the PCBOARD.SYS reader and the users-file record with arbitrary bytes. The first byte
// picks the reader (bit 0: PCBOARD.SYS or a users-file record) and, for the users file, the
// layout of the session (bit 1: PCBoard 12); the rest is the record, cut to its buffer. After
// a users-file record is unpacked, every position of tw_user is offered to tw_update_user, so
// that the copy back into the raw record is driven from every field and from none.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "doorkit/session/pcboard.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"

namespace {

void must(bool ok) {
    if (!ok) __builtin_trap();
}

template <size_t N>
void ends(const std::array<char, N>& text) {
    must(std::memchr(text.data(), '\0', N) != nullptr);
}

// A text field of tw_user ends within its width.
void user_text_ends(int pos, size_t width) { must(std::memchr(tw_user.data() + pos, 0, width) != nullptr); }

void pcboard_sys(const uint8_t* data, size_t size) {
    const size_t count = std::min(size, tw_pcbsys_image.size());
    std::memcpy(tw_pcbsys_image.data(), data, count);
    const int16_t result = tw_parse_pcboard_sys(static_cast<uint16_t>(count));
    must(result == 0 || result == 2);
    if (result != 0) return;
    // What the rest of the kit reads back as texts must end in its width, and the times convert.
    ends(tw_baud_rate), ends(tw_bps_open), ends(tw_fullname), ends(tw_firstname);
    ends(tw_password), ends(tw_node), ends(tw_language), ends(tw_event_time);
    ends(tw_time_logged), ends(tw_aport), ends(tw_netchat), ends(tw_sysop_next);
    must(tw_PCB == 1 && (tw_PCB12 == 0 || tw_PCB12 == 1));
    (void)tw_hhmm_minutes(tw_event_time.data());
    (void)tw_hhmm_minutes(tw_time_logged.data());
    for (size_t i = 0; i + 4 <= count; ++i) (void)tw_mbf_to_int(tw_pcbsys_image.data() + i);
}

void users_record(const uint8_t* data, size_t size, bool pcb12) {
    const size_t count = std::min(size, tw_user_raw.size());
    std::memcpy(tw_user_raw.data(), data, count);
    tw_PCB12 = pcb12 ? 1 : 0;
    tw_user_record = static_cast<int16_t>(count > 0 ? data[0] % 3 : 0);
    tw_user.fill(0);
    tw_unpack_user_record(static_cast<uint16_t>(count), tw_user.data());
    using namespace tw_user_pos;
    user_text_ends(kName, 26), user_text_ends(kCity, 25), user_text_ends(kPassword, 13);
    user_text_ends(kDataPhone, 14), user_text_ends(kHomePhone, 14), user_text_ends(kTimeLastOn, 6);
    user_text_ends(kExpert, 2), user_text_ends(kProtocol, 2);
    if (!pcb12) user_text_ends(kComment1, 31), user_text_ends(kComment2, 31);
    ends(tw_protocol);
    for (size_t pos = 0; pos <= tw_user.size(); ++pos) {
        const int16_t r = tw_update_user(tw_user.data() + pos);
        must(r == 0 || r == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    if ((pick & 1) == 0) pcboard_sys(data + 1, size - 1);
    else users_record(data + 1, size - 1, (pick & 2) != 0);
    return 0;
}
