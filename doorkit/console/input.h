// Keyboard and line input: the key poll that merges the sysop's keyboard and the caller's
// receive queue, function keys from either side, the line editor, words typed ahead, default
// prompts, the waits for Enter, the Ctrl-K abort and the keyboard inactivity time-out.
#pragma once
#include <array>
#include <cstdint>

extern std::array<char, 128> tw_cmdline;
extern std::array<char, 128> tw_par;
extern uint16_t tw_scan_code;
extern int16_t tw_key_source;  // 0 nothing, 1 local keyboard, 2 caller
extern uint8_t tw_DOTS;
extern int16_t tw_nextpar_active, tw_fkey_pending, tw_remote_prefix;
extern uint16_t tw_local_key;
extern int16_t tw_status_due;

uint16_t tw_inkey();
uint16_t tw_getkey();
uint16_t tw_sio_getbyte();
int16_t tw_keystat();
int16_t tw_check_keypress(uint16_t key);
int16_t tw_check_CR();
uint16_t tw_wait_keypress();
void tw_purge_buffer(char* buf, int16_t count);
void tw_input(char* buf, int16_t maximum);
void tw_get_cmdline();
void tw_get_cmdline_raw(int16_t count);
uint8_t tw_get_nextpar();
void tw_get_answer();
void tw_force_enter();
void tw_prompt_def(const char* question, const char* hint);
void tw_get_def(const char* question, const char* hint);
void tw_get_defn(const char* question, const char* hint);
void tw_get_defen(const char* question);
void tw_get_defyn(const char* question, int16_t yes);
int16_t tw_check_CTRL_K();
void tw_CtrlK_ON();
void tw_CtrlK_OFF();
void tw_set_kybd_time(int16_t warn, int16_t limit);
void tw_reset_idle();
