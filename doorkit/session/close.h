// Closing the door: PCBOARD.SYS and users-file write-back, the logoff message for tw_option,
// the modem hang-up after a carrier loss, and the port and vectors given back.
#pragma once
#include <cstdint>

// Logoff reasons (tw_option).
constexpr int16_t kLogoffNormal = 0, kLogoffCarrierLost = 1, kLogoffKeyboardTimeout = 2;
constexpr int16_t kLogoffSysop = 3, kLogoffTimeExpired = 4, kLogoffCallerLeft = 5;

extern int16_t tw_logoff_remote;

void tw_close_door();
void tw_force_offhook();
void tw_show_logoff_msg();
void tw_blank_pcbsys_user();
