// The text drop-file reader: DOOR.SYS in its 31-line and 52-line forms, DORINFOx.DEF,
// CALLINFO.BBS, GENERIC.SYS, DOOR32.SYS, and the no-system record a door may pass instead of a
// file.
//
// The file is read once into tw_text_buffer and split into lines; every field then sits on a
// fixed line number, so a line that is longer or shorter than its rule expects (a yes/no line
// written "Y ", a port line "COM1" without its colon) costs only its own field and never shifts
// the fields after it. A line ends at CR LF or at a lone LF: BBSes on Linux write LF-only files
// for native doors. A lone CR stays part of the line. Everything here is outside input; every
// rule reads through Line::at, which answers NUL past the end of the line, so no line, however
// long or malformed, is read or copied beyond its own bytes and its destination's width.
//
// DOOR32.SYS alone is checked: its eleven lines are what today's boards write for every door, a
// damaged one is a fault of the board to be shown, not guessed round, so a file of fewer than
// eleven lines, a line without the number it must hold, or a number its field cannot hold (a handle
// beyond 32 bits, a comm type beyond 16) is refused (code 2) and the line logged; nothing wraps.
// Minutes left beyond what the kit counts are its largest count. The other kinds keep their
// forgiving rules (missing lines empty, no digits 0).
#include "doorkit/session/dropfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "doorkit/session/pcboard.h"
#include "doorkit/session/read_file.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"
#include "pc/check.h"
#include "pc/log.h"
#include "pc/pc.h"

doorkit::DropFileState doorkit::dropfile;

