// The protocol download of tasks 4 and 6: the protocol menu, the protocol prompt, the driver's
// option string naming the UART and the protocol, the wait for Enter and the run of the external
// driver dsz, whose exit status alone says whether the transfer is complete.
#include <cstdio>
#include <cstdlib>

#include "door/quin.h"
#include "doorkit/doorkit.h"

namespace quin {

std::array<char, 256> zmodem_cmds{};

void proto_pick(int16_t choice) {
    const char* format = "portx %X,%X pB4096 pa3000 handshake cts sz";
    switch (choice) {
    case 2: format = "portx %X,%X pB4096 pa3000 handshake cts sb"; break;
    case 3: format = "portx %X,%X pB4096 pa3000 handshake cts sb -k"; break;
    case 4: format = "portx %X,%X pB4096 pa3000 handshake cts sx"; break;
    case 5: format = "portx %X,%X pB4096 pa3000 handshake cts sx -k"; break;
    default: break;
    }
    std::snprintf(zmodem_cmds.data(), zmodem_cmds.size(), format,
                  static_cast<unsigned>(tw_uart_base), static_cast<unsigned>(tw_irq & 0xFFFF));
}

void download(int n, const char* fname) {
    (void)n;
    tw_clr_screen();
    if (tw_FOSSIL == 1) {
        tw_s_puts("\n\rNotify Sysop. Not support with FOSSIL driver usage.");
        return;
    }
    show_pair(gen.protname, true);
    tw_color(14);
    ask(Prompt{.text = "Enter protocol choice: ", .timed = true, .counted = true});
    if (tw_get_nextpar() == 0) return;
    tw_newline();
    proto_pick(static_cast<int16_t>(std::atol(tw_par.data())));
    s_printf("\r\nReady to send file(s). Press <ENTER> to begin.");
    while (tw_check_CR() != 1 && !tw_session_ending()) {
    }
    if (tw_session_ending()) leave(1);
    tw_newline();
    std::array<char, 256> command{};
    // "%s %s" of the option string and fname, cut at 255 characters.
    size_t used = 0;
    auto append = [&](const char* text) {
        for (; text != nullptr && *text != '\0' && used + 1 < command.size(); ++text) command[used++] = *text;
    };
    append(zmodem_cmds.data());
    append(" ");
    append(fname);
    command[used] = '\0';
    if (tw_dos_shell("dsz", command.data()) != 0) {
        tw_s_puts("\n\aTransfer aborted!");
    } else {
        tw_s_puts("\nTransfer complete!");
    }
}

}  // namespace quin
