// The PCBOARD.SYS reader and the users-file record: the binary drop file in its standard and
// PCBoard 12 layouts read into tw_pcbsys_image and the session globals, the file kept open with
// exclusive access until the closing writes the image back; the caller's 400-byte users-file
// record unpacked into tw_user, copied back field by field by tw_update_user and written back at
// closing when it changed.
//
// Both records are outside input. Each is read into its fixed buffer (the 160-byte image, the
// 400-byte raw record), the bytes the file did not supply are cleared, and every field is then
// read from a packed layout or a table whose offsets are checked at compile time, so no field is
// read beyond its buffer or copied beyond its destination's width. BBSes write records of 128,
// 144 or 160 bytes, fill texts with spaces or NULs and put "Local" or "Telnet" where a speed
// stands: a text ends at its first space or NUL, and a record of at least 128 bytes is read
// whole. A shorter one is refused: its later fields would come from nowhere.
#include "doorkit/session/pcboard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "doorkit/comm/screen.h"
#include "doorkit/session/read_file.h"
#include "doorkit/session/timekeep_internal.h"
#include "doorkit/shared/state.h"
#include "pc/log.h"
#include "pc/pc.h"

doorkit::PcboardState doorkit::pcboard;

namespace {

std::array<char, 128>& pcbsys_path = doorkit::pcboard.pcbsys_path;
std::array<char, 128>& users_path = doorkit::pcboard.users_path;

void keep_path(std::array<char, 128>& dst, const char* path) {
    size_t i = 0;
    for (; i + 1 < dst.size() && path[i] != '\0'; ++i) dst[i] = path[i];
    dst[i] = '\0';
}

// ---- PCBOARD.SYS layouts ----

static_assert(std::endian::native == std::endian::little,
              "the layouts' 16-bit fields are the file's little-endian words");

constexpr size_t kImageSize = 160;
using Flag = std::array<char, 2>;  // "-1" on, " 0" off

#pragma pack(push, 1)
struct PcbsysCommon {
    Flag display, printer, pagebell, callalarm;
    char sysop_next;
};

struct PcbsysStandard {
    PcbsysCommon common;
    Flag error_connection;
    char graphics;                      // "7" no IBM characters, else bit 0: colour
    char netchat;
    std::array<char, 5> bps_open;
    std::array<char, 5> baud;           // connect speed or "Local"
    int16_t user_record;
    std::array<char, 15> firstname;
    std::array<char, 12> password;
    int16_t time_on;                    // minutes after midnight
    int16_t prev_used_negated;
    std::array<char, 5> time_logged;    // HH:MM
    int16_t time_limit;
    int16_t dload_limit;
    uint8_t current_conf;
    std::array<uint8_t, 5> conf_joined;
    std::array<uint8_t, 5> conf_scanned;
    int16_t time_added;
    int16_t time_credit;
    std::array<char, 4> language;
    std::array<char, 25> fullname;
    int16_t min_left;
    uint8_t node;
    std::array<char, 5> event_time;     // HH:MM; its colon at 114 marks this layout
    Flag event_active;
    Flag event_slide;
    std::array<uint8_t, 4> mem_msg;
    char port_digit;
    std::array<uint8_t, 2> unused_126;
    uint8_t ansi;
    std::array<uint8_t, 31> unused_129;
};

using Mbf = std::array<uint8_t, 4>;  // Microsoft Binary Format single

struct PcbsysPcb12 {
    PcbsysCommon common;
    uint8_t unused_9;
    std::array<char, 4> baud;           // connect speed; "L..." for a local session
    std::array<char, 25> fullname;
    std::array<uint8_t, 2> unused_39;
    std::array<char, 15> firstname;
    std::array<char, 2> graphics;
    std::array<char, 12> password;
    int16_t user_record;
    Mbf logon_seconds;
    Mbf allowed_seconds;
    std::array<uint8_t, 4> unused_80;
    std::array<char, 5> time_logged;
    int16_t current_conf;
    std::array<uint8_t, 18> unused_91;
    int16_t time_added;
    std::array<uint8_t, 8> unused_111;
    int16_t time_credit;
    std::array<char, 4> language;
    Flag error_connection;
    char netchat;
    std::array<uint8_t, 32> unused_128;
};
#pragma pack(pop)

static_assert(sizeof(PcbsysCommon) == 9);
static_assert(sizeof(PcbsysStandard) == kImageSize);
static_assert(offsetof(PcbsysStandard, error_connection) == 9);
static_assert(offsetof(PcbsysStandard, graphics) == 11);
static_assert(offsetof(PcbsysStandard, netchat) == 12);
static_assert(offsetof(PcbsysStandard, bps_open) == 13);
static_assert(offsetof(PcbsysStandard, baud) == 18);
static_assert(offsetof(PcbsysStandard, user_record) == 23);
static_assert(offsetof(PcbsysStandard, firstname) == 25);
static_assert(offsetof(PcbsysStandard, password) == 40);
static_assert(offsetof(PcbsysStandard, time_on) == 52);
static_assert(offsetof(PcbsysStandard, prev_used_negated) == 54);
static_assert(offsetof(PcbsysStandard, time_logged) == 56);
static_assert(offsetof(PcbsysStandard, time_limit) == 61);
static_assert(offsetof(PcbsysStandard, dload_limit) == 63);
static_assert(offsetof(PcbsysStandard, current_conf) == 65);
static_assert(offsetof(PcbsysStandard, conf_joined) == 66);
static_assert(offsetof(PcbsysStandard, conf_scanned) == 71);
static_assert(offsetof(PcbsysStandard, time_added) == 76);
static_assert(offsetof(PcbsysStandard, time_credit) == pcbsys_words::kCreditStd);
static_assert(offsetof(PcbsysStandard, language) == 80);
static_assert(offsetof(PcbsysStandard, fullname) == 84);
static_assert(offsetof(PcbsysStandard, min_left) == pcbsys_words::kMinutesLeft);
static_assert(offsetof(PcbsysStandard, node) == 111);
static_assert(offsetof(PcbsysStandard, event_time) == 112);
static_assert(offsetof(PcbsysStandard, event_active) == 117);
static_assert(offsetof(PcbsysStandard, event_slide) == 119);
static_assert(offsetof(PcbsysStandard, mem_msg) == 121);
static_assert(offsetof(PcbsysStandard, port_digit) == 125);
static_assert(offsetof(PcbsysStandard, ansi) == 128);

static_assert(sizeof(PcbsysPcb12) == kImageSize);
static_assert(offsetof(PcbsysPcb12, baud) == 10);
static_assert(offsetof(PcbsysPcb12, fullname) == 14);
static_assert(offsetof(PcbsysPcb12, firstname) == 41);
static_assert(offsetof(PcbsysPcb12, graphics) == 56);
static_assert(offsetof(PcbsysPcb12, password) == 58);
static_assert(offsetof(PcbsysPcb12, user_record) == 70);
static_assert(offsetof(PcbsysPcb12, logon_seconds) == 72);
static_assert(offsetof(PcbsysPcb12, allowed_seconds) == 76);
static_assert(offsetof(PcbsysPcb12, time_logged) == 84);
static_assert(offsetof(PcbsysPcb12, current_conf) == 89);
static_assert(offsetof(PcbsysPcb12, time_added) == 109);
static_assert(offsetof(PcbsysPcb12, time_credit) == pcbsys_words::kCreditPcb12);
static_assert(offsetof(PcbsysPcb12, language) == 121);
static_assert(offsetof(PcbsysPcb12, error_connection) == 125);
static_assert(offsetof(PcbsysPcb12, netchat) == 127);

// The caller fields a log-off close-down blanks, and the byte that tells the layouts apart.
constexpr size_t kBlankCheckFirst = 9, kBlankCheckLast = 28;
constexpr size_t kLayoutMark = offsetof(PcbsysStandard, event_time) + 2;
static_assert(kLayoutMark == 114);

int16_t flag(const Flag& f) { return static_cast<int16_t>(f[0] & 1); }

bool ends_text(char c) { return c == ' ' || c == '\0'; }

// Text to first space: at most the field's width, cut before its first space (or the NUL some
// BBSes fill with), NUL-terminated.
template <size_t N, size_t W>
void text(std::array<char, N>& dst, const std::array<char, W>& src) {
    static_assert(W < N, "the destination must hold the field and its NUL");
    size_t i = 0;
    for (; i < W && !ends_text(src[i]); ++i) dst[i] = src[i];
    dst[i] = '\0';
}

template <size_t N>
void character(std::array<char, N>& dst, char c) {
    static_assert(N >= 2, "the destination must hold the character and its NUL");
    dst[0] = c;
    dst[1] = '\0';
}

// The name rule: up to three words of the field joined by single spaces, no trailing space.
// A separator is written only where at least one blank was skipped, so the result never
// outgrows the field.
void full_name(std::array<char, 26>& dst, const std::array<char, 25>& src) {
    size_t in = 0, out = 0;
    for (int words = 0; words < 3; ++words) {
        while (in < src.size() && src[in] == ' ') ++in;
        if (in == src.size() || src[in] == '\0') break;
        if (words > 0) dst[out++] = ' ';
        while (in < src.size() && !ends_text(src[in])) dst[out++] = src[in++];
    }
    dst[out] = '\0';
}

void graphics(char mode) {
    if (mode == '7') {
        tw_non_ibm = 1;
        return;
    }
    tw_graphics = static_cast<int16_t>(mode & 1);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | tw_graphics);
}

