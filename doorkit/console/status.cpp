// The sysop status line and the sysop's function keys.
//
// Rows 24 and 25 of the local screen belong to the sysop: caller information, a key help, the
// serial port's state, or nothing. Every view is drawn through the kit's BIOS writers with the
// window opened to the whole screen for the moment, and the cursor and attribute of the session
// put back afterwards, so a redraw in the middle of a prompt leaves the prompt as it was. While
// tw_status_busy is set the writer's wrap past column 80 goes on at row 25, column 1, so a full
// row 24 leads into row 25 without a scroll, and column 80 of row 25 is never written through
// the teletype.
//
// The sysop keys arrive from tw_keystat, which hands over every local extended key; a key not
// taken here reaches line input as a function key. Chat (F10) and the DOS shell (F5) run inside
// the key poll that read the key, so the wait for input simply goes on afterwards.
#include "doorkit/console/status.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/console/input.h"
#include "doorkit/console/shell.h"
#include "doorkit/session/close.h"
#include "doorkit/session/pcboard.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"
#include "pc/key_queue.h"
#include "pc/pc.h"

doorkit::StatusState doorkit::status;

namespace {

constexpr int kCols = 80;
constexpr int kRow24 = 24, kRow25 = 25;
constexpr int kFlagCol = 74;      // the sysop flag's cell on row 24
constexpr int kTimeColumns = 67;  // row 24's text up to the clock, with the node field
constexpr int kHelpCol = 46;      // "ALT-H=Help" on row 25
constexpr int kProgEndCol = 79;   // the door's name ends here; column 80 stays unwritten
constexpr uint8_t kFifoBurst = 15;
constexpr const char* kFlagChars = "NX ";

// A row's text, built before it is written; longer than a row so that padding never cuts.
using RowText = std::array<char, 2 * static_cast<size_t>(kCols)>;

void append(RowText& t, const char* s) {
    size_t used = std::strlen(t.data());
    for (; s != nullptr && *s != '\0' && used + 1 < t.size(); ++s) t[used++] = *s;
    t[used] = '\0';
}

void pad_to(RowText& t, int length) {
    size_t used = std::strlen(t.data());
    for (; used < static_cast<size_t>(length) && used + 1 < t.size(); ++used) t[used] = ' ';
    t[used] = '\0';
}

int length_of(const char* s) { return static_cast<int>(std::strlen(s)); }

// The texts that come from the text drop files (DOOR.SYS, CALLINFO.BBS, DORINFOx.DEF).
bool from_text_file_with_level() { return tw_GAP == 1 || tw_WILDCAT == 1 || tw_RBBS == 1; }

void puts_at(int row, int col, const char* s) {
    tw_set_r_c(static_cast<int16_t>(row), static_cast<int16_t>(col));
    tw_local_puts(s);
}

void puts_in(uint8_t attr, const char* s) {
    const uint8_t before = tw_get_attribute();
    tw_set_attribute(attr);
    tw_local_puts(s);
    tw_set_attribute(before);
}

// The sysop flag at row 24, column 74, only in PCBOARD.SYS sessions, where the image goes back
// to the BBS. With apply_key, the last flag key's character is stored first (or taken back
// when the image already holds it).
void sysop_flag(bool apply_key) {
    if (tw_display != 1 || tw_text_dropfile != 0) return;
    uint8_t& flag = tw_pcbsys_image[kImageSysopFlag];
    if (apply_key && tw_flag_key >= 0 && tw_flag_key <= 1) {
        const auto wanted = static_cast<uint8_t>(kFlagChars[tw_flag_key]);
        flag = flag == wanted ? ' ' : wanted;
    }
    tw_set_r_c(kRow24, kFlagCol);
    const uint8_t before = tw_get_attribute();
    if (flag != ' ') tw_set_attribute(kAttrWarning);
    tw_bios_putcell(flag);
    tw_set_attribute(before);
}

void draw_caller() {
    tw_clock_string(tw_system_time_HHMMSS.data());
    RowText row24{};
    if (tw_GENERIC != 1) {
        append(row24, "(");
        append(row24, tw_baud_rate.data());
        append(row24, tw_error_connection != 0 && tw_local == 0 ? "E) " : ") ");
    }
    append(row24, tw_etadpu_posys == 0 && tw_user_record == 1 ? "SYSOP" : tw_fullname.data());
    const char* city = reinterpret_cast<const char*>(tw_user.data() + tw_user_pos::kCity);
    if (city[0] != '\0') {
        append(row24, " - ");
        append(row24, city);
    }
    pad_to(row24, kTimeColumns - length_of(tw_node.data()));
    char clock[6] = {};
    std::memcpy(clock, tw_system_time_HHMMSS.data(), 5);
    append(row24, clock);
    append(row24, " ");
    append(row24, tw_time_logged.data());
    append(row24, " ");
    tw_local_puts(row24.data());

    RowText row25{};
    append(row25, tw_todays_date_MMDDYY.data());
    const bool no_level = tw_GENERIC == 1 || tw_PCB12 == 1 || (tw_PCB == 1 && tw_USERSFILE == 0);
    if (!no_level) {
        append(row25, "  Sec=");
        if (from_text_file_with_level()) {
            append(row25, tw_security_level.data());
        } else {
            char level[4];
            std::snprintf(level, sizeof level, "%u", tw_user[tw_user_pos::kSecurity]);
            append(row25, level);
        }
    }
    append(row25, "          ");
    if (!from_text_file_with_level()) {
        if (tw_callalarm != 0) append(row25, "(A)");
        if (tw_pagebell != 0) append(row25, "(B)");
        if (tw_printer != 0) append(row25, "(P)");
    }
    pad_to(row25, kHelpCol - 1);
    append(row25, "ALT-H=Help");
    pad_to(row25, kProgEndCol - length_of(tw_progname));
    append(row25, tw_progname);
    // Row 24 is a full 80 columns when its fields have their usual widths, and the wrap rule
    // brings the cursor here; a short one (an empty node or logon time) must not run row 25's
    // text on into row 24.
    tw_set_r_c(kRow25, 1);
    tw_local_puts(row25.data());
    sysop_flag(false);
}

void draw_help() {
    tw_local_puts(" Alt ->  N=Next X=DOS H=Com port status");
    puts_at(kRow25, 3, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
}

void draw_port() {
    // The lines are read where the kit's driver has a port; a local session has no UART to
    // ask, and touching one would open a line the session never uses.
    if ((tw_port_open & 1) != 0 || tw_fossil_active != 0) tw_modem_status();
    tw_local_puts(" DTE Baud: ");
    tw_local_puts(tw_bps_open.data());
    puts_at(kRow24, 20, tw_error_connection != 0 ? " ErrCorr: Yes" : " ErrCorr: No");
    puts_at(kRow25, 3, " Carrier : ");
    tw_local_puts(tw_baud_rate.data());
    puts_at(kRow25, 20, " Uart   : ");
    if (tw_baud_rate[0] == 'L') tw_local_puts("N/A");
    else tw_local_puts(tw_fifo_burst == kFifoBurst ? "16550A FIFO enabled" : "8250/16450");
    auto digit = [](int16_t v) { return static_cast<char>(v != 0 ? '1' : '0'); };
    char lines[] = " CTS:   DCD:  ";
    lines[6] = tw_tx_stalled != 0 ? '0' : '1';
    lines[13] = digit(tw_dcd_state);
    puts_at(kRow24, 50, lines);
    char lines25[] = " DSR:   DTR:  ";
    lines25[6] = digit(tw_dsr_state);
    lines25[13] = digit(tw_dtr_state);
    puts_at(kRow25, 50, lines25);
    if (tw_xoff_held != 0) {
        tw_set_r_c(kRow25, 67);
        puts_in(kAttrWarning, "FLOW");
    }
    if (tw_tx_overflows != 0) {
        tw_set_r_c(kRow24, 67);
        puts_in(kAttrWarning, "TQUEUE FULL");
    }
}

void draw_blank() {
    tw_set_attribute(kAttrStatus);
    std::array<char, kCols + 1> blanks{};
    blanks.fill(' ');
    blanks[kCols] = '\0';
    puts_at(kRow24, 1, blanks.data());
    blanks[kCols - 1] = '\0';
    puts_at(kRow25, 1, blanks.data());
    // The last cell by function 09h, which leaves the cursor: the teletype would scroll.
    tw_set_r_c(kRow25, kCols);
    pc::bios::write_char_attr(' ', kAttrStatus, 1);
}

// Flips the local display (F9).
void display_toggle() {
    tw_display = tw_toggle_flag(tw_display, kImageDisplay);
    if (tw_display == 0) {
        tw_clear_screen();
        return;
    }
    tw_set_r_c(1, 1);
    for (const char* s = tw_gen_msgs[0]; s != nullptr && *s != '\0'; ++s) {
        tw_bios_teletype(static_cast<uint8_t>(*s));
    }
    tw_blank_status();
    tw_update_status();
}

// Redraws in a given view while nothing else draws and the local screen is on.
void draw_view(int16_t mode) {
    if (tw_status_busy != 0 || tw_display != 1) return;
    tw_status_mode = mode;
    tw_draw_status();
    tw_status_busy = 0;
}

void next_view() {
    if (tw_status_busy != 0 || tw_display != 1) return;
    tw_blank_status();
    draw_view(static_cast<int16_t>(tw_status_mode + 1));
}

void flag_key(int16_t which) {
    tw_flag_key = which;
    draw_view(kStatusFlagKey);
}

}  // namespace

void tw_set_r_c(int16_t row, int16_t col) {
    pc::bios::set_cursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(col - 1));
}

