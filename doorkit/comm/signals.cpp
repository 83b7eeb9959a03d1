// Host signals of a running session. The machine hands each signal the door receives to the
// handler at the host-signal vector (AX = the signal number) at its next safe point; the serial
// driver installs this one with the other hooks and removes it at closing. A signal never ends
// the program here: it only records why the session must end, as the timer hook does for a lost
// carrier, so that the door leaves through its exit handler and tw_close_door writes the drop
// file back whole and gives the port back.
//
//   SIGHUP   the BBS or the caller's terminal went away: carrier lost (reason 1).
//   SIGTERM  the sysop (or the system) asks the door to end: as the sysop's exit key (reason 3).
//            When the session is already ending its recorded reason stands.
//   SIGINT   as Ctrl-Break: the session ends, the reason is left as it is.
//   others   ignored; the line's own carrier tells a broken connection (SIGPIPE, for one).
#include <csignal>

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/serial.h"
#include "doorkit/shared/end.h"
#include "doorkit/shared/state.h"

void tw_signal_hook(pc::Regs& r) {
    switch (r.ax) {
    case SIGHUP:
        tw_end_session(doorkit::EndSource::sighup, kLogoffCarrierLost);
        break;
    case SIGTERM: tw_end_session_first(doorkit::EndSource::sigterm, kLogoffSysop); break;
    case SIGINT: tw_end_session(doorkit::EndSource::sigint, doorkit::kKeepReason); break;
    default:
        break;
    }
}