void raw_flags(std::array<uint8_t, 6>& dst, const std::array<uint8_t, 5>& src) {
    std::copy(src.begin(), src.end(), dst.begin());
    dst[5] = 0;
}

int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

void store_common(const PcbsysCommon& c) {
    tw_display = flag(c.display);
    tw_printer = flag(c.printer);
    tw_pagebell = flag(c.pagebell);
    tw_callalarm = flag(c.callalarm);
    character(tw_sysop_next, c.sysop_next);
}

void store_standard(const PcbsysStandard& r) {
    tw_error_connection = flag(r.error_connection);
    graphics(r.graphics);
    character(tw_netchat, r.netchat);
    text(tw_bps_open, r.bps_open);
    text(tw_baud_rate, r.baud);
    tw_user_record = r.user_record;
    text(tw_firstname, r.firstname);
    text(tw_password, r.password);
    tw_time_on = r.time_on;
    tw_prev_used = static_cast<int16_t>(-r.prev_used_negated);
    text(tw_time_logged, r.time_logged);
    tw_time_limit = r.time_limit;
    tw_dload_limit = r.dload_limit;
    tw_current_conf = r.current_conf;
    raw_flags(tw_conf_joined, r.conf_joined);
    raw_flags(tw_conf_scanned, r.conf_scanned);
    tw_time_added = r.time_added;
    tw_time_credit = r.time_credit;
    text(tw_language, r.language);
    full_name(tw_fullname, r.fullname);
    tw_min_left = r.min_left;
    std::array<char, 4> node{};
    const unsigned n = r.node;
    size_t i = 0;
    if (n >= 100) node[i++] = static_cast<char>('0' + n / 100);
    if (n >= 10) node[i++] = static_cast<char>('0' + n / 10 % 10);
    node[i] = static_cast<char>('0' + n % 10);
    tw_node = node;
    text(tw_event_time, r.event_time);
    tw_event_active = flag(r.event_active);
    tw_event_slide = flag(r.event_slide);
    tw_mem_msg = r.mem_msg;
    character(tw_aport, r.port_digit);
    tw_port = static_cast<int16_t>(static_cast<uint8_t>(r.port_digit) - '0');
    const auto ansi = static_cast<int16_t>(r.ansi & 1);
    tw_ansi_ng = static_cast<int16_t>(tw_ansi_ng | ansi);
    tw_ansi_enabled = static_cast<int16_t>(tw_ansi_enabled | ansi);
}