int16_t tw_toggle_flag(int16_t value, int16_t offset) {
    const int16_t now = value == 0 ? 1 : 0;
    tw_pcbsys_image[static_cast<size_t>(offset)] = now == 1 ? '-' : ' ';
    tw_pcbsys_image[static_cast<size_t>(offset) + 1] = now == 1 ? '1' : '0';
    return now;
}

void tw_draw_status() {
    const int16_t row = tw_cursor_row(), col = tw_cursor_col();
    const uint8_t attr = tw_get_attribute();
    tw_status_busy = 1;
    tw_window_full();
    if (tw_status_mode != kStatusBlank) {
        tw_set_r_c(kRow24, 1);
        tw_set_attribute(tw_PCB12 == 1 || tw_GENERIC == 1 ? kAttrStatus : kAttrNode);
        tw_local_puts(tw_node.data());
        if (tw_node[0] != '\0') tw_local_putc(' ');
        tw_set_attribute(kAttrStatus);
    }
    switch (tw_status_mode) {
    case kStatusCaller: draw_caller(); break;
    case kStatusHelp: draw_help(); break;
    case kStatusPort: draw_port(); break;
    case kStatusFlagKey:
        tw_status_mode = kStatusCaller;
        sysop_flag(true);
        break;
    case kStatusBlank: draw_blank(); break;
    default:
        tw_status_mode = kStatusCaller;
        draw_caller();
        break;
    }
    tw_window_text();
    tw_set_r_c(row, col);
    tw_set_attribute(attr);
}

