// The session state with its defaults, and the general and logoff message tables.
#include "doorkit/shared/state.h"

using doorkit::fixed_text;

// Defines the one session state object and the message tables a door program may overwrite. The
// default texts are constants; the public pointer tables refer to writable copies of them, and
// reset_messages restores both copies and pointers. A separate helper turns a row count into a
// page length.
doorkit::SharedState doorkit::shared_state;

namespace {
using MsgText = std::array<char, kMsgWidth>;

constexpr std::array<MsgText, kGenMsgCount> kGenTexts = {
    fixed_text<kMsgWidth>("<Screen Display On>"),
    fixed_text<kMsgWidth>("Warning, Time adjusted due to upcoming event!"),
    fixed_text<kMsgWidth>(" Press (Enter) to continue: "),
    fixed_text<kMsgWidth>("Press (ESC) to end chat mode. Sysop chat active. "),
    fixed_text<kMsgWidth>("\r\nSysop chat ended. "),
    fixed_text<kMsgWidth>("Sysop has exited to DOS, please standby ..."),
    fixed_text<kMsgWidth>("Sysop has returned. Thanks for waiting. "),
    fixed_text<kMsgWidth>("(Enter=none)? "),
    fixed_text<kMsgWidth>("(Enter=yes) "),
    fixed_text<kMsgWidth>("(Enter=no) "),
    fixed_text<kMsgWidth>(" (Enter) or (Y)es, (N)o, (NS)nonstop? "),
    fixed_text<kMsgWidth>("More: "),
};

// The entries stand in the order of the kLogoff constants, 1 for the lost carrier and 4 for
// expired time, so keep the two in step.
constexpr std::array<MsgText, kLogoffMsgCount> kLogoffTexts = {
    fixed_text<kMsgWidth>("Returning to system, Please wait...      \r\n"),
    fixed_text<kMsgWidth>("\r\n\aCARRIER LOST!!"),
    fixed_text<kMsgWidth>("\r\n\aAutomatic disconnect, Keyboard Timeout!"),
    fixed_text<kMsgWidth>("\r\n\aSysop has requested your return to the board..."),
    fixed_text<kMsgWidth>("\r\n\a Returning to system, time Expired!"),
    fixed_text<kMsgWidth>("Thanks for calling, \r\n"),
};

std::array<MsgText, kGenMsgCount> gen_texts = kGenTexts;
std::array<MsgText, kLogoffMsgCount> logoff_texts = kLogoffTexts;

// Takes the array by reference because the returned addresses point into it; they would dangle if
// it were a local copy.
template <size_t N>
std::array<char*, N> pointers(std::array<MsgText, N>& texts) {
    std::array<char*, N> p{};
    for (size_t i = 0; i < N; ++i) p[i] = texts[i].data();
    return p;
}
}  // namespace

std::array<char*, kGenMsgCount> tw_gen_msgs = pointers(gen_texts);
std::array<char*, kLogoffMsgCount> tw_logoff_msgs = pointers(logoff_texts);

void doorkit::reset_messages() {
    gen_texts = kGenTexts;
    logoff_texts = kLogoffTexts;
    // Copying the texts is not enough: a door program may have pointed an entry at its own text.
    tw_gen_msgs = pointers(gen_texts);
    tw_logoff_msgs = pointers(logoff_texts);
}

uint8_t tw_page_of_screen(int32_t rows) {
    if (rows <= 0) return 0;
    if (rows <= 3) return 1;
    // 25 rows give 23. Above 257 the result stays at 255, since 258 - 2 = 256 would wrap to 0,
    // which means no pauses.
    return static_cast<uint8_t>(rows > 257 ? 255 : rows - 2);
}
