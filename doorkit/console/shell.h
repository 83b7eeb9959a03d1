// Chat mode, the DOS shell and the program runner used for external transfer drivers.
#pragma once
#include <cstdint>

namespace doorkit {
// The runner's state; the member initialisers are its state before a session.
struct ShellState {
    int16_t chatmode{};         // 1 once a chat or a program run began (for door programs)
    uint8_t saved_attribute{};  // the local text attribute while a program runs
};
extern ShellState shell;
}  // namespace doorkit

inline int16_t& tw_chatmode = doorkit::shell.chatmode;

int16_t tw_dos_shell(const char* program, const char* args);
void tw_debug_on();
void tw_debug_off();
void tw_chat();
void tw_sysop_chat();   // F10
void tw_sysop_shell();  // F5
void tw_shell_begin();
void tw_shell_end();
