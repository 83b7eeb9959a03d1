// The session's end: the only writer of tw_DUMP_USER, tw_option, tw_carrier_lost and
// tw_kbd_timed_out, whose storage is here alone.
#include "doorkit/shared/end.h"

#include <array>

#include "doorkit/shared/state.h"
#include "pc/log.h"
#include "pc/machine.h"

namespace {

struct EndState {
    uint16_t sources{};       // bit per EndSource seen this session
    bool closing_drain{};     // the closing gives the port back and drains the logoff message
    bool closing{};           // the closing's drain has begun: later ends are only recorded
    int16_t dump_user{};      // tw_DUMP_USER
    int16_t option{};         // tw_option
    int16_t carrier_lost{};   // tw_carrier_lost
    int16_t kbd_timed_out{};  // tw_kbd_timed_out
};
EndState end_state;

// The ends that mean the caller's line is gone.
constexpr uint16_t kCarrierEnds = doorkit::end_bit(doorkit::EndSource::hang_up) |
                                  doorkit::end_bit(doorkit::EndSource::no_carrier) |
                                  doorkit::end_bit(doorkit::EndSource::output_hang_up) |
                                  doorkit::end_bit(doorkit::EndSource::sighup);

constexpr std::array<const char*, static_cast<size_t>(doorkit::EndSource::count)> kSourceNames = {
    "hang-up", "no carrier at opening", "hang-up during output", "SIGHUP", "SIGTERM", "SIGINT",
    "Ctrl-Break", "F8", "time limit", "keyboard time-out", "empty answers", "the door"};

constexpr uint16_t kChatEnds = doorkit::end_bit(doorkit::EndSource::hang_up) |
                               doorkit::end_bit(doorkit::EndSource::no_carrier) |
                               doorkit::end_bit(doorkit::EndSource::output_hang_up) |
                               doorkit::end_bit(doorkit::EndSource::sighup) |
                               doorkit::end_bit(doorkit::EndSource::sigterm);

// Records where an end came from, and the flags that follow from it.
void record(doorkit::EndSource source) {
    const uint16_t bit = doorkit::end_bit(source);
    end_state.sources = static_cast<uint16_t>(end_state.sources | bit);
    if ((bit & kCarrierEnds) != 0) end_state.carrier_lost = 1;
    if (source == doorkit::EndSource::keyboard_timeout) end_state.kbd_timed_out = 1;
}

}  // namespace

const int16_t& tw_DUMP_USER = end_state.dump_user;
const int16_t& tw_option = end_state.option;
const int16_t& tw_carrier_lost = end_state.carrier_lost;
const int16_t& tw_kbd_timed_out = end_state.kbd_timed_out;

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
    if (end_state.closing) {
        record(source);
        return;
    }
    const bool was_ending = end_state.dump_user != 0;
    const int16_t before = end_state.option;
    record(source);
    if (reason != doorkit::kKeepReason) end_state.option = reason;
    end_state.dump_user = 1;
    if (!was_ending || tw_option != before) {
        pc::log("session ending: %s (%s)", tw_logoff_reason_name(tw_option), doorkit::end_source_name(source));
    }
}

void tw_end_session_first(doorkit::EndSource source, int16_t reason) {
    tw_end_session(source, tw_DUMP_USER != 0 ? doorkit::kKeepReason : reason);
}

void tw_set_logoff_reason(int16_t reason) { end_state.option = reason; }

bool tw_session_ending() { return tw_DUMP_USER != 0; }

bool tw_session_ended_by(doorkit::EndSource source) {
    return (end_state.sources & doorkit::end_bit(source)) != 0;
}

bool tw_chat_must_end() { return (end_state.sources & kChatEnds) != 0; }

void tw_closing_drain(bool on) {
    end_state.closing_drain = on;
    if (on) {
        // From here to the program's end a signal is only recorded, by the kit's hook while it
        // is installed and by the machine's default handler after the hooks are removed.
        end_state.closing = true;
        pc::set_signals_recorded_only(true);
    }
}

bool tw_drain_must_leave() { return tw_session_ending() && !end_state.closing_drain; }

bool tw_in_closing_drain() { return end_state.closing_drain; }

void tw_reset_end() {
    end_state = {};
    end_state.option = kLogoffNormal;
    pc::set_signals_recorded_only(false);
}