// Seconds in a Microsoft Binary Format single, as whole minutes that fit the 16-bit fields.
int16_t mbf_minutes(const Mbf& seconds) { return saturate16(tw_mbf_to_int(seconds.data()) / 60); }

void store_pcb12(const PcbsysPcb12& r) {
    text(tw_baud_rate, r.baud);
    if (tw_baud_rate[0] == 'L') {
        std::memcpy(tw_baud_rate.data(), "Local", 6);
        tw_port = 0;
    } else {
        tw_port = 1;
    }
    full_name(tw_fullname, r.fullname);
    text(tw_firstname, r.firstname);
    graphics(r.graphics[0]);
    text(tw_password, r.password);
    tw_user_record = r.user_record;
    tw_time_on = mbf_minutes(r.logon_seconds);
    tw_time_limit = mbf_minutes(r.allowed_seconds);
    text(tw_time_logged, r.time_logged);
    tw_current_conf = r.current_conf;
    tw_time_added = r.time_added;
    tw_time_credit = r.time_credit;
    text(tw_language, r.language);
    tw_error_connection = flag(r.error_connection);
    character(tw_netchat, r.netchat);
}

// ---- The users-file record ----

constexpr int32_t kUserRecordStd = 400, kUserRecordPcb12 = 256;

enum class Kind : uint8_t {
    Text,   // trailing blanks removed, NUL appended; all blank gives a single space
    Char,   // the character and a NUL
    Byte,
    Int,    // 16-bit little-endian
    Raw,    // copied as it is
    RawZ,   // copied, then a 0 byte
};

