// The session state every layer of the kit reads and writes: what the kit knows about the caller
// and the connection, with the widths the drop files and the BBS rely on, the logoff reasons (the
// flag that ends the session and the reason itself are the session's end's, end.h), the general and
// logoff message tables and the no-system record. It sits below comm/, session/ and console/, which
// may all include it; it includes nothing of theirs. A flag is a 16-bit integer holding 0 or 1; a
// text is a NUL-terminated array whose width includes the NUL.
//
// The state is one struct whose member initialisers are the defaults before tw_open_door; every
// tw_* name a door program assigns or reads is a reference to its member.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "doorkit/fixed_text.h"
#include "doorkit/shared/end.h"  // the session's end: the one writer of tw_DUMP_USER, tw_option

namespace doorkit {

struct SharedState {
    // Session mode and drop-file kind.
    int16_t PCB{}, PCB12{}, WILDCAT{}, RBBS{}, GAP{}, GENERIC{};
    int16_t NOSYSTEM{}, USERSFILE{}, text_dropfile{}, local{}, FORCEOFFHOOK{};

    // Connection.
    int16_t port{};  // 1..4 COM port, 0 none; FOSSIL: the 0-based port
    std::array<char, 2> aport{};  // the port digit as the drop file gives it
    std::array<char, 6> baud_rate{};  // "2400", "Local"
    std::array<char, 6> bps_open{};
    uint16_t uart_base{};
    int16_t irq{}, port_override{}, FOSSIL{}, error_connection{}, parity{};

    // Caller.
    std::array<char, 26> fullname{};
    std::array<char, 16> firstname{};
    std::array<char, 14> password{};
    std::array<char, 6> security_level{};
    int16_t user_record{};
    std::array<uint8_t, 888> user{};  // unpacked users-file record (layout: pcboard.h)
    int16_t etadpu_posys{}, graphics{}, non_ibm{}, ansi_ng{}, ansi_enabled{}, expert{};
    uint8_t page_length = 23;
    std::array<char, 16> protocol{};
    std::array<char, 6> language{};
    std::array<char, 10> caller_bday{};
    std::array<char, 4> node = fixed_text<4>("  ");
    int16_t current_conf{};
    char* conferences{};  // points to tw_conf_text
    std::array<uint8_t, 6> conf_joined{}, conf_scanned{};
    std::array<uint8_t, 4> mem_msg{};
    std::array<char, 2> netchat{}, sysop_next{};
    int16_t display{}, printer{}, pagebell{}, callalarm{};
    uint8_t name_in_use{};
    int16_t record_lock{};
    std::array<char, 8> default_color{};

    // Drop-file texts stored for door programs.
    std::array<char, 6> min_remaining = fixed_text<6>("12345");
    std::array<char, 6> sec_remaining = fixed_text<6>("12345");
    std::array<char, 6> last_called{}, daily_files{}, max_files{};
    std::array<char, 12> download_Kbytes{}, upload_Kbytes{};
    std::array<char, 6> upload_total{}, dload_total{}, daily_bytes{};
    std::array<char, 10> last_file_scan{};
    std::array<char, 6> total_doors{}, msgs_left{}, door_opened{};
    std::array<char, 12> high_msg{};
    std::array<char, 6> max_sec{}, monitor_type{};
    std::array<char, 64> BBSname{};
    std::array<char, 26> sysop_name{};
    std::array<char, 16> sysop_alias{};
    std::array<char, 82> main_dir{}, gen_dir{};

    // Time (minutes unless stated).
    int16_t time_on{}, time_limit{}, prev_used{}, min_left{}, time_added{};
    int16_t time_credit{}, time_credit_old{}, dload_limit{};
    std::array<char, 6> time_logged{}, event_time{};
    int16_t event_active{}, event_slide{};
    std::array<char, 10> system_time_HHMMSS{};
    std::array<char, 9> todays_date_MMDDYY{}, time_opened{};
    // The minutes-left check of every key poll reads the clock again only once the BIOS tick
    // count has moved: the BIOS tick count of its last reading (none before the first), and the
    // minutes used since the opening it found.
    std::optional<uint32_t> clock_read_tick;
    int16_t clock_read_used{};
    // The minutes left last reported to the host (pc::report_minutes_left), none before the first.
    std::optional<int> minutes_reported;

