// The session's end: the only writer of tw_DUMP_USER and tw_option.
#include "doorkit/shared/end.h"

#include <array>

#include "doorkit/shared/state.h"
#include "pc/log.h"
#include "pc/machine.h"

doorkit::EndState doorkit::end_state;

namespace {

constexpr std::array<const char*, static_cast<size_t>(doorkit::EndSource::count)> kSourceNames = {
    "hang-up", "no carrier at opening", "hang-up during output", "SIGHUP", "SIGTERM", "SIGINT",
    "Ctrl-Break", "F8", "time limit", "keyboard time-out", "empty answers", "the door"};

constexpr uint16_t kChatEnds = doorkit::end_bit(doorkit::EndSource::hang_up) |
                               doorkit::end_bit(doorkit::EndSource::no_carrier) |
                               doorkit::end_bit(doorkit::EndSource::output_hang_up) |
                               doorkit::end_bit(doorkit::EndSource::sighup) |
                               doorkit::end_bit(doorkit::EndSource::sigterm);

}  // namespace

const char* tw_logoff_reason_name(int16_t reason) {
    switch (reason & 0xFF) {
    case kLogoffNormal: return "normal";
    case kLogoffCarrierLost: return "carrier lost";
    case kLogoffKeyboardTimeout: return "keyboard time-out";
    case kLogoffSysop: return "sysop";
    case kLogoffTimeExpired: return "time expired";
    case kLogoffCallerLeft: return "caller left";
    default: return "unknown";
    }
}

const char* doorkit::end_source_name(EndSource s) {
    const auto i = static_cast<size_t>(s);
    return i < kSourceNames.size() ? kSourceNames[i] : "?";
}

void tw_end_session(doorkit::EndSource source, int16_t reason) {
    // The closing has begun: it finishes with the reason it has; the event is only recorded.
    if (doorkit::end_state.closing) {
        doorkit::end_state.sources = static_cast<uint16_t>(doorkit::end_state.sources | doorkit::end_bit(source));
        return;
    }
    const bool was_ending = tw_DUMP_USER != 0;
    const int16_t before = tw_option;
    doorkit::end_state.sources = static_cast<uint16_t>(doorkit::end_state.sources | doorkit::end_bit(source));
    if (reason != doorkit::kKeepReason) tw_option = reason;
    tw_DUMP_USER = 1;
    if (!was_ending || tw_option != before) {
        pc::log("session ending: %s (%s)", tw_logoff_reason_name(tw_option), doorkit::end_source_name(source));
    }
}

void tw_end_session_first(doorkit::EndSource source, int16_t reason) {
    tw_end_session(source, tw_DUMP_USER != 0 ? doorkit::kKeepReason : reason);
}

void tw_set_logoff_reason(int16_t reason) { tw_option = reason; }

bool tw_session_ending() { return tw_DUMP_USER != 0; }

bool tw_session_ended_by(doorkit::EndSource source) {
    return (doorkit::end_state.sources & doorkit::end_bit(source)) != 0;
}

bool tw_chat_must_end() { return (doorkit::end_state.sources & kChatEnds) != 0; }

void tw_closing_drain(bool on) {
    doorkit::end_state.closing_drain = on;
    if (on) {
        // From here to the program's end a signal is only recorded, by the kit's hook while it
        // is installed and by the machine's default handler after the hooks are removed.
        doorkit::end_state.closing = true;
        pc::set_signals_recorded_only(true);
    }
}

bool tw_drain_must_leave() { return tw_session_ending() && !doorkit::end_state.closing_drain; }

void tw_reset_end() {
    doorkit::end_state = {};
    pc::set_signals_recorded_only(false);
    tw_DUMP_USER = 0;
    tw_option = kLogoffNormal;
}
