// Stand-ins, as weak definitions, for kit operations whose real definitions live in other files
// of the kit. A real (strong) definition always wins at link time; this file shrinks as the kit
// grows and goes away when every operation has its own.
#include <cstdarg>

#include "doorkit/doorkit.h"

#define TW_PENDING __attribute__((weak))

// Session.
TW_PENDING int16_t tw_open_door(char*, char*, char*) { return 0; }
TW_PENDING int16_t tw_port_override_arg(const char*) { return 0; }
TW_PENDING int16_t tw_pcbsys_handle = -1;
TW_PENDING int16_t tw_users_handle = -1;
TW_PENDING int16_t tw_user_changed;
TW_PENDING int16_t tw_read_pcboard_sys(const char*, uint16_t) { return 1; }
TW_PENDING int16_t tw_read_user_record(const char*, uint16_t, uint8_t*) { return 4; }
TW_PENDING int16_t tw_update_user(const uint8_t*) { return 1; }
TW_PENDING int32_t tw_mbf_to_int(const uint8_t*) { return 0; }
TW_PENDING void tw_stamp_clock(char*, char*) {}
TW_PENDING void tw_clock_string(char*) {}
TW_PENDING void tw_date_string(char*) {}
TW_PENDING int16_t tw_hhmm_minutes(const char*) { return 0; }
TW_PENDING int16_t tw_minutes_since_open() { return 0; }
TW_PENDING int16_t tw_mins_left_system() { return 0; }
TW_PENDING int16_t tw_system_time_used() { return 0; }
TW_PENDING int16_t tw_event_minutes() { return 0; }
TW_PENDING int16_t tw_mins_before_event() { return 0; }
TW_PENDING int16_t tw_check_event() { return 0; }
TW_PENDING void tw_event_warning() {}
TW_PENDING void tw_open_time_setup() {}
TW_PENDING void tw_pcb12_time_left() {}
TW_PENDING int16_t tw_check_time_left() { return 1; }
TW_PENDING void tw_adjust_time_allowed(int16_t) {}
TW_PENDING void tw_pcbsys_put_word(int16_t, int16_t) {}
TW_PENDING void tw_wait(int16_t) {}
TW_PENDING int16_t tw_logoff_remote;
TW_PENDING void tw_close_door() {}
TW_PENDING void tw_force_offhook() {}
TW_PENDING void tw_show_logoff_msg() {}
TW_PENDING void tw_blank_pcbsys_user() {}
TW_PENDING uint8_t tw_drop_lines;
TW_PENDING int16_t tw_read_text_dropfile(const void*) { return 1; }