    // Control (the session's end and its reason: end.h).
    int16_t logoff_color = 13;
    uint16_t pcbsysbuf{};

    // Buffers of the session.
    std::array<uint8_t, 160> pcbsys_image{};
    std::array<char, 4096> text_buffer{};
    std::array<uint8_t, 400> user_raw{};
    std::array<char, 2048> conf_text{};

    // Status line: a refresh is due (set by the timer hook about once a minute).
    int16_t status_due{};
    // Two flags of the status line that the screen writers and the warning tone below it read:
    // a status redraw under way (the wrap rule), and the sysop's F7 silence.
    int16_t status_busy{}, silent{};
};
extern SharedState shared_state;

// The message tables' texts back to their defaults and every entry pointing to its own text.
void reset_messages();

}  // namespace doorkit

// Session mode and drop-file kind.
// The session came from a PCBOARD.SYS (either layout): doorkit/session/pcboard.cpp; the text
// readers clear it.
inline int16_t& tw_PCB = doorkit::shared_state.PCB;
// That PCBOARD.SYS is in the PCBoard 12 layout: doorkit/session/pcboard.cpp; the text readers
// clear it.
inline int16_t& tw_PCB12 = doorkit::shared_state.PCB12;
// The drop file is a CALLINFO.BBS: doorkit/open.cpp, from the file's name.
inline int16_t& tw_WILDCAT = doorkit::shared_state.WILDCAT;
// The drop file is a DORINFOx.DEF: doorkit/open.cpp.
inline int16_t& tw_RBBS = doorkit::shared_state.RBBS;
// The drop file is a DOOR.SYS (a DOOR32.SYS too, read by the same rules): doorkit/open.cpp,
// doorkit/session/dropfile.cpp.
inline int16_t& tw_GAP = doorkit::shared_state.GAP;
// The drop file is a GENERIC.SYS, and 1 while the no-system record is read: doorkit/open.cpp,
// doorkit/session/dropfile.cpp.
inline int16_t& tw_GENERIC = doorkit::shared_state.GENERIC;
// Set by a door program before opening: no drop file, tw_open_door's first argument is a
// tollwaygeneric record (a port text and the minutes left). The kit never writes it.
inline int16_t& tw_NOSYSTEM = doorkit::shared_state.NOSYSTEM;
// Set by a door program before opening: also read the caller's record from the users file
// (door/quin.cpp sets 0); the CALLINFO.BBS, DORINFOx.DEF and GENERIC.SYS readers clear it.
inline int16_t& tw_USERSFILE = doorkit::shared_state.USERSFILE;
// The session data came from a text drop file or the no-system record (0 for a PCBOARD.SYS,
// written back at closing): the readers (doorkit/session/dropfile.cpp, pcboard.cpp).
inline int16_t& tw_text_dropfile = doorkit::shared_state.text_dropfile;
// A local session: the sysop is the caller and no serial port is used: doorkit/open.cpp,
// doorkit/session/dropfile.cpp.
inline int16_t& tw_local = doorkit::shared_state.local;
// Take the modem off hook (DTR low, then ATH1) when the carrier was lost: door/quin.cpp sets 1.
inline int16_t& tw_FORCEOFFHOOK = doorkit::shared_state.FORCEOFFHOOK;

// Connection.
inline int16_t& tw_port = doorkit::shared_state.port;
// The port digit exactly as the drop file gives it: the readers (doorkit/session/dropfile.cpp).
inline std::array<char, 2>& tw_aport = doorkit::shared_state.aport;
inline std::array<char, 6>& tw_baud_rate = doorkit::shared_state.baud_rate;
inline std::array<char, 6>& tw_bps_open = doorkit::shared_state.bps_open;
inline uint16_t& tw_uart_base = doorkit::shared_state.uart_base;
inline int16_t& tw_irq = doorkit::shared_state.irq;
// The UART's base and IRQ came from the command line's PORT:AAAA:X, so the serial driver skips
// its table of COM ports: doorkit/open.cpp.
inline int16_t& tw_port_override = doorkit::shared_state.port_override;
// The serial port is driven through a FOSSIL driver, not the UART directly: doorkit/open.cpp.
inline int16_t& tw_FOSSIL = doorkit::shared_state.FOSSIL;
inline int16_t& tw_error_connection = doorkit::shared_state.error_connection;
inline int16_t& tw_parity = doorkit::shared_state.parity;

