// The session globals with their defaults, and the general and logoff message tables.
#include "doorkit/session/session.h"

#include "doorkit/fixed_text.h"

#include <cstring>

using doorkit::fixed_text;

// Holds the session's globals with their starting values and builds the general and logoff message
// tables. Without an initialiser a variable here starts at zero, as empty text or as a null
// pointer. The time fields feed the minute arithmetic in timekeep.cpp, which also writes its
// results into tw_pcbsys_image. Each message table has two layers, writable text arrays and an
// array of pointers to them, and callers pick a text by its position.
int16_t tw_PCB, tw_PCB12, tw_WILDCAT, tw_RBBS, tw_GAP, tw_GENERIC;
int16_t tw_NOSYSTEM, tw_USERSFILE, tw_text_dropfile, tw_local, tw_FORCEOFFHOOK;

int16_t tw_port;
std::array<char, 2> tw_aport;
std::array<char, 6> tw_baud_rate;
std::array<char, 6> tw_bps_open;
uint16_t tw_uart_base;
int16_t tw_irq, tw_port_override, tw_FOSSIL, tw_error_connection, tw_parity;

std::array<char, 26> tw_fullname;
std::array<char, 16> tw_firstname;
std::array<char, 14> tw_password;
std::array<char, 6> tw_security_level;
int16_t tw_user_record;
std::array<uint8_t, 888> tw_user;
int16_t tw_etadpu_posys, tw_graphics, tw_non_ibm, tw_ansi_ng, tw_ansi_enabled, tw_expert;
uint8_t tw_page_length = 23;

// Two rows fewer than the screen has, kept within 1 to 255: 25 rows give 23, the default above.
// Zero or negative rows give 0.
uint8_t tw_page_of_screen(int32_t rows) {
    if (rows <= 0) return 0;
    // Without this case 1 row would give -1, which becomes 255 in the unsigned byte.
    if (rows <= 3) return 1;
    // The cap keeps the cast from wrapping: 300 rows would otherwise give 298, stored as 42.
    return static_cast<uint8_t>(rows > 257 ? 255 : rows - 2);
}
std::array<char, 16> tw_protocol;
std::array<char, 6> tw_language;
std::array<char, 10> tw_caller_bday;
std::array<char, 4> tw_node = fixed_text<4>("  ");
int16_t tw_current_conf;
char* tw_conferences;
std::array<uint8_t, 6> tw_conf_joined, tw_conf_scanned;
std::array<uint8_t, 4> tw_mem_msg;
std::array<char, 2> tw_netchat, tw_sysop_next;
int16_t tw_display, tw_printer, tw_pagebell, tw_callalarm;
uint8_t tw_name_in_use;
int16_t tw_record_lock;
std::array<char, 8> tw_default_color;

std::array<char, 6> tw_min_remaining = fixed_text<6>("12345"), tw_sec_remaining = fixed_text<6>("12345");
std::array<char, 6> tw_last_called, tw_daily_files, tw_max_files;
std::array<char, 12> tw_download_Kbytes, tw_upload_Kbytes;
std::array<char, 6> tw_upload_total, tw_dload_total, tw_daily_bytes;
std::array<char, 10> tw_last_file_scan;
std::array<char, 6> tw_total_doors, tw_msgs_left, tw_door_opened;
std::array<char, 12> tw_high_msg;
std::array<char, 6> tw_max_sec, tw_monitor_type;
std::array<char, 64> tw_BBSname;
std::array<char, 26> tw_sysop_name;
std::array<char, 16> tw_sysop_alias;
std::array<char, 82> tw_main_dir, tw_gen_dir;

// tw_min_left does not tick down; tw_mins_left_system subtracts the minutes since opening each
// time, so 30 with 12 minutes elapsed yields 18.
int16_t tw_time_on, tw_time_limit, tw_prev_used, tw_min_left, tw_time_added;
int16_t tw_time_credit, tw_time_credit_old, tw_dload_limit;
std::array<char, 6> tw_time_logged, tw_event_time;
int16_t tw_event_active, tw_event_slide;
std::array<char, 10> tw_system_time_HHMMSS;
std::array<char, 9> tw_todays_date_MMDDYY, tw_time_opened;

int16_t tw_DUMP_USER;
int16_t tw_option;
int16_t tw_logoff_color = 13;
uint16_t tw_pcbsysbuf;

// tw_pcbsys_put_word stores words low byte first and checks against this size, so 158 is the last
// offset it accepts.
std::array<uint8_t, 160> tw_pcbsys_image;
std::array<char, 4096> tw_text_buffer;
std::array<uint8_t, 400> tw_user_raw;
std::array<char, 2048> tw_conf_text;

namespace {
using MsgText = std::array<char, kMsgWidth>;

// Order matters: tw_event_warning sends entry 1.
std::array<MsgText, kGenMsgCount> gen_texts = {
    fixed_text<kMsgWidth>("<Screen Display On>"),
    fixed_text<kMsgWidth>("Warning, Time adjusted due to upcoming event!"),
    fixed_text<kMsgWidth>(" Press (Enter) to continue: "),
    fixed_text<kMsgWidth>("Press (ESC) to end chat mode. Sysop chat active. "),
    fixed_text<kMsgWidth>("\r\nSysop chat ended. "),
    fixed_text<kMsgWidth>("Sysop has exited to DOS, please standby ..."),
    fixed_text<kMsgWidth>("Sysop has returned. Thanks for waiting. "),
    fixed_text<kMsgWidth>("(Enter=none)? "),
    fixed_text<kMsgWidth>("(Enter=yes) "),
    fixed_text<kMsgWidth>("(Enter=no) "),
    fixed_text<kMsgWidth>(" (Enter) or (Y)es, (N)o, (NS)nonstop? "),
    fixed_text<kMsgWidth>("More: "),
};

// Indexed like the kLogoff reasons, so the expired-time text must stay at 4, the value
// tw_check_time_left puts in tw_option.
std::array<MsgText, kLogoffMsgCount> logoff_texts = {
    fixed_text<kMsgWidth>("Returning to system, Please wait...      \r\n"),
    fixed_text<kMsgWidth>("\r\n\aCARRIER LOST!!"),
    fixed_text<kMsgWidth>("\r\n\aAutomatic disconnect, Keyboard Timeout!"),
    fixed_text<kMsgWidth>("\r\n\aSysop has requested your return to the board..."),
    fixed_text<kMsgWidth>("\r\n\a Returning to system, time Expired!"),
    fixed_text<kMsgWidth>("Thanks for calling, \r\n"),
};

// Takes the texts by reference, because pointers into a by-value copy would dangle on return.
template <size_t N>
std::array<char*, N> pointers(std::array<MsgText, N>& texts) {
    std::array<char*, N> p{};
    for (size_t i = 0; i < N; ++i) p[i] = texts[i].data();
    return p;
}
}  // namespace

std::array<char*, kGenMsgCount> tw_gen_msgs = pointers(gen_texts);
std::array<char*, kLogoffMsgCount> tw_logoff_msgs = pointers(logoff_texts);
