// Stand-ins, as weak definitions, for the kit operations that come with later work: the sysop
// status line and function keys, the sysop's chat and DOS shell keys, and the PCBOARD.SYS and
// users-file readers. A real (strong) definition always wins at link time, so each entry goes
// away when its own file lands. Until then the status rows stay blank, no extended key is a
// sysop key (every one ends line input with its scan code), and a PCBOARD.SYS cannot be opened.
#include "doorkit/doorkit.h"
#include "pc/pc.h"

#define TW_PENDING __attribute__((weak))

// PCBOARD.SYS and the users file.
TW_PENDING int16_t tw_pcbsys_handle = -1;
TW_PENDING int16_t tw_users_handle = -1;
TW_PENDING int16_t tw_user_changed;
TW_PENDING int16_t tw_read_pcboard_sys(const char*, uint16_t) { return 1; }
TW_PENDING int16_t tw_read_user_record(const char*, uint16_t, uint8_t*) { return 4; }
TW_PENDING int16_t tw_update_user(const uint8_t*) { return 1; }
TW_PENDING int32_t tw_mbf_to_int(const uint8_t*) { return 0; }

// Status line and sysop keys.
TW_PENDING int16_t tw_status_mode = 1, tw_status_busy, tw_flag_key, tw_NO_FKEYS, tw_silent;
TW_PENDING const char* tw_progname = "";
TW_PENDING int16_t tw_sysop_key(uint16_t) { return 0; }
TW_PENDING void tw_update_status() { tw_status_due = 0; }
TW_PENDING void tw_blank_status() {}
TW_PENDING void tw_set_r_c(int16_t row, int16_t col) {
    pc::bios::set_cursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(col - 1));
}
TW_PENDING void tw_clear_screen() {}
TW_PENDING void tw_draw_status() {}
TW_PENDING int16_t tw_toggle_flag(int16_t v, int16_t) { return v ? 0 : 1; }

// The sysop's chat (F10) and DOS shell (F5).
TW_PENDING void tw_chat() {}
TW_PENDING void tw_sysop_chat() {}
