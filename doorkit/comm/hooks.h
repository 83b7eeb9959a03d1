// The interrupt hooks of a session: the timer (08h), video BIOS (10h), DOS (21h) and Ctrl-Break
// (23h) handlers, and the warning tone.
#pragma once
#include <cstdint>

#include "pc/regs.h"

extern int16_t tw_timer_hold;
extern int16_t tw_ticks, tw_cd_countdown, tw_cd_misses;
extern uint8_t tw_kybd_warn, tw_kybd_limit;  // defaults 2 and 5
extern uint8_t tw_idle_seconds, tw_idle_minutes, tw_status_seconds;
extern int16_t tw_beep_on, tw_beep_ticks;
// The screen rows the caller's terminal last reported (a telnet client's window size), 0 none.
extern uint16_t tw_caller_rows;

// The handlers the hooks replaced, saved by tw_install_hooks and put back by tw_remove_hooks;
// each hook but the Ctrl-Break handler ends in the one it replaced.
extern pc::Isr tw_old_int08, tw_old_int10, tw_old_int21, tw_old_int23, tw_old_int60;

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