struct UserField {
    int16_t pos, width, raw, raw_width;
    Kind kind;
};

constexpr std::array<UserField, 33> kUserFields = {{
    {0, 26, 0, 25, Kind::Text},       // name
    {26, 25, 25, 24, Kind::Text},     // city
    {51, 13, 49, 12, Kind::Text},     // password
    {64, 14, 61, 13, Kind::Text},     // business or data phone
    {78, 14, 74, 13, Kind::Text},     // home phone
    {92, 7, 87, 6, Kind::Text},       // date last on, YYMMDD
    {99, 6, 93, 5, Kind::Text},       // time last on
    {105, 2, 98, 1, Kind::Char},      // expert mode
    {107, 2, 99, 1, Kind::Char},      // default protocol
    {109, 1, 100, 1, Kind::Byte},
    {110, 7, 101, 6, Kind::Text},
    {117, 1, 107, 1, Kind::Byte},     // security level
    {118, 2, 108, 2, Kind::Int},      // times on
    {120, 1, 110, 1, Kind::Byte},     // page length
    {121, 2, 111, 2, Kind::Int},
    {123, 2, 113, 2, Kind::Int},
    {125, 8, 115, 8, Kind::Raw},
    {133, 31, 123, 30, Kind::Text},   // comment 1
    {164, 31, 153, 30, Kind::Text},   // comment 2
    {195, 2, 183, 2, Kind::Int},
    {197, 7, 185, 6, Kind::Text},     // expiration date, YYMMDD
    {204, 1, 191, 1, Kind::Byte},
    {205, 1, 192, 1, Kind::Byte},     // last conference
    {206, 6, 193, 5, Kind::RawZ},
    {212, 6, 198, 5, Kind::RawZ},
    {218, 6, 203, 5, Kind::RawZ},
    {224, 8, 208, 8, Kind::Raw},
    {232, 8, 216, 8, Kind::Raw},
    {240, 2, 224, 1, Kind::Char},
    {242, 4, 225, 4, Kind::Raw},
    {246, 156, 229, 156, Kind::Raw},  // remainder of the record
    // Two entries that only close the table: the end of the unpacked and of the raw record.
    {402, 0, 385, 0, Kind::Raw},
    {888, 0, 400, 0, Kind::Raw},
}};