// Serial driver.
TW_PENDING uint16_t tw_io_base;
TW_PENDING uint8_t tw_irq_vector, tw_irq_mask;
TW_PENDING int16_t tw_port_open, tw_fossil_active;
TW_PENDING uint16_t tw_fossil_init;
TW_PENDING uint16_t tw_fifo_burst = 1;
TW_PENDING uint8_t tw_saved_lcr, tw_saved_mcr, tw_saved_imr;
TW_PENDING int16_t tw_hooks_installed;
TW_PENDING std::array<uint8_t, kRqSize> tw_rqueue;
TW_PENDING uint16_t tw_rq_in, tw_rq_out, tw_rq_count;
TW_PENDING std::array<uint8_t, kTqSize> tw_tqueue;
TW_PENDING uint16_t tw_tq_in, tw_tq_out, tw_tq_count;
TW_PENDING int16_t tw_tx_active;
TW_PENDING uint16_t tw_tx_overflows;
TW_PENDING uint8_t tw_ier_shadow;
TW_PENDING uint8_t tw_rx_held, tw_xoff_held, tw_xoff_release;
TW_PENDING int16_t tw_tx_stalled, tw_dsr_state, tw_dcd_state, tw_dtr_state;
TW_PENDING int16_t tw_carrier_watch, tw_carrier_lost, tw_ctrlk_enabled, tw_ctrlk_hit;
TW_PENDING int16_t tw_kbd_timed_out;
TW_PENDING uint16_t tw_drain_steps;
TW_PENDING int16_t tw_raise_dtr() { return 0; }
TW_PENDING int16_t tw_lower_dtr() { return 0; }
TW_PENDING uint16_t tw_check_cd() { return 0; }
TW_PENDING uint16_t tw_r_count() { return 0; }
TW_PENDING uint16_t tw_tqueue_len() { return 0; }
TW_PENDING void tw_flush_RQUEUE() {}
TW_PENDING void tw_flush_TQUEUE() {}
TW_PENDING void tw_transmit_modem(const char*) {}
TW_PENDING void tw_port_setup(int16_t) {}
TW_PENDING void tw_comm_open(int16_t) {}
TW_PENDING void tw_comm_close() {}
TW_PENDING void tw_send_string(const char*) {}
TW_PENDING void tw_send_char(uint8_t) {}
TW_PENDING uint8_t tw_rq_get() { return 0; }
TW_PENDING uint16_t tw_modem_status() { return 0; }
TW_PENDING void tw_uart_init() {}
TW_PENDING void tw_fifo_detect() {}
TW_PENDING void tw_put_direct(uint8_t) {}
TW_PENDING void tw_wait_thre() {}
TW_PENDING void tw_tx_drain() {}
TW_PENDING void tw_tx_kick() {}
TW_PENDING void tw_tq_put(uint8_t) {}
TW_PENDING bool tw_ctrlk_abort() { return false; }
TW_PENDING void tw_serial_isr(pc::Regs&) {}

// Hooks.
TW_PENDING int16_t tw_timer_hold;
TW_PENDING int16_t tw_ticks, tw_cd_countdown = 10, tw_cd_misses;
TW_PENDING uint8_t tw_kybd_warn = 2, tw_kybd_limit = 5;
TW_PENDING uint8_t tw_idle_seconds, tw_idle_minutes, tw_status_seconds;
TW_PENDING int16_t tw_beep_on, tw_beep_ticks = 4;
TW_PENDING void tw_timer_hook(pc::Regs&) {}
TW_PENDING void tw_video_hook(pc::Regs&) {}
TW_PENDING void tw_dos_hook(pc::Regs&) {}
TW_PENDING void tw_ctrl_break(pc::Regs&) {}
TW_PENDING void tw_warning_beep() {}
TW_PENDING void tw_speaker_off() {}
TW_PENDING void tw_install_hooks() {}
TW_PENDING void tw_remove_hooks() {}

// Output and local screen.
TW_PENDING int16_t tw_linenum;
TW_PENDING void tw_s_puts(const char*) {}
TW_PENDING void tw_s_putstd(const char*) {}
TW_PENDING void tw_s_putc(int16_t) {}
TW_PENDING void tw_s_putsn(const char*) {}
TW_PENDING void tw_transmit_data(const char*) {}
TW_PENDING void tw_s_putv(const char*, ...) {}
TW_PENDING void tw_newline() {}
TW_PENDING void tw_color(int16_t) {}
TW_PENDING void tw_set_ANSI(int16_t) {}
TW_PENDING void tw_pos_cursor(int16_t, int16_t) {}
TW_PENDING void tw_clr_screen() {}
TW_PENDING void tw_clear_eol() {}
TW_PENDING void tw_clear_row(int16_t) {}
TW_PENDING void tw_back_space(int16_t) {}
TW_PENDING tw_window tw_text_window;
TW_PENDING uint8_t tw_last_clamped_row;
TW_PENDING void tw_local_putc(uint8_t) {}
TW_PENDING void tw_local_puts(const char*) {}
TW_PENDING void tw_dos_puts(const char*) {}
TW_PENDING void tw_bios_putcell(uint8_t) {}
TW_PENDING void tw_bios_teletype(uint8_t) {}
TW_PENDING void tw_cursor_advance() {}
TW_PENDING void tw_bios_newline() {}
TW_PENDING int16_t tw_cursor_row() { return 1; }
TW_PENDING int16_t tw_cursor_col() { return 1; }
TW_PENDING void tw_set_attribute(uint8_t) {}
TW_PENDING uint8_t tw_get_attribute() { return 7; }
TW_PENDING void tw_window_full() {}
TW_PENDING void tw_window_text() {}
TW_PENDING void tw_set_vector(uint8_t, pc::Isr) {}
TW_PENDING pc::Isr tw_get_vector(uint8_t) { return nullptr; }

