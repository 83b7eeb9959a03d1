// The session's end, with one owner. Everything that must end the session (a lost carrier, a
// host signal, the sysop's exit key or Ctrl-Break, the time limit, the keyboard time-out, the
// door's own limit on empty answers) calls tw_end_session with where it came from and the logoff
// reason it gives; that call is the only writer of tw_DUMP_USER, tw_option, tw_carrier_lost (set
// by the ends that mean the line is gone) and tw_kbd_timed_out (set by the keyboard time-out).
// Their storage lives in end.cpp and everyone else sees them as read-only references, so a write
// elsewhere does not compile. Every wait of the kit and the host asks tw_session_ending() and
// leaves.
//
// Two exceptions are kept here rather than in each wait:
//   - a sysop chat honours only the ends that mean nobody is there to chat with (the caller's
//     hang-up, SIGHUP, SIGTERM): tw_chat_must_end();
//   - the closing's own drain runs because the session is ending and keeps its bounded wait, so
//     that a caller who is still there gets the logoff message: tw_closing_drain marks it.
#pragma once
#include <cstdint>

namespace doorkit {

// Where an end came from. The log line names it; the chat and the program runner ask for some.
enum class EndSource : uint8_t {
    hang_up,           // the carrier went (the timer hook's samples, a line known to be closed)
    no_carrier,        // no carrier when the port was opened
    output_hang_up,    // the carrier went while output waited for the line
    sighup,            // the host's SIGHUP: as a hang-up
    sigterm,           // the host's SIGTERM: as the sysop's exit key
    sigint,            // the host's SIGINT: as Ctrl-Break
    ctrl_break,        // the sysop's Ctrl-Break (or Ctrl-C)
    exit_key,          // the sysop's F8
    time_limit,        // the caller's time ran out
    keyboard_timeout,  // no key from either side for the keyboard time-out
    empty_answers,     // the door's limit on empty answers
    door,              // the door program's own reason to end (and tests)
    count
};

// Logoff reason argument: keep the one recorded (or the default when none is).
constexpr int16_t kKeepReason = -1;

constexpr uint16_t end_bit(EndSource s) { return static_cast<uint16_t>(1u << static_cast<unsigned>(s)); }

// The name the log line gives a source ("hang-up", "SIGTERM", "F8" ...).
const char* end_source_name(EndSource s);

}  // namespace doorkit

// The DOS names of the end, read-only references to end.cpp's storage.
// The session is ending: every wait leaves and the door closes at its next chance (1), or it goes
// on (0). Written only by doorkit/shared/end.cpp (tw_end_session; tw_reset_end at a reset).
extern const int16_t& tw_DUMP_USER;
// The logoff reason, 0..5 (kLogoff* in state.h); picks the logoff message and the closing's path.
// Written only by doorkit/shared/end.cpp.
extern const int16_t& tw_option;
// The carrier was seen to drop: set by doorkit/shared/end.cpp for the ends that mean the line is
// gone (the timer hook's hang-up, no carrier at opening, a hang-up during output, SIGHUP).
extern const int16_t& tw_carrier_lost;
// The keyboard time-out ran out: set by doorkit/shared/end.cpp for the timer hook's end
// (doorkit/comm/hooks.cpp).
extern const int16_t& tw_kbd_timed_out;

// The name of a logoff reason in the door's log ("carrier lost", "sysop" ...).
const char* tw_logoff_reason_name(int16_t reason);

// Ends the session: records the source, sets tw_option to reason unless it is kKeepReason, and
// sets tw_DUMP_USER. Writes one log line when the session starts ending, or when a later event
// changes the reason ("session ending: carrier lost (SIGHUP)"). Safe at interrupt time.
void tw_end_session(doorkit::EndSource source, int16_t reason);
// Ends the session with source's reason only if the session is not ending yet (SIGTERM: a
// session that is already ending keeps the reason it has).
void tw_end_session_first(doorkit::EndSource source, int16_t reason);
// Records the logoff reason a door program gives without ending the session (the caller logs
// off: kLogoffCallerLeft, then the door leaves by itself).
void tw_set_logoff_reason(int16_t reason);
// The one question every wait asks: is the session ending?
bool tw_session_ending();
// Whether an end came from source this session.
bool tw_session_ended_by(doorkit::EndSource source);
// The chat's question: did an end come that leaves nobody to chat with (a hang-up, SIGHUP,
// SIGTERM)? F8, Ctrl-Break, SIGINT, the time limit and the keyboard time-out wait for the
// sysop's Esc.
bool tw_chat_must_end();
// The closing's drain: while it runs the serial driver's drain keeps its bounded wait although
// the session is ending. From its start on, the closing keeps the reason it has: a later end
// (a signal) is only recorded, and after the hooks are removed the machine's default signal
// handler records it too instead of ending the program inside its exit handler.
void tw_closing_drain(bool on);
// A drain's question: leave now? (ending, and not the closing's own drain)
bool tw_drain_must_leave();
// Whether the closing's drain runs now.
bool tw_in_closing_drain();
// Back to no end (a new session; tests). Not for a running session.
void tw_reset_end();