void tw_update_status() {
    draw_view(kStatusCaller);
    tw_status_due = 0;
}

void tw_blank_status() {
    if (tw_display == 1 && tw_status_busy == 0) {
        const int16_t mode = tw_status_mode;
        tw_status_mode = kStatusBlank;
        tw_draw_status();
        tw_status_mode = mode;
        tw_status_due = 0;
        tw_status_busy = 0;
    }
}

void tw_clear_screen() {
    tw_window_full();
    tw_set_r_c(1, 1);
    pc::bios::scroll_up(0, 0x07, 0, 0, kRow25 - 1, kCols - 1);
    tw_status_due = 1;
}

int16_t tw_sysop_key(uint16_t key_word) {
    tw_flag_key = 2;
    if (key_word == pc::key::kAltH) {
        next_view();
        return 1;
    }
    if (tw_NO_FKEYS == 1) return 0;
    switch (key_word) {
    case pc::key::kF5: tw_sysop_shell(); return 1;
    case pc::key::kF8:
        tw_end_session(doorkit::EndSource::exit_key, kLogoffSysop);
        return 1;
    case pc::key::kF9: display_toggle(); return 1;
    case pc::key::kF10: tw_sysop_chat(); return 1;
    default: break;
    }
    // DOOR.SYS and CALLINFO.BBS carry none of these flags back to the BBS.
    if (tw_GAP == 1 || tw_WILDCAT == 1) return 0;
    switch (key_word) {
    case pc::key::kAltX: flag_key(1); return 1;
    case pc::key::kAltN: flag_key(0); return 1;
    case pc::key::kF3:
        tw_printer = tw_toggle_flag(tw_printer, kImagePrinter);
        tw_update_status();
        return 1;
    case pc::key::kF7:
        tw_callalarm = tw_toggle_flag(tw_callalarm, kImageCallAlarm);
        tw_silent = tw_callalarm;
        tw_update_status();
        return 1;
    case pc::key::kF4:
        tw_pagebell = tw_toggle_flag(tw_pagebell, kImagePageBell);
        tw_update_status();
        return 1;
    default: return 0;
    }
}
