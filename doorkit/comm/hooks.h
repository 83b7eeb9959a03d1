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
// The handlers the video and DOS hooks replaced and chain to; saved by tw_install_hooks.
extern pc::Isr tw_old_int10, tw_old_int21;

void tw_timer_hook(pc::Regs& r);
void tw_video_hook(pc::Regs& r);
void tw_dos_hook(pc::Regs& r);
void tw_ctrl_break(pc::Regs& r);
void tw_warning_beep();
void tw_speaker_off();
// Installs the four hooks (saving the vectors they replace) and removes them again.
void tw_install_hooks();
void tw_remove_hooks();
