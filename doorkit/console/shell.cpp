// The program runner of the kit: tw_dos_shell runs an outside program (the transfer driver) with
// the timer hook's periodic work held and the whole local screen open to it, then gives the kit
// its screen attribute, its UART and its status rows back. Also the second names of the serial
// driver's carrier-watch pair (tw_debug_on, tw_debug_off).
//
// The sysop's chat (F10) and DOS shell (F5) come with the sysop keys.
#include "doorkit/console/shell.h"

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/output.h"
#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/console/status.h"
#include "doorkit/session/session.h"
#include "pc/pc.h"

int16_t tw_chatmode;

namespace {
uint8_t shell_saved_attribute;
}

void tw_shell_begin() {
    tw_newline();
    pc::disable();
    tw_timer_hold = 1;
    pc::enable();
    tw_window_full();
    shell_saved_attribute = tw_get_attribute();
}

void tw_shell_end() {
    tw_set_attribute(shell_saved_attribute);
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

int16_t tw_dos_shell(const char* program, const char* args) {
    tw_chatmode = 1;
    tw_shell_begin();
    int rc = pc::dos::spawn(program ? program : "", args ? args : "");
    tw_shell_end();
    return static_cast<int16_t>(rc);
}

void tw_debug_on() { tw_carrier_off(); }
void tw_debug_off() { tw_carrier_on(); }