constexpr int kRemainderPos = 246, kRemainderLast = 400, kRemainderShift = 17, kRemainderBytes = 4;

// Every field starts where the one before it ends, in tw_user and in the raw record alike, and
// each unpacked field holds its raw bytes plus the NUL its kind appends.
constexpr bool user_table_is_contiguous() {
    for (size_t i = 0; i + 2 < kUserFields.size(); ++i) {
        const UserField& f = kUserFields[i];
        const UserField& next = kUserFields[i + 1];
        if (f.pos + f.width != next.pos || f.raw + f.raw_width != next.raw) return false;
        const int extra = f.kind == Kind::Text || f.kind == Kind::Char || f.kind == Kind::RawZ;
        if (f.width != f.raw_width + extra) return false;
    }
    return true;
}
static_assert(user_table_is_contiguous());
static_assert(kUserFields[0].pos == tw_user_pos::kName && kUserFields[1].pos == tw_user_pos::kCity);
static_assert(kUserFields[11].pos == tw_user_pos::kSecurity);
static_assert(kUserFields[13].pos == tw_user_pos::kPageLength);
static_assert(kUserFields[22].pos == tw_user_pos::kLastConf);
static_assert(kUserFields[30].pos == kRemainderPos && kRemainderPos - kRemainderShift == 229);
static_assert(kRemainderLast - kRemainderShift + kRemainderBytes <= kUserRecordStd);

bool blank(uint8_t c) { return c == ' ' || c == '\0'; }

void unpack_text(uint8_t* dst, const uint8_t* src, size_t width) {
    size_t n = width;
    while (n > 0 && blank(src[n - 1])) --n;
    if (n == 0) {
        dst[0] = ' ';
        dst[1] = 0;
        return;
    }
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void unpack_field(const UserField& f, uint8_t* dest) {
    uint8_t* dst = dest + f.pos;
    const uint8_t* src = tw_user_raw.data() + f.raw;
    const auto width = static_cast<size_t>(f.raw_width);
    switch (f.kind) {
        case Kind::Text:
            unpack_text(dst, src, width);
            break;
        case Kind::Char:
        case Kind::RawZ:
            std::memcpy(dst, src, width);
            dst[width] = 0;
            break;
        case Kind::Byte:
        case Kind::Int:
        case Kind::Raw:
            std::memcpy(dst, src, width);
            break;
    }
}

const UserField* field_at(int pos) {
    for (size_t i = 0; i + 2 < kUserFields.size(); ++i) {
        if (kUserFields[i].pos == pos) return &kUserFields[i];
    }
    return nullptr;
}

// The PCBoard 12 record differs from the date last on: MM-DD-YY at 87 stored as YYMMDD, then
// the time, the expert and protocol characters and a flags byte, where the unpacking ends.
void unpack_pcb12(uint8_t* dest) {
    for (int pos : {tw_user_pos::kName, tw_user_pos::kCity, tw_user_pos::kPassword,
                    tw_user_pos::kDataPhone, tw_user_pos::kHomePhone}) {
        unpack_field(*field_at(pos), dest);
    }
    const uint8_t* d = tw_user_raw.data() + 87;
    const uint8_t yymmdd[7] = {d[6], d[7], d[0], d[1], d[3], d[4], 0};
    std::memcpy(dest + tw_user_pos::kDateLastOn, yymmdd, sizeof yymmdd);
    unpack_field({tw_user_pos::kTimeLastOn, 6, 95, 5, Kind::Text}, dest);
    unpack_field({tw_user_pos::kExpert, 2, 100, 1, Kind::Char}, dest);
    unpack_field({tw_user_pos::kProtocol, 2, 101, 1, Kind::Char}, dest);
    unpack_field({109, 1, 102, 1, Kind::Byte}, dest);
}

void report_write_failure(const char* what, const std::array<char, 128>& path) {
    tw_local_puts("\r\n");
    tw_local_puts(what);
    tw_local_puts(path.data());
    tw_local_puts("\r\n");
    pc::log("%s%s", what, path.data());
}

}  // namespace

