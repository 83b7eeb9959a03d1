// Session state of the door kit and the door opening: every global the kit keeps about the
// caller and the connection, with the widths the drop files and the BBS rely on, the general
// and logoff message tables, and tw_open_door. A flag is a 16-bit integer holding 0 or 1; a
// text is a NUL-terminated array whose width includes the NUL.
#pragma once
#include <array>
#include <cstdint>

// Session mode and drop-file kind.
extern int16_t tw_PCB, tw_PCB12, tw_WILDCAT, tw_RBBS, tw_GAP, tw_GENERIC;
extern int16_t tw_NOSYSTEM, tw_USERSFILE, tw_text_dropfile, tw_local, tw_FORCEOFFHOOK;

// Connection.
extern int16_t tw_port;                  // 1..4 COM port, 0 none; FOSSIL: the 0-based port
extern std::array<char, 2> tw_aport;     // the port digit as the drop file gives it
extern std::array<char, 6> tw_baud_rate; // "2400", "Local"
extern std::array<char, 6> tw_bps_open;
extern uint16_t tw_uart_base;
extern int16_t tw_irq, tw_port_override, tw_FOSSIL, tw_error_connection, tw_parity;

// Caller.
extern std::array<char, 26> tw_fullname;
extern std::array<char, 16> tw_firstname;
extern std::array<char, 14> tw_password;
extern std::array<char, 6> tw_security_level;
extern int16_t tw_user_record;
extern std::array<uint8_t, 888> tw_user;  // unpacked users-file record (layout: pcboard.h)
extern int16_t tw_etadpu_posys, tw_graphics, tw_non_ibm, tw_ansi_ng, tw_ansi_enabled, tw_expert;
extern uint8_t tw_page_length;           // default 23
// The page of text for a screen of the given rows: the blank line and the More question take
// the last two (0 stays 0, no pauses; 1 to 3 rows give 1).
uint8_t tw_page_of_screen(int32_t rows);
// The page of a local session: the sysop sees the 23-row window above the status rows.
constexpr uint8_t kLocalPageLength = 21;
extern std::array<char, 16> tw_protocol;
extern std::array<char, 6> tw_language;
extern std::array<char, 10> tw_caller_bday;
extern std::array<char, 4> tw_node;      // default two spaces
extern int16_t tw_current_conf;
extern char* tw_conferences;             // points to tw_conf_text
extern std::array<uint8_t, 6> tw_conf_joined, tw_conf_scanned;
extern std::array<uint8_t, 4> tw_mem_msg;
extern std::array<char, 2> tw_netchat, tw_sysop_next;
extern int16_t tw_display, tw_printer, tw_pagebell, tw_callalarm;
extern uint8_t tw_name_in_use;
extern int16_t tw_record_lock;
extern std::array<char, 8> tw_default_color;

// Drop-file texts stored for door programs.
extern std::array<char, 6> tw_min_remaining, tw_sec_remaining;  // default "12345"
extern std::array<char, 6> tw_last_called, tw_daily_files, tw_max_files;
extern std::array<char, 12> tw_download_Kbytes, tw_upload_Kbytes;
extern std::array<char, 6> tw_upload_total, tw_dload_total, tw_daily_bytes;
extern std::array<char, 10> tw_last_file_scan;
extern std::array<char, 6> tw_total_doors, tw_msgs_left, tw_door_opened;
extern std::array<char, 12> tw_high_msg;
extern std::array<char, 6> tw_max_sec, tw_monitor_type;
extern std::array<char, 64> tw_BBSname;
extern std::array<char, 26> tw_sysop_name;
extern std::array<char, 16> tw_sysop_alias;
extern std::array<char, 82> tw_main_dir, tw_gen_dir;

// Time (minutes unless stated).
extern int16_t tw_time_on, tw_time_limit, tw_prev_used, tw_min_left, tw_time_added;
extern int16_t tw_time_credit, tw_time_credit_old, tw_dload_limit;
extern std::array<char, 6> tw_time_logged, tw_event_time;
extern int16_t tw_event_active, tw_event_slide;
extern std::array<char, 10> tw_system_time_HHMMSS;
extern std::array<char, 9> tw_todays_date_MMDDYY, tw_time_opened;

// Control.
extern int16_t tw_DUMP_USER;  // the session must end now
extern int16_t tw_option;     // logoff reason 0..5 (close.h)
extern int16_t tw_logoff_color;        // default 13
extern uint16_t tw_pcbsysbuf;

// Message tables: pointers to writable texts that a door program may replace before use.
constexpr int kGenMsgCount = 12;
constexpr int kLogoffMsgCount = 6;
constexpr int kMsgWidth = 128;
extern std::array<char*, kGenMsgCount> tw_gen_msgs;
extern std::array<char*, kLogoffMsgCount> tw_logoff_msgs;

// Buffers of the session.
extern std::array<uint8_t, 160> tw_pcbsys_image;
extern std::array<char, 4096> tw_text_buffer;
extern std::array<uint8_t, 400> tw_user_raw;
extern std::array<char, 2048> tw_conf_text;

// The no-system record a door program may pass instead of a drop-file path.
struct tollwaygeneric {
    std::array<char, 6> port;  // "COM1:"
    int16_t min_left;
};

// Opens the session. Arguments are texts (null counts as empty); the first is upper-cased in
// place. Returns 0 or an error code 1..9.
int16_t tw_open_door(char* arg1, char* arg2, char* arg3);

// The port override of the command line applied to one argument: 0, 7 or 8.
int16_t tw_port_override_arg(const char* arg);
