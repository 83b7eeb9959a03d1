// Closing the door: PCBOARD.SYS and users-file write-back, the logoff message for tw_option,
// the modem hang-up after a carrier loss, and the port and vectors given back.
#pragma once
#include <cstdint>

#include "doorkit/shared/state.h"  // the logoff reasons (tw_option)

namespace doorkit {

// The closing's state; the member initialisers are its state before a session.
struct CloseState {
    int16_t logoff_remote{};
    // True while tw_close_door runs. The serial driver's drains poll the keys, and so the time
    // check, while the closing gives the port back; a time limit that has passed must not end
    // the drain of the logoff message nor replace the recorded reason then.
    bool door_closing{};
};
extern CloseState closing;

}  // namespace doorkit

inline int16_t& tw_logoff_remote = doorkit::closing.logoff_remote;

void tw_close_door();
void tw_force_offhook();
void tw_show_logoff_msg();
void tw_blank_pcbsys_user();