int32_t tw_mbf_to_int(const uint8_t* mbf4) {
    const int exponent = mbf4[3];
    if (exponent == 0) return 0;
    const bool negative = (mbf4[2] & 0x80) != 0;
    // 0.1mmm... times 2^(exponent - 128): the 24-bit mantissa with its implied top bit, shifted.
    const uint32_t mantissa = 0x800000u | static_cast<uint32_t>(mbf4[2] & 0x7F) << 16 |
                              static_cast<uint32_t>(mbf4[1]) << 8 | mbf4[0];
    const int shift = exponent - 128 - 24;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    int32_t whole;
    if (shift > 7) {
        whole = kMax;  // 2^31 or more: saturated rather than wrapped
    } else if (shift >= 0) {
        whole = static_cast<int32_t>(mantissa << shift);
    } else if (shift > -24) {
        whole = static_cast<int32_t>(mantissa >> -shift);
    } else {
        whole = 0;
    }
    return negative ? -whole : whole;
}

int16_t tw_parse_pcboard_sys(uint16_t count) {
    count = std::min<uint16_t>(count, kImageSize);
    std::fill(tw_pcbsys_image.begin() + count, tw_pcbsys_image.end(), uint8_t{0});
    const auto first = tw_pcbsys_image.begin() + kBlankCheckFirst;
    const auto last = tw_pcbsys_image.begin() + kBlankCheckLast + 1;
    if (std::all_of(first, last, [](uint8_t c) { return c == ' '; })) return kReadSystemFile;

    tw_PCB = 1;
    tw_text_dropfile = 0;
    PcbsysCommon common;
    std::memcpy(&common, tw_pcbsys_image.data(), sizeof common);
    store_common(common);
    if (tw_pcbsys_image[kLayoutMark] == ':') {
        tw_PCB12 = 0;
        PcbsysStandard r;
        std::memcpy(&r, tw_pcbsys_image.data(), sizeof r);
        store_standard(r);
    } else {
        tw_PCB12 = 1;
        PcbsysPcb12 r;
        std::memcpy(&r, tw_pcbsys_image.data(), sizeof r);
        store_pcb12(r);
    }
    return 0;
}

int16_t tw_read_pcboard_sys(const char* path, uint16_t count) {
    if (path == nullptr) path = "";
    count = std::min<uint16_t>(count, kImageSize);
    const int handle = pc::dos::open(path, pc::dos::kReadWrite | pc::dos::kDenyAll);
    if (handle < 0) return kOpenSystemFile;
    const int got = doorkit::read_up_to(handle, tw_pcbsys_image.data(), count);
    int16_t result = kReadSystemFile;
    if (got >= kPcbsysMinRecord && pc::dos::seek(handle, 0, pc::dos::kSeekSet) == 0) {
        result = tw_parse_pcboard_sys(static_cast<uint16_t>(got));
    }
    if (result != 0) {
        pc::dos::close(handle);
        return result;
    }
    tw_pcbsys_handle = static_cast<int16_t>(handle);
    keep_path(pcbsys_path, path);
    return 0;
}

void tw_unpack_user_record(uint16_t count, uint8_t* dest) {
    count = std::min<uint16_t>(count, static_cast<uint16_t>(tw_user_raw.size()));
    std::fill(tw_user_raw.begin() + count, tw_user_raw.end(), uint8_t{0});
    if (tw_PCB12 == 1) {
        unpack_pcb12(dest);
    } else {
        for (size_t i = 0; i + 2 < kUserFields.size(); ++i) unpack_field(kUserFields[i], dest);
    }
    if (tw_etadpu_posys == 0 && tw_user_record == 1) std::memcpy(dest + tw_user_pos::kName, "SYSOP", 6);
    character(tw_protocol, static_cast<char>(dest[tw_user_pos::kProtocol]));
    if (tw_PCB12 != 1) tw_page_length = dest[tw_user_pos::kPageLength];
}