// Input.
TW_PENDING std::array<char, 128> tw_cmdline;
TW_PENDING std::array<char, 128> tw_par;
TW_PENDING uint16_t tw_scan_code;
TW_PENDING int16_t tw_key_source;
TW_PENDING uint8_t tw_DOTS;
TW_PENDING int16_t tw_nextpar_active, tw_fkey_pending, tw_remote_prefix;
TW_PENDING uint16_t tw_local_key;
TW_PENDING int16_t tw_status_due;
TW_PENDING uint16_t tw_inkey() { return 0; }
TW_PENDING uint16_t tw_getkey() { return 0; }
TW_PENDING uint16_t tw_sio_getbyte() { return 0; }
TW_PENDING int16_t tw_keystat() { return 0; }
TW_PENDING int16_t tw_check_keypress(uint16_t) { return 0; }
TW_PENDING int16_t tw_check_CR() { return 0; }
TW_PENDING uint16_t tw_wait_keypress() { return 1; }
TW_PENDING void tw_purge_buffer(char*, int16_t) {}
TW_PENDING void tw_input(char*, int16_t) {}
TW_PENDING void tw_get_cmdline() {}
TW_PENDING void tw_get_cmdline_raw(int16_t) {}
TW_PENDING uint8_t tw_get_nextpar() { return 0; }
TW_PENDING void tw_get_answer() {}
TW_PENDING void tw_force_enter() {}
TW_PENDING void tw_prompt_def(const char*, const char*) {}
TW_PENDING void tw_get_def(const char*, const char*) {}
TW_PENDING void tw_get_defn(const char*, const char*) {}
TW_PENDING void tw_get_defen(const char*) {}
TW_PENDING void tw_get_defyn(const char*, int16_t) {}
TW_PENDING int16_t tw_check_CTRL_K() { return 0; }
TW_PENDING void tw_CtrlK_ON() {}
TW_PENDING void tw_CtrlK_OFF() {}
TW_PENDING void tw_set_kybd_time(int16_t, int16_t) {}
TW_PENDING void tw_reset_idle() {}

// File display.
TW_PENDING char* tw_display_buffer;
TW_PENDING int16_t tw_display_file(const char*) { return 1; }
TW_PENDING int16_t tw_nomore() { return 1; }

// Status line and sysop keys.
TW_PENDING int16_t tw_status_mode = 1, tw_status_busy, tw_flag_key, tw_NO_FKEYS, tw_silent;
TW_PENDING const char* tw_progname = "";
TW_PENDING int16_t tw_sysop_key(uint16_t) { return 0; }
TW_PENDING void tw_update_status() {}
TW_PENDING void tw_blank_status() {}
TW_PENDING void tw_set_r_c(int16_t, int16_t) {}
TW_PENDING void tw_clear_screen() {}
TW_PENDING void tw_draw_status() {}
TW_PENDING int16_t tw_toggle_flag(int16_t v, int16_t) { return v ? 0 : 1; }

// Chat and shell.
TW_PENDING int16_t tw_chatmode;
TW_PENDING int16_t tw_dos_shell(const char*, const char*) { return -1; }
TW_PENDING void tw_carrier_off() {}
TW_PENDING void tw_carrier_on() {}
TW_PENDING void tw_debug_on() {}
TW_PENDING void tw_debug_off() {}
TW_PENDING void tw_chat() {}
TW_PENDING void tw_sysop_chat() {}
TW_PENDING void tw_sysop_shell() {}
TW_PENDING void tw_shell_begin() {}
TW_PENDING void tw_shell_end() {}
