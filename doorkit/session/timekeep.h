// Time accounting and events: the clock texts, minutes used and left, the event cut at opening,
// the time check of every key poll and the PCBOARD.SYS minutes-left and credit words.
#pragma once
#include <cstdint>

void tw_stamp_clock(char* time_buf, char* date_buf);
void tw_clock_string(char* buf9);
void tw_date_string(char* buf9);
int16_t tw_hhmm_minutes(const char* text);
int16_t tw_minutes_since_open();
int16_t tw_mins_left_system();
int16_t tw_system_time_used();
int16_t tw_event_minutes();
int16_t tw_mins_before_event();
int16_t tw_check_event();
void tw_event_warning();
void tw_open_time_setup();
void tw_pcb12_time_left();
int16_t tw_check_time_left();
void tw_adjust_time_allowed(int16_t minutes);
void tw_pcbsys_put_word(int16_t value, int16_t offset);
void tw_wait(int16_t seconds);