int16_t tw_read_user_record(const char* path, uint16_t count, uint8_t* dest) {
    if (path == nullptr) path = "";
    count = std::min<uint16_t>(count, static_cast<uint16_t>(tw_user_raw.size()));
    const int handle = pc::dos::open(path, pc::dos::kReadWrite | pc::dos::kDenyNone);
    if (handle < 0) return kOpenUsersFile;
    const int32_t size = tw_PCB12 == 1 ? kUserRecordPcb12 : kUserRecordStd;
    const int32_t start = (static_cast<int32_t>(tw_user_record) - 1) * size;
    if (pc::dos::seek(handle, start, pc::dos::kSeekSet) != start) {
        pc::dos::close(handle);
        return kInvalidUserRecord;
    }
    const int got = doorkit::read_up_to(handle, tw_user_raw.data(), count);
    // Back to the record's start, where the write-back expects the file.
    if (got <= 0 || pc::dos::seek(handle, start, pc::dos::kSeekSet) != start) {
        pc::dos::close(handle);
        return kReadUserRecord;
    }
    tw_unpack_user_record(static_cast<uint16_t>(got), dest);
    tw_users_handle = static_cast<int16_t>(handle);
    keep_path(users_path, path);
    return 0;
}

int16_t tw_update_user(const uint8_t* field) {
    if (tw_PCB12 == 1) {
        tw_user_changed = 0;
        return 1;
    }
    const auto at = reinterpret_cast<uintptr_t>(field);
    const auto base = reinterpret_cast<uintptr_t>(tw_user.data());
    if (field == nullptr || at < base || at >= base + tw_user.size()) return 1;
    const int pos = static_cast<int>(at - base);
    if (pos >= kRemainderPos && pos <= kRemainderLast) {
        std::memcpy(tw_user_raw.data() + pos - kRemainderShift, tw_user.data() + pos, kRemainderBytes);
    } else if (const UserField* f = field_at(pos); f != nullptr) {
        uint8_t* raw = tw_user_raw.data() + f->raw;
        const uint8_t* src = tw_user.data() + f->pos;
        const auto width = static_cast<size_t>(f->raw_width);
        if (f->kind == Kind::Text) {
            size_t i = 0;
            for (; i < width && src[i] != 0; ++i) raw[i] = src[i];
            std::fill(raw + i, raw + width, uint8_t{' '});
        } else {
            std::memcpy(raw, src, width);
        }
    } else {
        return 1;
    }
    tw_user_changed = 1;
    return 0;
}

bool tw_write_pcboard_sys() {
    if (tw_pcbsys_handle < 0) return true;
    const int handle = tw_pcbsys_handle;
    tw_pcbsys_handle = -1;
    const auto size = static_cast<uint16_t>(tw_pcbsys_image.size());
    bool ok = pc::dos::seek(handle, 0, pc::dos::kSeekSet) == 0 &&
              pc::dos::write(handle, tw_pcbsys_image.data(), size) == size;
    ok = pc::dos::close(handle) == 0 && ok;
    if (!ok) report_write_failure("Error writing system file -> ", pcbsys_path);
    return ok;
}

bool tw_write_user_record(bool write_record) {
    if (tw_users_handle < 0) return true;
    const int handle = tw_users_handle;
    tw_users_handle = -1;
    bool ok = true;
    if (write_record) {
        const int32_t start = (static_cast<int32_t>(tw_user_record) - 1) * kUserRecordStd;
        const auto size = static_cast<uint16_t>(tw_user_raw.size());
        ok = pc::dos::seek(handle, start, pc::dos::kSeekSet) == start &&
             pc::dos::write(handle, tw_user_raw.data(), size) == size;
    }
    ok = pc::dos::close(handle) == 0 && ok;
    if (!ok) report_write_failure("Error writing users file  -> ", users_path);
    return ok;
}
