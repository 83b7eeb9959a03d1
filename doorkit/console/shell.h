// Chat mode, the DOS shell and the program runner used for external transfer drivers.
#pragma once
#include <cstdint>

extern int16_t tw_chatmode;

int16_t tw_dos_shell(const char* program, const char* args);
void tw_debug_on();
void tw_debug_off();
void tw_chat();
void tw_sysop_chat();   // F10
void tw_sysop_shell();  // F5
void tw_shell_begin();
void tw_shell_end();