namespace {
constexpr uint16_t kMaxRead = 4095;
constexpr char kCtrlZ = 0x1A;
// The longest layout has 52 lines; lines after these are never read.
constexpr int kMaxLines = 64;

struct Line {
    const char* p = "";
    size_t n = 0;
    char at(size_t i) const { return i < n ? p[i] : '\0'; }
    uint8_t code(size_t i) const { return static_cast<uint8_t>(at(i)); }
};

std::array<Line, kMaxLines> lines;
int line_count;

// Line number 1..; a line the file lacks reads as empty.
Line line(int number) {
    if (number < 1 || number > line_count) return Line{};
    return lines[static_cast<size_t>(number - 1)];
}

void split_lines(uint16_t count) {
    char* buf = tw_text_buffer.data();
    line_count = 0;
    unsigned ends = 0;
    size_t start = 0;
    auto add = [&](size_t end) {
        if (line_count < kMaxLines) lines[static_cast<size_t>(line_count++)] = Line{buf + start, end - start};
    };
    size_t i = 0;
    while (i < count) {
        size_t width = 0;
        if (buf[i] == '\r' && i + 1 < count && buf[i + 1] == '\n') width = 2;
        else if (buf[i] == '\n') width = 1;
        if (width == 0) {
            ++i;
            continue;
        }
        add(i);
        std::fill_n(buf + i, width, '\0');
        ++ends;
        i += width;
        start = i;
    }
    if (start < count) add(count);  // the end of the data ends the last line
    // The count is 8 bits wide; it stops at 255 rather than wrap round to a small number.
    tw_drop_lines = static_cast<uint8_t>(std::min(ends, 255u));
}

// text n: the first Width-1 characters of the line into a field of at least Width bytes.
template <size_t Chars, size_t N>
void text(std::array<char, N>& dst, const Line& l) {
    static_assert(Chars < N, "the field must hold the text and its NUL");
    size_t i = 0;
    for (; i < Chars && i < l.n; ++i) dst[i] = l.p[i];
    dst[i] = '\0';
}

// number n: leading blanks, an optional sign, digits; n = 0 takes the whole line. The value
// wraps at 32 bits, as the C library's conversion does on the 16-bit machine, never overflows.
int32_t number(const Line& l, size_t chars = 0) {
    const size_t end = chars == 0 ? l.n : std::min(chars, l.n);
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < end && blank(l.p[i])) ++i;
    bool negative = false;
    if (i < end && (l.p[i] == '-' || l.p[i] == '+')) negative = l.p[i++] == '-';
    uint32_t value = 0;
    for (; i < end && l.p[i] >= '0' && l.p[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(l.p[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

int32_t number(const char* s) {
    return number(Line{s, std::strlen(s)});
}

int16_t yes_no(const Line& l) {
    return static_cast<int16_t>(((l.code(0) - 'N') & 1) != 0);
}

// The port line: the fourth character is the port digit. A character that is no digit counts
// as port 0, so a damaged line opens no serial port rather than a made-up one.
void port_line(const Line& l) {
    const char c = l.at(3);
    tw_aport[0] = c;
    tw_aport[1] = '\0';
    tw_port = static_cast<int16_t>(c >= '0' && c <= '9' ? c - '0' : 0);
    const int shown = static_cast<int>(l.n < 40 ? l.n : 40);
    if (c >= '5' && c <= '9') {
        pc::log("drop file port line \"%.*s\" names COM%c: the door has no line there and cannot reach the caller "
                "(a drop file naming COM1 to COM4 gives it one: the line DOORKIT_COM1 to DOORKIT_COM4 sets, "
                "standard input and output when unset)",
                shown, l.p, c);
    } else if (c < '0' || c > '4') {
        pc::log("drop file port line \"%.*s\" names no usable port (COM0 to COM4)", shown, l.p);
    }
}

void set_local_speed() {
    std::memcpy(tw_baud_rate.data(), "Local", 6);
}

// The date rule: the line's last eight characters MM-DD-YY stored as YYMMDD, no NUL. A line
// shorter than eight characters counts as padded with blanks on the left.
void date(uint8_t* dst, const Line& l) {
    char d[8];
    for (size_t i = 0; i < 8; ++i) {
        const size_t from_end = 8 - i;
        d[i] = l.n >= from_end ? l.p[l.n - from_end] : ' ';
    }
    const char yymmdd[6] = {d[6], d[7], d[0], d[1], d[3], d[4]};
    std::memcpy(dst, yymmdd, 6);
}

// Fields of tw_user, by position.
uint8_t* user(int pos) { return tw_user.data() + pos; }

void user_text(int pos, size_t chars, const Line& l) {
    size_t i = 0;
    for (; i < chars && i < l.n; ++i) user(pos)[i] = static_cast<uint8_t>(l.p[i]);
    user(pos)[i] = 0;
}

void user_int(int pos, int32_t value) {
    user(pos)[0] = static_cast<uint8_t>(value & 0xFF);
    user(pos)[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void user_byte(int pos, int32_t value) { user(pos)[0] = static_cast<uint8_t>(value & 0xFF); }

// First-name rule: the first word of tw_fullname, at most 14 characters.
void first_name_from_full() {
    size_t i = 0;
    for (; i < 14 && tw_fullname[i] != '\0' && tw_fullname[i] != ' '; ++i) tw_firstname[i] = tw_fullname[i];
    tw_firstname[i] = '\0';
}

// Two lines joined by one blank, as one text of at most 25 characters.
void joined(std::array<char, 26>& dst, const Line& a, const Line& b) {
    std::array<char, 26 + 26 + 2> both{};
    size_t n = 0;
    for (size_t i = 0; i < a.n && n < 26; ++i) both[n++] = a.p[i];
    both[n++] = ' ';
    for (size_t i = 0; i < b.n && n < both.size() - 1; ++i) both[n++] = b.p[i];
    text<25>(dst, Line{both.data(), n});
}

void whole_line(const Line& l) {
    const size_t n = std::min(l.n, tw_conf_text.size() - 1);
    std::memcpy(tw_conf_text.data(), l.p, n);
    tw_conf_text[n] = '\0';
    tw_conferences = tw_conf_text.data();
}

void security(const Line& l) {
    user_byte(tw_user_pos::kSecurity, number(l, 5));
    text<5>(tw_security_level, l);
}

void minutes_remaining(const Line& l) {
    text<5>(tw_min_remaining, l);
    tw_min_left = static_cast<int16_t>(number(tw_min_remaining.data()));
}

// The drop file gives the caller's screen length; the user record keeps it as given.
void page_length(const Line& l) {
    const int32_t n = number(l, 3);
    user_byte(tw_user_pos::kPageLength, n);
    tw_page_length = tw_page_of_screen(n & 0xFF);
}

void read_door_sys() {
    using namespace tw_user_pos;
    tw_GAP = 1;
    tw_prev_used = 0;
    port_line(line(1));
    if (tw_port == 0) set_local_speed();
    else text<5>(tw_baud_rate, line(2));
    tw_parity = line(3).code(0);
    text<2>(tw_node, line(4));
    text<5>(tw_bps_open, line(5));
    tw_display = yes_no(line(6));
    tw_printer = yes_no(line(7));
    tw_pagebell = yes_no(line(8));
    tw_callalarm = yes_no(line(9));
    text<25>(tw_fullname, line(10));
    user_text(kName, 25, line(10));
    first_name_from_full();
    user_text(kCity, 24, line(11));
    user_text(kHomePhone, 13, line(12));
    user_text(kDataPhone, 13, line(13));
    text<12>(tw_password, line(14));
    user_text(kPassword, 12, line(14));
    security(line(15));
    user_int(kTimesOn, number(line(16), 5));
    date(user(kDateLastOn), line(17));
    text<5>(tw_sec_remaining, line(18));
    minutes_remaining(line(19));
    const uint8_t g = line(20).code(1);
    tw_graphics = static_cast<int16_t>(((g - 'G') & 1) != 0);
    tw_non_ibm = static_cast<int16_t>((g & 0x02) == 0);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_graphics);
    page_length(line(21));
    tw_expert = yes_no(line(22));
    user_text(kExpert, 1, line(22));
    whole_line(line(23));
    const int32_t conf = number(line(24), 3);
    tw_current_conf = static_cast<int16_t>(conf);
    user_byte(kLastConf, conf);
    date(user(kExpiration), line(25));
    tw_user_record = static_cast<int16_t>(number(line(26), 5));
    user_text(kProtocol, 1, line(27));
    text<15>(tw_protocol, line(27));
    text<5>(tw_upload_total, line(28));
    text<5>(tw_dload_total, line(29));
    text<5>(tw_daily_bytes, line(30));
    tw_dload_limit = static_cast<int16_t>(number(line(31), 5));
    if (tw_drop_lines == 31) return;

    text<8>(tw_caller_bday, line(32));
    text<81>(tw_main_dir, line(33));
    text<81>(tw_gen_dir, line(34));
    text<15>(tw_sysop_name, line(35));
    text<15>(tw_sysop_alias, line(36));
    text<5>(tw_event_time, line(37));
    tw_error_connection = yes_no(line(38));
    tw_ansi_ng = yes_no(line(39));
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_ansi_ng);
    tw_record_lock = yes_no(line(40));
    text<2>(tw_default_color, line(41));
    tw_time_credit = static_cast<int16_t>(number(line(42), 5));
    text<8>(tw_last_file_scan, line(43));
    text<5>(tw_time_logged, line(44));
    text<5>(tw_last_called, line(45));
    user_text(kTimeLastOn, 5, line(45));
    text<5>(tw_daily_files, line(46));
    text<4>(tw_max_files, line(47));
    text<10>(tw_download_Kbytes, line(48));
    text<10>(tw_upload_Kbytes, line(49));
    user_text(kComment1, 30, line(50));
    text<5>(tw_total_doors, line(51));
    text<5>(tw_msgs_left, line(52));
}

void read_callinfo_bbs() {
    using namespace tw_user_pos;
    tw_USERSFILE = 0;
    text<25>(tw_fullname, line(1));
    user_text(kName, 25, line(1));
    first_name_from_full();
    // Speed codes outside 0..5 have no speed; the text stays empty.
    static constexpr const char* kSpeeds[] = {"2400", "300", "1200", "9600", "19200", "Local"};
    const char code = line(2).at(0);
    const char* speed = code >= '0' && code <= '5' ? kSpeeds[code - '0'] : "";
    std::memcpy(tw_baud_rate.data(), speed, std::strlen(speed) + 1);
    if (code == '5') {
        tw_local = 1;
        tw_port = 0;
    }
    user_text(kCity, 24, line(3));
    security(line(4));
    minutes_remaining(line(5));
    text<5>(tw_monitor_type, line(6));
    tw_graphics = static_cast<int16_t>(((line(6).code(0) - 'M') & 2) != 0);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_graphics);
    text<12>(tw_password, line(7));
    user_text(kPassword, 12, line(7));
    tw_user_record = static_cast<int16_t>(number(line(8), 5));
    user_int(kTimesOn, number(line(9), 5));
    text<5>(tw_time_logged, line(10));
    whole_line(line(12));
    text<5>(tw_daily_files, line(13));
    text<5>(tw_max_sec, line(14));
    text<5>(tw_daily_bytes, line(15));
    tw_dload_limit = static_cast<int16_t>(number(line(16), 5));
    user_text(kHomePhone, 13, line(17));
    tw_expert = yes_no(line(19));
    text<15>(tw_protocol, line(20));
    text<8>(tw_last_file_scan, line(21));
    user_int(kTimesOn, number(line(22), 5));
    page_length(line(23));
    text<10>(tw_high_msg, line(24));
    text<5>(tw_upload_total, line(25));
    text<5>(tw_dload_total, line(26));
    tw_parity = line(27).code(0);
    // The boards of today write LOCAL or REMOTE on line 28 and the port on line 29 (COMn, or the
    // port's digit alone), the lines after it one earlier than the older layout has them, and
    // the node on line 35 (no time the door opened). The older layout is kept otherwise.
    const Line l28 = line(28);
    const std::string_view mode(l28.p, l28.n);
    const bool boards_layout = mode.starts_with("LOCAL") || mode.starts_with("REMOTE");
    const int earlier = boards_layout ? 1 : 0;
    if (line(29 - earlier).at(0) == 'L') {
        tw_local = 1;
        set_local_speed();
    }
    const Line port = line(30 - earlier);
    const char digit = port.at(0);
    if (boards_layout && port.n == 1 && digit >= '0' && digit <= '9') {
        const std::array<char, 4> com = {'C', 'O', 'M', digit};
        port_line(Line{com.data(), com.size()});
    } else {
        port_line(port);
    }
    text<8>(tw_caller_bday, line(31 - earlier));
    text<5>(tw_bps_open, line(32 - earlier));
    tw_name_in_use = static_cast<uint8_t>(line(33 - earlier).at(0) != 'F');
    tw_error_connection = yes_no(line(34 - earlier));
    text<2>(tw_node, line(boards_layout ? 35 : 37));
    if (!boards_layout) text<5>(tw_door_opened, line(38));
}

void read_dorinfo_def() {
    tw_USERSFILE = 0;
    text<63>(tw_BBSname, line(1));
    joined(tw_sysop_name, line(2), line(3));
    port_line(line(4));
    if (tw_port == 0) set_local_speed();
    else text<5>(tw_baud_rate, line(5));
    text<15>(tw_firstname, line(7));
    joined(tw_fullname, line(7), line(8));
    user_text(tw_user_pos::kCity, 24, line(9));
    const int32_t graphics = number(line(10));
    if (graphics == 0) tw_non_ibm = 1;
    tw_graphics = static_cast<int16_t>((graphics & 2) != 0);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_graphics);
    security(line(11));
    minutes_remaining(line(12));
}

void read_generic_sys() {
    tw_USERSFILE = 0;
    text<15>(tw_sysop_name, line(1));
    port_line(line(2));
    if (tw_port == 0) set_local_speed();
    minutes_remaining(line(3));
}

// A DOOR32.SYS number: blanks around it are fine, anything else is not a number. The value is
// read without wrapping: one beyond what 64 bits hold is kept as the largest (or smallest).
struct Door32Number {
    bool number = false;
    int64_t value = 0;
};

Door32Number door32_number(const Line& l) {
    size_t i = 0, end = l.n;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < end && blank(l.p[i])) ++i;
    while (end > i && blank(l.p[end - 1])) --end;
    bool negative = false;
    if (i < end && (l.p[i] == '-' || l.p[i] == '+')) negative = l.p[i++] == '-';
    if (i == end) return {};
    constexpr int64_t kCeiling = INT64_MAX / 10 - 9;
    int64_t value = 0;
    for (; i < end; ++i) {
        if (l.p[i] < '0' || l.p[i] > '9') return {};
        value = value >= kCeiling ? INT64_MAX : value * 10 + (l.p[i] - '0');
    }
    return {true, negative ? -value : value};
}

constexpr int kDoor32Lines = 11;
// The lines that must hold a number, and the range of the field each is kept in: comm type
// and user record in 16 bits, the handle and the others in 32. Minutes left (line 9) have no
// limit here: beyond what the kit counts they are capped (door32_minutes).
struct Door32NumberLine {
    int line;
    int64_t lo, hi;
};
constexpr std::array<Door32NumberLine, 8> kDoor32Numbers = {{
    {1, INT16_MIN, INT16_MAX},  // comm type
    {2, INT32_MIN, INT32_MAX},  // handle
    {3, INT32_MIN, INT32_MAX},  // speed
    {5, INT16_MIN, INT16_MAX},  // user record
    {8, INT32_MIN, INT32_MAX},  // security level
    {9, INT64_MIN, INT64_MAX},  // minutes left
    {10, INT32_MIN, INT32_MAX},  // emulation
    {11, INT32_MIN, INT32_MAX},  // node
}};

// The minutes the kit can count: a count beyond them is its largest (smallest), never wrapped.
int16_t door32_minutes(int64_t minutes) {
    return static_cast<int16_t>(std::clamp<int64_t>(minutes, INT16_MIN, INT16_MAX));
}

// The text of a line without the blanks around it, at most Chars characters.
template <size_t Chars, size_t N>
void trimmed_text(std::array<char, N>& dst, const Line& l) {
    size_t i = 0, end = l.n;
    while (i < end && l.p[i] == ' ') ++i;
    while (end > i && l.p[end - 1] == ' ') --end;
    text<Chars>(dst, Line{l.p + i, end - i});
}

// Only a sysop's explicit DOORKIT_DOOR32=local makes a comm type 0 a local session.
void door32_local_if_wanted() {
    if (doorkit::dropfile.door32_type != 0) return;
    const char* v = pc::dos::getenv(kDoor32Setting);
    if (v == nullptr || std::strcmp(v, "local") != 0) return;
    tw_port = 0;
    tw_aport = {'0', '\0'};
    set_local_speed();
}

// DOOR32.SYS: 1 comm type, 2 handle, 3 speed, 4 BBS, 5 user record, 6 real name, 7 alias,
// 8 security level, 9 minutes left, 10 emulation, 11 node. The session is on COM1 whatever the
// comm type says (the host puts COM1 on the handle when it is the caller's line; a type 0 is on
// COM1 too, so that a remote caller on standard input and output never gets the sysop's rows
// and keys). Returns 0 or the refused line.
int16_t read_door32_sys() {
    if (line_count < kDoor32Lines) return static_cast<int16_t>(line_count + 1);
    for (const Door32NumberLine& n : kDoor32Numbers) {
        const Door32Number v = door32_number(line(n.line));
        if (!v.number || v.value < n.lo || v.value > n.hi) return static_cast<int16_t>(n.line);
    }
    tw_GAP = 1;
    tw_DOOR32 = 1;
    tw_USERSFILE = 0;
    tw_prev_used = 0;
    doorkit::dropfile.door32_type = static_cast<int16_t>(number(line(1)));
    doorkit::dropfile.door32_handle = number(line(2));
    tw_port = 1;
    tw_aport = {'1', '\0'};
    trimmed_text<5>(tw_baud_rate, line(3));
    trimmed_text<5>(tw_bps_open, line(3));
    text<63>(tw_BBSname, line(4));
    tw_user_record = static_cast<int16_t>(number(line(5)));
    text<25>(tw_fullname, line(6));
    user_text(tw_user_pos::kName, 25, line(6));
    first_name_from_full();
    text<25>(tw_alias, line(7));
    trimmed_text<5>(tw_security_level, line(8));
    user_byte(tw_user_pos::kSecurity, number(line(8)));
    const int16_t minutes = door32_minutes(door32_number(line(9)).value);
    const std::string shown = std::to_string(minutes);
    text<5>(tw_min_remaining, Line{shown.data(), shown.size()});
    tw_min_left = minutes;
    tw_graphics = static_cast<int16_t>(number(line(10)) >= 1);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_graphics);
    trimmed_text<3>(tw_node, line(11));
    return 0;
}

void stamp_logon_time() {
    tw_clock_string(tw_time_opened.data());
    std::memcpy(tw_time_logged.data(), tw_time_opened.data(), 5);
    tw_time_logged[5] = '\0';
}
}  // namespace