// Caller.
inline std::array<char, 26>& tw_fullname = doorkit::shared_state.fullname;
inline std::array<char, 16>& tw_firstname = doorkit::shared_state.firstname;
inline std::array<char, 14>& tw_password = doorkit::shared_state.password;
inline std::array<char, 6>& tw_security_level = doorkit::shared_state.security_level;
inline int16_t& tw_user_record = doorkit::shared_state.user_record;
inline std::array<uint8_t, 888>& tw_user = doorkit::shared_state.user;
// 0: the caller with user record 1 is shown and named "SYSOP" (the status line, the users file's
// record); non-zero keeps the drop file's name. Only a door program sets it; this door leaves 0.
inline int16_t& tw_etadpu_posys = doorkit::shared_state.etadpu_posys;
inline int16_t& tw_graphics = doorkit::shared_state.graphics;
// The caller's terminal cannot show the IBM extended characters: the readers.
inline int16_t& tw_non_ibm = doorkit::shared_state.non_ibm;
// The drop file's own ANSI flag (DOOR.SYS line 39, PCBOARD.SYS byte 128): the readers.
inline int16_t& tw_ansi_ng = doorkit::shared_state.ansi_ng;
inline int16_t& tw_ansi_enabled = doorkit::shared_state.ansi_enabled;
inline int16_t& tw_expert = doorkit::shared_state.expert;
inline uint8_t& tw_page_length = doorkit::shared_state.page_length;
inline std::array<char, 16>& tw_protocol = doorkit::shared_state.protocol;
inline std::array<char, 6>& tw_language = doorkit::shared_state.language;
inline std::array<char, 10>& tw_caller_bday = doorkit::shared_state.caller_bday;
inline std::array<char, 4>& tw_node = doorkit::shared_state.node;
inline int16_t& tw_current_conf = doorkit::shared_state.current_conf;
inline char*& tw_conferences = doorkit::shared_state.conferences;
inline std::array<uint8_t, 6>& tw_conf_joined = doorkit::shared_state.conf_joined;
inline std::array<uint8_t, 6>& tw_conf_scanned = doorkit::shared_state.conf_scanned;
inline std::array<uint8_t, 4>& tw_mem_msg = doorkit::shared_state.mem_msg;
inline std::array<char, 2>& tw_netchat = doorkit::shared_state.netchat;
inline std::array<char, 2>& tw_sysop_next = doorkit::shared_state.sysop_next;
inline int16_t& tw_display = doorkit::shared_state.display;
inline int16_t& tw_printer = doorkit::shared_state.printer;
inline int16_t& tw_pagebell = doorkit::shared_state.pagebell;
inline int16_t& tw_callalarm = doorkit::shared_state.callalarm;
inline uint8_t& tw_name_in_use = doorkit::shared_state.name_in_use;
inline int16_t& tw_record_lock = doorkit::shared_state.record_lock;
inline std::array<char, 8>& tw_default_color = doorkit::shared_state.default_color;

// Drop-file texts stored for door programs.
inline std::array<char, 6>& tw_min_remaining = doorkit::shared_state.min_remaining;
inline std::array<char, 6>& tw_sec_remaining = doorkit::shared_state.sec_remaining;
inline std::array<char, 6>& tw_last_called = doorkit::shared_state.last_called;
inline std::array<char, 6>& tw_daily_files = doorkit::shared_state.daily_files;
inline std::array<char, 6>& tw_max_files = doorkit::shared_state.max_files;
inline std::array<char, 12>& tw_download_Kbytes = doorkit::shared_state.download_Kbytes;
inline std::array<char, 12>& tw_upload_Kbytes = doorkit::shared_state.upload_Kbytes;
inline std::array<char, 6>& tw_upload_total = doorkit::shared_state.upload_total;
inline std::array<char, 6>& tw_dload_total = doorkit::shared_state.dload_total;
inline std::array<char, 6>& tw_daily_bytes = doorkit::shared_state.daily_bytes;
inline std::array<char, 10>& tw_last_file_scan = doorkit::shared_state.last_file_scan;
inline std::array<char, 6>& tw_total_doors = doorkit::shared_state.total_doors;
inline std::array<char, 6>& tw_msgs_left = doorkit::shared_state.msgs_left;
inline std::array<char, 6>& tw_door_opened = doorkit::shared_state.door_opened;
inline std::array<char, 12>& tw_high_msg = doorkit::shared_state.high_msg;
inline std::array<char, 6>& tw_max_sec = doorkit::shared_state.max_sec;
inline std::array<char, 6>& tw_monitor_type = doorkit::shared_state.monitor_type;
inline std::array<char, 64>& tw_BBSname = doorkit::shared_state.BBSname;
inline std::array<char, 26>& tw_sysop_name = doorkit::shared_state.sysop_name;
inline std::array<char, 16>& tw_sysop_alias = doorkit::shared_state.sysop_alias;
inline std::array<char, 82>& tw_main_dir = doorkit::shared_state.main_dir;
inline std::array<char, 82>& tw_gen_dir = doorkit::shared_state.gen_dir;

