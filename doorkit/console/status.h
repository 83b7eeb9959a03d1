// The sysop status line on rows 24 and 25 of the local screen and the sysop's function keys:
// the views (caller information, key help, port status, the sysop-flag key, blank), their
// redraw entry points, the key dispatcher that tw_keystat hands every local extended key to,
// and the flag toggles that mirror the session flags into the PCBOARD.SYS image.
#pragma once
#include <cstdint>

#include "doorkit/shared/state.h"

// What the status rows show (tw_status_mode).
constexpr int16_t kStatusCaller = 1, kStatusHelp = 2, kStatusPort = 3, kStatusFlagKey = 5;
constexpr int16_t kStatusBlank = 6;

// Where the session flags live in the PCBOARD.SYS image, as "-1" / " 0" words, and the sysop
// flag's byte.
constexpr int16_t kImageDisplay = 0, kImagePrinter = 2, kImagePageBell = 4, kImageCallAlarm = 6;
constexpr int16_t kImageSysopFlag = 8;

// Attributes of the status rows.
constexpr uint8_t kAttrStatus = 0x70, kAttrNode = 0x0B, kAttrWarning = 0xF0;

namespace doorkit {
// The status line's state; the member initialisers are its state before a session.
// (tw_status_busy and tw_silent, which the layers below read, are session state.)
struct StatusState {
    int16_t status_mode = kStatusCaller;
    int16_t flag_key = 2;
    int16_t NO_FKEYS{};
    // The door program's name shown at the end of row 25 (the door sets it before opening).
    const char* progname = "";
};
extern StatusState status;
}  // namespace doorkit

inline int16_t& tw_status_mode = doorkit::status.status_mode;
inline int16_t& tw_flag_key = doorkit::status.flag_key;
// 1: Alt-H (the next status view) is the only sysop key the kit takes; 0 (the default): all of
// them. Only a door program sets it.
inline int16_t& tw_NO_FKEYS = doorkit::status.NO_FKEYS;
inline const char*& tw_progname = doorkit::status.progname;

int16_t tw_sysop_key(uint16_t key_word);  // 1 when handled
void tw_update_status();
void tw_blank_status();
void tw_set_r_c(int16_t row, int16_t col);  // 1-based
void tw_clear_screen();
void tw_draw_status();
int16_t tw_toggle_flag(int16_t value, int16_t offset);