const char* tw_door32_line_name(int16_t line) {
    static constexpr std::array<const char*, 12> kNames = {
        "",           "comm type",      "handle",      "line speed", "BBS name",  "user record",
        "real name",  "alias",          "security level", "minutes left", "emulation", "node"};
    return line >= 1 && line <= 11 ? kNames[static_cast<size_t>(line)] : "";
}

int16_t tw_parse_text_dropfile(uint16_t count) {
    doorkit::dropfile.refused_line = 0;
    count = std::min(count, kMaxRead);
    tw_text_buffer[count] = kCtrlZ;
    uint16_t data = count;
    if (data > 0 && tw_text_buffer[data - 1] == kCtrlZ) --data;
    split_lines(data);
    tw_display = 1;
    tw_PCB = 0;
    tw_PCB12 = 0;
    if (tw_DOOR32) doorkit::dropfile.refused_line = read_door32_sys();
    else if (tw_WILDCAT) read_callinfo_bbs();
    else if (tw_RBBS) read_dorinfo_def();
    else if (tw_GENERIC) read_generic_sys();
    else read_door_sys();
    return doorkit::dropfile.refused_line;
}

int16_t tw_read_text_dropfile(const void* path_or_record) {
    if (tw_NOSYSTEM) {
        static const tollwaygeneric kNoRecord{};
        const auto* record = path_or_record != nullptr ? static_cast<const tollwaygeneric*>(path_or_record) : &kNoRecord;
        port_line(Line{record->port.data(), strnlen(record->port.data(), record->port.size())});
        if (tw_port == 0) set_local_speed();
        tw_min_left = record->min_left;
        tw_display = 1;
        tw_GENERIC = 0;
        tw_USERSFILE = 0;
        stamp_logon_time();
        tw_text_dropfile = 1;
        return 0;
    }
    const char* path = path_or_record != nullptr ? static_cast<const char*>(path_or_record) : "";
    const int handle = pc::dos::open(path, pc::dos::kRead | pc::dos::kDenyNone);
    if (handle < 0) return 1;
    static_assert(kMaxRead < sizeof tw_text_buffer, "room for the Ctrl-Z after the text");
    const int got = doorkit::read_up_to(handle, tw_text_buffer.data(), kMaxRead);
    pc::check(got <= kMaxRead, "DOS reads no more than it was asked for");
    if (got <= 0) {
        pc::dos::close(handle);
        return 2;
    }
    const int16_t refused = tw_parse_text_dropfile(static_cast<uint16_t>(got));
    pc::dos::close(handle);
    if (refused != 0) {
        const Line l = line(refused);
        if (refused > line_count) {
            pc::log("DOOR32.SYS %s refused: it has %d lines, line %d (%s) is missing", pc::log_path(path).c_str(),
                    line_count, refused, tw_door32_line_name(refused));
        } else if (!door32_number(l).number) {
            pc::log("DOOR32.SYS %s refused: line %d (%s) holds no number: \"%.*s\"", pc::log_path(path).c_str(),
                    refused, tw_door32_line_name(refused), static_cast<int>(std::min<size_t>(l.n, 40)), l.p);
        } else {
            pc::log("DOOR32.SYS %s refused: line %d (%s) holds a number its field cannot hold: \"%.*s\"",
                    pc::log_path(path).c_str(), refused, tw_door32_line_name(refused),
                    static_cast<int>(std::min<size_t>(l.n, 40)), l.p);
        }
        return 2;
    }
    if (tw_DOOR32) door32_local_if_wanted();
    stamp_logon_time();
    tw_text_dropfile = 1;
    return 0;
}
