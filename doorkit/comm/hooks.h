// The interrupt hooks of a session: the timer (08h), video BIOS (10h), DOS (21h) and Ctrl-Break
// (23h) handlers, and the warning tone.
#pragma once
#include <cstdint>

#include "pc/regs.h"

namespace doorkit {

// The hooks' state; the member initialisers are its state before a session.
struct HookState {
    // The timer hook's counts.
    int16_t timer_hold{};
    int16_t ticks{}, cd_countdown = 10, cd_misses{};
    uint8_t kybd_warn = 2, kybd_limit = 5;
    uint8_t idle_seconds{}, idle_minutes{}, status_seconds{};
    int16_t beep_on{}, beep_ticks = 4;
    // The screen rows the caller's terminal last reported (a telnet client's window size), 0
    // none.
    uint16_t caller_rows{};

    // The handlers the hooks replaced, saved by tw_install_hooks and put back by
    // tw_remove_hooks; each hook but the Ctrl-Break handler ends in the one it replaced.
    pc::Isr old_int08{}, old_int10{}, old_int21{}, old_int23{}, old_int60{};
};
extern HookState hooks;

}  // namespace doorkit

inline int16_t& tw_timer_hold = doorkit::hooks.timer_hold;
inline int16_t& tw_ticks = doorkit::hooks.ticks;
inline int16_t& tw_cd_countdown = doorkit::hooks.cd_countdown;
inline int16_t& tw_cd_misses = doorkit::hooks.cd_misses;
inline uint8_t& tw_kybd_warn = doorkit::hooks.kybd_warn;
inline uint8_t& tw_kybd_limit = doorkit::hooks.kybd_limit;
inline uint8_t& tw_idle_seconds = doorkit::hooks.idle_seconds;
inline uint8_t& tw_idle_minutes = doorkit::hooks.idle_minutes;
inline uint8_t& tw_status_seconds = doorkit::hooks.status_seconds;
inline int16_t& tw_beep_on = doorkit::hooks.beep_on;
inline int16_t& tw_beep_ticks = doorkit::hooks.beep_ticks;
inline uint16_t& tw_caller_rows = doorkit::hooks.caller_rows;
// The vectors before the kit hooked them, each hook chaining to its own; all five are written
// by doorkit/comm/hooks.cpp, which installs them. 08h: the timer tick.
inline pc::Isr& tw_old_int08 = doorkit::hooks.old_int08;
// 10h: the video BIOS (the kit's hook keeps output above the status rows).
inline pc::Isr& tw_old_int10 = doorkit::hooks.old_int10;
// 21h: DOS.
inline pc::Isr& tw_old_int21 = doorkit::hooks.old_int21;
// 23h: Ctrl-Break (the kit's Ctrl-Break handler).
inline pc::Isr& tw_old_int23 = doorkit::hooks.old_int23;
// 60h: the host-signal vector (pc::kHostSignalVector), raised by the machine when the host has
// a signal for the kit (SIGHUP, SIGTERM, SIGINT); the kit's hook ends the session.
inline pc::Isr& tw_old_int60 = doorkit::hooks.old_int60;

void tw_timer_hook(pc::Regs& r);
void tw_video_hook(pc::Regs& r);
void tw_dos_hook(pc::Regs& r);
void tw_ctrl_break(pc::Regs& r);
// Host signals (pc::kHostSignalVector, AX = signal): SIGHUP and SIGTERM end the session through
// the normal closing path.
void tw_signal_hook(pc::Regs& r);
void tw_warning_beep();
void tw_speaker_off();
// Installs the four hooks (saving the vectors they replace) and removes them again.
void tw_install_hooks();
void tw_remove_hooks();
