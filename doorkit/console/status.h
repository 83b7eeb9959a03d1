// The sysop status line on rows 24 and 25 of the local screen and the sysop's function keys.
#pragma once
#include <array>
#include <cstdint>

extern int16_t tw_status_mode, tw_status_busy, tw_flag_key, tw_NO_FKEYS, tw_silent;
// The door program's name shown on the status line (the door sets it before opening).
extern const char* tw_progname;

int16_t tw_sysop_key(uint16_t key_word);  // 1 when handled
void tw_update_status();
void tw_blank_status();
void tw_set_r_c(int16_t row, int16_t col);  // 1-based
void tw_clear_screen();
void tw_draw_status();
int16_t tw_toggle_flag(int16_t value, int16_t offset);
