// The program runner of the kit: tw_dos_shell runs an outside program (the transfer driver) with
// the timer hook's periodic work held and the whole local screen open to it, then gives the kit
// its screen attribute, its UART and its status rows back. In a remote session the program runs
// on the session's COM port: the kit's transmit ring is sent first, and while the program runs
// its standard input and output are the caller's byte stream (the machine and its host do the
// rest, pc/program.h). The sysop's DOS shell (F5) runs the command interpreter on the sysop's
// own terminal. Also the second names of the serial driver's carrier-watch pair (tw_debug_on,
// tw_debug_off).
//
// The sysop's chat (F10) comes with the sysop keys.
#include "doorkit/console/shell.h"

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/output.h"
#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/console/status.h"
#include "doorkit/shared/state.h"
#include "pc/machine.h"
#include "pc/pc.h"

doorkit::ShellState doorkit::shell;

void tw_shell_begin() {
    tw_newline();
    pc::disable();
    tw_timer_hold = 1;
    pc::enable();
    tw_window_full();
    doorkit::shell.saved_attribute = tw_get_attribute();
}

void tw_shell_end() {
    tw_set_attribute(doorkit::shell.saved_attribute);
    if ((tw_port_open & 1) && !tw_fossil_active) {
        // The program may have reprogrammed the UART.
        pc::disable();
        tw_uart_init();
        pc::enable();
    }
    pc::disable();
    tw_timer_hold = 0;
    pc::enable();
    tw_blank_status();
    tw_update_status();
    tw_newline();
}

namespace {

// The machine's COM port (0-based) that carries the session, -1 in a local session or with no
// port open.
int session_com() {
    if ((tw_port_open & 1) == 0) return -1;
    if (tw_fossil_active) return tw_port >= 0 && tw_port < 4 ? tw_port : -1;
    const pc::MachineConfig& c = pc::machine().config();
    for (size_t i = 0; i < c.uart_base.size(); ++i)
        if (c.uart_base[i] == tw_io_base) return static_cast<int>(i);
    return -1;
}

}  // namespace

int16_t tw_dos_shell(const char* program, const char* args) {
    // A session that is ending hands the line to no program: as one that cannot be started.
    if (tw_session_ending()) return -1;
    tw_chatmode = 1;
    tw_shell_begin();
    pc::ProgramRun how;
    how.com = session_com();
    how.exit_key = tw_NO_FKEYS != 1;
    // What the caller has not been sent yet goes before the program's first byte.
    if (how.com >= 0 && !tw_fossil_active) tw_tx_drain();
    int rc = pc::dos::spawn(program ? program : "", args ? args : "", how);
    tw_shell_end();
    return static_cast<int16_t>(rc);
}

// The command interpreter: COMSPEC as on DOS. Without it, the sysop's SHELL, then /bin/sh, but
// only on an attached console (the host refuses them on the door's own terminal, which may be a
// caller's). Run only on the sysop's side; one that cannot be run still gets the restoration and
// message 6.
void tw_sysop_shell() {
    // F5 read in a wait of a session that is already ending: no shell to hand over to.
    if (tw_session_ending()) return;
    tw_newline();
    tw_s_puts(tw_gen_msgs[5]);
    tw_shell_begin();
    // The kit's interrupts do not run while the shell does, so the caller is told to stand by
    // only if the message leaves before it starts; a caller who takes nothing does not hold the
    // sysop for long.
    if (session_com() >= 0 && !tw_fossil_active) {
        const uint16_t steps = tw_drain_steps;
        doorkit::drain_briefly();
        tw_drain_steps = steps;
    }
    pc::ProgramRun how;
    how.sysop_shell = true;
    const char* shell = pc::dos::getenv("COMSPEC");
    if (!shell || !*shell) {
        how.unnamed_interpreter = true;
        shell = pc::dos::getenv("SHELL");
        if (!shell || !*shell) shell = "/bin/sh";
    }
    (void)pc::dos::exec(shell, "", how);
    tw_shell_end();
    tw_s_puts(tw_gen_msgs[6]);
    tw_newline();
}

void tw_debug_on() { tw_carrier_off(); }
void tw_debug_off() { tw_carrier_on(); }
