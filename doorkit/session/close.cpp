// Closing the door: the caller's data handed back to the BBS (the PCBOARD.SYS image with the
// minutes left and the time credit, or blanked when the caller logged off; the users-file record
// when it changed), the logoff message for the reason in tw_option, the modem hang-up after a
// carrier loss, and finally the serial port and the interrupt vectors given back. Text drop files
// are never written back. A write-back that fails is reported on the sysop's screen and in the
// door log (by the writers in pcboard.cpp) and changes nothing else: the BBS branches on the
// door's exit status, which stays what the session's end made it.
#include "doorkit/session/close.h"

#include <cstddef>

#include "doorkit/comm/output.h"
#include "doorkit/comm/serial.h"
#include "doorkit/session/pcboard.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/session/timekeep_internal.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

doorkit::CloseState doorkit::closing;

namespace {

constexpr size_t kCallerFieldsFirst = 9, kCallerFieldsLast = 127;

int16_t logoff_reason() { return static_cast<int16_t>(tw_option & 0xFF); }

void write_back_pcbsys() {
    if (logoff_reason() == kLogoffCallerLeft) {
        tw_blank_pcbsys_user();
    } else {
        tw_time_credit_old = static_cast<int16_t>(tw_time_credit_old + tw_time_credit);
        tw_time_credit = 0;
        tw_pcbsys_put_word(tw_time_credit_old, pcbsys_words::credit_offset());
    }
    tw_write_pcboard_sys();
}

// The sysop's own record (user 1) is never written back.
void write_back_users_file() { tw_write_user_record(tw_user_changed == 1 && tw_user_record > 1); }

// Output that cannot leave (CTS gone, a drain that gave up) would only hold up the closing.
void discard_queued_output() {
    tw_flush_TQUEUE();
    pc::disable();
    tw_xoff_held = 0;
    pc::enable();
}

}  // namespace

void tw_blank_pcbsys_user() {
    for (size_t i = kCallerFieldsFirst; i <= kCallerFieldsLast; ++i) tw_pcbsys_image[i] = ' ';
}

// The sequence talks to a modem: a line without modem control lines (a socket, a pipe, a
// pseudo-terminal) has none to hang up, and the waits would only hold the node.
void tw_force_offhook() {
    if ((tw_port_open & 1) == 0) return;
    if (!tw_line_facts().modem_control) return;
    tw_lower_dtr();
    tw_wait(2);
    tw_raise_dtr();
    tw_wait(2);
    tw_transmit_modem("ATH1\r");
}

void tw_show_logoff_msg() {
    const int16_t reason = logoff_reason();
    if (reason >= kLogoffMsgCount) return;  // no such message
    const char* msg = tw_logoff_msgs[static_cast<size_t>(reason)];
    if (msg == nullptr) return;
    if (tw_logoff_remote == 1) {
        for (const char* p = msg; *p != '\0'; ++p) tw_s_putc(static_cast<uint8_t>(*p));
    } else {
        tw_s_putsn(msg);
    }
}

void tw_close_door() {
    tw_door_closing = true;
    if (pcbsys_words::standard_layout()) {
        tw_pcbsys_put_word(tw_mins_left_system(), pcbsys_words::kMinutesLeft);
    }
    if (tw_text_dropfile == 0) write_back_pcbsys();
    if (tw_PCB12 != 1 && tw_USERSFILE == 1) write_back_users_file();

    if (tw_tx_stalled != 0) discard_queued_output();

    if (tw_carrier_lost != 0) {
        tw_logoff_remote = 0;
        if (tw_tx_stalled == 0) {
            tw_end_session(doorkit::EndSource::hang_up, kLogoffCarrierLost);
            tw_display = 1;
            if (tw_FORCEOFFHOOK == 1) tw_force_offhook();
        }
    } else {
        tw_newline();
        if (tw_graphics != 0) tw_color(tw_logoff_color);
        tw_logoff_remote = 1;
    }
    tw_show_logoff_msg();

    // The closing's own drain keeps its bounded wait although the session is ending, so that a
    // caller who is still there gets the logoff message.
    tw_closing_drain(true);
    tw_comm_close();
    tw_closing_drain(false);
    tw_door_closing = false;
}
