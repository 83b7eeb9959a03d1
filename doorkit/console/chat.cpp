// The sysop's chat with the caller (F10): both screens cleared, the chat notice, then every byte
// the caller sends and every key the sysop presses shown on both sides until the sysop's Esc.
//
// The chat is a plain pass-through: no line editing, a CR from either side followed by a LF,
// an Esc from the caller sent on like any other byte. It runs neither the time check nor the
// status redraw. An end that leaves nobody to chat with (the caller's hang-up, SIGHUP, SIGTERM:
// tw_chat_must_end) ends the chat as the sysop's Esc would; the sysop's F8, Ctrl-Break (and
// SIGINT), the time limit and the keyboard time-out end the session only once the sysop has left
// the chat. An attached console that held the keys and leaves with no other to take them sends
// the Esc itself (host/sysop_socket.cpp). The wait for input that the chat interrupted then
// returns and the door closes as usual. The sysop keys keep working through tw_getkey.
#include "doorkit/comm/output.h"
#include "doorkit/console/input.h"
#include "doorkit/console/shell.h"
#include "doorkit/shared/state.h"

namespace {
constexpr uint16_t kEnter = 13, kLineFeed = 10, kEsc = 27;
constexpr uint16_t kCharMask = 0xFF;

void show(uint16_t c) {
    tw_s_putc(static_cast<int16_t>(c));
    if (c == kEnter) tw_s_putc(kLineFeed);
}
}  // namespace

void tw_chat() {
    while (!tw_chat_must_end()) {
        const uint16_t c = tw_sio_getbyte();
        if (c != 0) show(c);
        const uint16_t k = tw_getkey();
        if ((k & kCharMask) == 0) continue;
        if (k == kEsc) return;
        show(k);
    }
}

void tw_sysop_chat() {
    tw_clr_screen();
    tw_chatmode = 1;
    tw_s_puts(tw_gen_msgs[3]);
    tw_newline();
    tw_chat();
    tw_clr_screen();
    tw_s_puts(tw_gen_msgs[4]);
}