// Time (minutes unless stated).
inline int16_t& tw_time_on = doorkit::shared_state.time_on;
inline int16_t& tw_time_limit = doorkit::shared_state.time_limit;
inline int16_t& tw_prev_used = doorkit::shared_state.prev_used;
inline int16_t& tw_min_left = doorkit::shared_state.min_left;
inline int16_t& tw_time_added = doorkit::shared_state.time_added;
inline int16_t& tw_time_credit = doorkit::shared_state.time_credit;
inline int16_t& tw_time_credit_old = doorkit::shared_state.time_credit_old;
inline int16_t& tw_dload_limit = doorkit::shared_state.dload_limit;
inline std::array<char, 6>& tw_time_logged = doorkit::shared_state.time_logged;
inline std::array<char, 6>& tw_event_time = doorkit::shared_state.event_time;
inline int16_t& tw_event_active = doorkit::shared_state.event_active;
inline int16_t& tw_event_slide = doorkit::shared_state.event_slide;
inline std::array<char, 10>& tw_system_time_HHMMSS = doorkit::shared_state.system_time_HHMMSS;
inline std::array<char, 9>& tw_todays_date_MMDDYY = doorkit::shared_state.todays_date_MMDDYY;
inline std::array<char, 9>& tw_time_opened = doorkit::shared_state.time_opened;

// Control.
inline int16_t& tw_logoff_color = doorkit::shared_state.logoff_color;
// The offset of the raw PCBOARD.SYS image tw_pcbsys_image, for a door program that reaches the
// bytes directly: doorkit/open.cpp.
inline uint16_t& tw_pcbsysbuf = doorkit::shared_state.pcbsysbuf;

// Buffers of the session.
inline std::array<uint8_t, 160>& tw_pcbsys_image = doorkit::shared_state.pcbsys_image;
inline std::array<char, 4096>& tw_text_buffer = doorkit::shared_state.text_buffer;
inline std::array<uint8_t, 400>& tw_user_raw = doorkit::shared_state.user_raw;
inline std::array<char, 2048>& tw_conf_text = doorkit::shared_state.conf_text;

// Status line.
inline int16_t& tw_status_due = doorkit::shared_state.status_due;

inline int16_t& tw_status_busy = doorkit::shared_state.status_busy;
inline int16_t& tw_silent = doorkit::shared_state.silent;

// The page of text for a screen of the given rows: the blank line and the More question take
// the last two (0 stays 0, no pauses; 1 to 3 rows give 1).
uint8_t tw_page_of_screen(int32_t rows);
// The page of a local session: the sysop sees the 23-row window above the status rows.
constexpr uint8_t kLocalPageLength = 21;

// Logoff reasons (tw_option).
constexpr int16_t kLogoffNormal = 0, kLogoffCarrierLost = 1, kLogoffKeyboardTimeout = 2;
constexpr int16_t kLogoffSysop = 3, kLogoffTimeExpired = 4, kLogoffCallerLeft = 5;

// Message tables: pointers to writable texts that a door program may replace before use.
constexpr int kGenMsgCount = 12;
constexpr int kLogoffMsgCount = 6;
constexpr int kMsgWidth = 128;
extern std::array<char*, kGenMsgCount> tw_gen_msgs;
extern std::array<char*, kLogoffMsgCount> tw_logoff_msgs;

// The no-system record a door program may pass instead of a drop-file path.
struct tollwaygeneric {
    std::array<char, 6> port;  // "COM1:"
    int16_t min_left;
};
