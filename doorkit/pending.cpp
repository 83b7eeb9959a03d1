// Stand-ins, as weak definitions, for the kit operations that come with later work: the sysop's
// DOS shell key, and the PCBOARD.SYS and users-file readers. A real (strong) definition always
// wins at link time, so each entry goes away when its own file lands. Until then F5 does
// nothing and a PCBOARD.SYS cannot be opened.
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

// The sysop's DOS shell (F5).
TW_PENDING void tw_sysop_shell() {}
