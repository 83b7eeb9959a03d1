// The PCBOARD.SYS reader and the users-file record on the simulated PC: a table of small records
// built here (both layouts, the sizes and fills real BBSes write, the opening errors), the
// Microsoft Binary Format singles, the write-back at closing compared byte for byte with the
// record it came from, and a users file of three records of which only the second is read,
// changed and written back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "tests/session/fields.h"

namespace {

// A record built field by field at its offsets; every byte not set is a space.
struct Record {
    // The bytes as they will stand in the file. The setters return the record itself, so calls can
    // be chained and a later one overwrites an earlier one.
    std::string b;
    explicit Record(size_t size = 160) : b(size, ' ') {}
    // Replaces as many bytes as it writes, so the length stays the same while the text fits. A
    // literal ends at its first NUL when it becomes a string_view; zero bytes therefore go in
    // through word, byte, fill or a std::string such as mbf returns.
    Record& at(size_t off, std::string_view s) {
        b.replace(off, s.size(), s);
        return *this;
    }
    // Low byte first. A negative value is stored in two's complement: -35 becomes DD FF. Both
    // bytes must lie inside the record, as the indexing is not checked.
    Record& word(size_t off, int v) {
        b[off] = static_cast<char>(v & 0xFF);
        b[off + 1] = static_cast<char>((v >> 8) & 0xFF);
        return *this;
    }
    Record& byte(size_t off, int v) {
        b[off] = static_cast<char>(v);
        return *this;
    }
    // Cuts the record or extends it with the given byte. Offsets set afterwards have to fit the
    // new length.
    Record& size(size_t n, char fill = ' ') {
        b.resize(n, fill);
        return *this;
    }
    // Overwrites n bytes from off. If fewer than n remain, replace makes the record longer, so off
    // + n should not pass the end when the length matters.
    Record& fill(size_t off, size_t n, char c) {
        b.replace(off, n, std::string(n, c));
        return *this;
    }
};

// A value as a Microsoft Binary Format single: 0.1mmm... (24 bits) times 2^(exponent - 128).
std::string mbf(double v) {
    // Zero is marked by the exponent byte. The steps below would store 128 there for 0, since
    // frexp gives it an exponent of 0.
    if (v == 0) return std::string(4, '\0');
    int e = 0;
    // frexp gives m from 0.5 up to but not including 1. For 3600 that is 0.87890625 with e = 12;
    // scaled by 2^24 it is E10000h, which makes the bytes 00 00 61 8C.
    const double m = std::frexp(std::fabs(v), &e);
    const auto mantissa = static_cast<uint32_t>(std::ldexp(m, 24));
    std::string s(4, '\0');
    s[0] = static_cast<char>(mantissa & 0xFF);
    s[1] = static_cast<char>((mantissa >> 8) & 0xFF);
    // As m is at least 0.5, the top mantissa bit is always 1 and need not be stored; the sign
    // takes its place.
    s[2] = static_cast<char>(((mantissa >> 16) & 0x7F) | (v < 0 ? 0x80 : 0));
    s[3] = static_cast<char>(e + 128);
    return s;
}

// 129 + 31 = 160, so this fills the record exactly to its end. A letter instead of spaces or NULs
// makes a write-back that touches these bytes show up.
const std::string kKept(31, 'x');  // bytes 129..159, kept in the image and written back

// A remote session in the standard layout, with values chosen so that a mixed-up field is noticed.
// Neighbouring flags alternate between "-1" for on and " 0" for off, and the numbers mostly differ
// from one another. Tests start from this and change a few bytes.
Record standard() {
    Record r;
    r.at(0, "-1").at(2, " 0").at(4, "-1").at(6, " 0").at(8, "Y");
    r.at(9, "-1").at(11, "Y").at(12, "U").at(13, "38400").at(18, "9600 ").word(23, 27);
    // The -35 at offset 54 is expected back as prev_used 35, with its sign turned.
    r.at(25, "MARY ANN").at(40, "SECRET").word(52, 600).word(54, -35).at(56, "10:00");
    r.word(61, 60).word(63, 1024).byte(65, 200).at(66, "\x01\x02\x03\x04\x05");
    r.at(71, "\x10\x20\x30\x40\x50").word(76, 4).word(78, 5).at(80, "SPA ");
    // Four words in a 25-byte field; the reader is expected to keep the first three, "JOHN Q
    // PUBLIC".
    r.at(84, "JOHN Q PUBLIC SMITH").word(109, 42).byte(111, 12).at(112, "02:00");
    r.at(117, "-1").at(119, " 0").at(121, "\x09\x08\x07\x06").at(125, "1").byte(128, 1);
    r.at(129, kKept);
    return r;
}

// The same kinds of fields at the offsets of the PCBoard 12 layout. The flags are the reverse of
// those in standard(), so reading one layout as the other gives wrong values.
Record pcb12() {
    Record r;
    r.at(0, " 0").at(2, "-1").at(4, " 0").at(6, "-1").at(8, "N");
    r.at(10, "2400").at(14, "JANE  DOE").at(41, "JANE").at(56, "Y ").at(58, "PW12").word(70, 5);
    // Times are seconds in this layout: 36000 / 60 = 600 minutes and 3600 / 60 = 60 minutes, the
    // same results the standard record holds as plain words. The name has two blanks between its
    // words, of which one should remain.
    r.at(72, mbf(36000.0)).at(76, mbf(3600.0)).at(84, "09:55").word(89, 7).word(109, 11);
    r.word(119, 6).at(121, "ENG ").at(125, "-1").at(127, "C").at(128, "!").at(129, kKept);
    return r;
}

// Turns binary data into text without NULs, which run_case needs because a NUL ends a value on its
// way back. It also keeps failure messages readable.
std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // unsigned char matters here: a plain char of 80h or more could be negative, and the shifted
    // value would index before the digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Keeps the full length including NULs, so the result should go through hex before it is reported
// as a field.
template <size_t N>
std::string raw(const std::array<uint8_t, N>& a) {
    return std::string(reinterpret_cast<const char*>(a.data()), N);
}

// Reads through the host's file system, not through the simulated DOS. A file that cannot be
// opened gives an empty string.
std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the PCBOARD.SYS reader leaves: the session fields and those only this reader writes.
Fields pcbsys_fields(int16_t result) {
    // The caller passes the reader's result as the argument, so the reader has already run when
    // the globals are collected here.
    Fields f = session_fields();
    auto n = [](int v) { return std::to_string(v); };
    f["result"] = n(result);
    f["pcb"] = n(tw_PCB);
    f["pcb12"] = n(tw_PCB12);
    // Reports whether a handle is held, not its number, which could differ from run to run.
    f["open"] = n(tw_pcbsys_handle >= 0);
    f["time_on"] = n(tw_time_on);
    f["time_limit"] = n(tw_time_limit);
    f["time_added"] = n(tw_time_added);
    f["event_active"] = n(tw_event_active);
    f["event_slide"] = n(tw_event_slide);
    f["sysop_next"] = tw_sysop_next.data();
    f["netchat"] = tw_netchat.data();
    f["language"] = tw_language.data();
    // These arrays contain zero bytes, so they travel as hex; as raw text they would break the
    // name and value pairs.
    f["conf_joined"] = hex(raw(tw_conf_joined));
    f["conf_scanned"] = hex(raw(tw_conf_scanned));
    f["mem_msg"] = hex(raw(tw_mem_msg));
    return f;
}

// A machine whose drive C: holds just this one file; tests needing more add to files afterwards.
SimCase with_file(const std::string& name, const std::string& bytes) {
    SimCase pc;
    pc.files[name] = bytes;
    return pc;
}

// before runs in the child once the files are in place and ahead of the read, so it can remove,
// replace or lock the file the reader is about to open.
Fields read_pcbsys(const SimCase& pc, const std::function<void()>& before = {}) {
    return run_case(pc, [&] {
        if (before) before();
        return pcbsys_fields(tw_read_pcboard_sys("C:\\PCBOARD.SYS", 160));
    });
}

// One file image and the fields it must lead to; fields that are not named are not compared.
struct Row {
    const char* what;
    std::string file;
    Fields want;
};

// Each row is read in a child of its own. A child that died or a missing name ends the whole
// table, while wrong values are collected.
void check_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Fields got = read_pcbsys(with_file("PCBOARD.SYS", row.file));
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : row.want) {
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
}

// The first row checks the whole record, and the others change a few bytes of it and look at what
// depends on them. The five conference bytes come back as six with a zero at the end. Byte 128
// lies just past a 128-byte file and must read as 0, not as leftover memory. The node is one
// unsigned byte, so 255 stays "255".
TEST(PcboardSys, StandardLayout) {
    check_rows({
        {"every field of a remote session on COM1", standard().b,
         {{"result", "0"}, {"pcb", "1"}, {"pcb12", "0"}, {"open", "1"}, {"text_dropfile", "0"},
          {"display", "1"}, {"printer", "0"}, {"pagebell", "1"}, {"callalarm", "0"},
          {"sysop_next", "Y"}, {"error_connection", "1"}, {"graphics", "1"}, {"non_ibm", "0"},
          {"netchat", "U"}, {"bps_open", "38400"}, {"baud", "9600"}, {"user_record", "27"},
          {"firstname", "MARY"}, {"password", "SECRET"}, {"time_on", "600"}, {"prev_used", "35"},
          {"time_logged", "10:00"}, {"time_limit", "60"}, {"dload_limit", "1024"},
          {"current_conf", "200"}, {"conf_joined", "010203040500"},
          {"conf_scanned", "102030405000"}, {"time_added", "4"}, {"time_credit", "5"},
          {"language", "SPA"}, {"fullname", "JOHN Q PUBLIC"}, {"min_left", "42"}, {"node", "12"},
          {"event_time", "02:00"}, {"event_active", "1"}, {"event_slide", "0"},
          {"mem_msg", "09080706"}, {"aport", "1"}, {"port", "1"}, {"ansi_ng", "1"},
          {"ansi_enabled", "1"}}},
        {"a local session", standard().at(18, "Local").at(125, "0").b,
         {{"result", "0"}, {"baud", "Local"}, {"port", "0"}, {"aport", "0"}}},
        {"graphics 7: no IBM characters, no colour", standard().at(11, "7").byte(128, 0).b,
         {{"non_ibm", "1"}, {"graphics", "0"}, {"ansi_enabled", "0"}, {"ansi_ng", "0"}}},
        {"graphics N and an ANSI byte of 0 leave ANSI off", standard().at(11, "N").byte(128, 0).b,
         {{"graphics", "0"}, {"ansi_enabled", "0"}, {"ansi_ng", "0"}}},
        {"128 bytes: byte 128 reads 0", standard().at(11, "N").size(128).b,
         {{"result", "0"}, {"open", "1"}, {"ansi_ng", "0"}, {"ansi_enabled", "0"},
          {"min_left", "42"}, {"port", "1"}}},
        {"144 bytes with NUL-filled texts",
         standard().fill(13, 5, '\0').at(13, "2400").fill(18, 5, '\0').at(18, "Local")
             .fill(25, 15, '\0').at(25, "MARY").fill(84, 25, '\0').at(84, "JOHN SMITH")
             .fill(40, 12, '\0').at(40, "PW").size(144).fill(129, 15, '\0').b,
         {{"result", "0"}, {"bps_open", "2400"}, {"baud", "Local"}, {"firstname", "MARY"},
          {"fullname", "JOHN SMITH"}, {"password", "PW"}, {"ansi_ng", "1"}}},
        {"a 25-character name with no space", standard().at(84, "ABCDEFGHIJKLMNOPQRSTUVWXY").b,
         {{"fullname", "ABCDEFGHIJKLMNOPQRSTUVWXY"}}},
        {"blanks between the words count once", standard().fill(84, 25, ' ').at(84, "  JOHN   SMITH").b,
         {{"fullname", "JOHN SMITH"}}},
        {"a 15-character first name", standard().at(25, "MARYELLENJOSEPH").b,
         {{"firstname", "MARYELLENJOSEPH"}}},
        {"node 0", standard().byte(111, 0).b, {{"node", "0"}}},
        {"node 255", standard().byte(111, 255).b, {{"node", "255"}}},
        {"an active event that may slide", standard().at(119, "-1").b,
         {{"event_active", "1"}, {"event_slide", "1"}}},
        {"no event", standard().at(117, " 0").b, {{"event_active", "0"}, {"event_slide", "0"}}},
    });
}

// The record has no source for the minutes left or the node, so min_left is 0 and node two blanks.
// -90 seconds divided by 60 is cut to -1 minute, and 4.0e9 seconds, over 66 million minutes, has
// to stop at 32767. A speed starting with L means local, while other text such as "Teln" stays
// remote.
TEST(PcboardSys, Pcb12Layout) {
    check_rows({
        {"every field, the times in MBF seconds", pcb12().b,
         {{"result", "0"}, {"pcb", "1"}, {"pcb12", "1"}, {"open", "1"}, {"display", "0"},
          {"printer", "1"}, {"pagebell", "0"}, {"callalarm", "1"}, {"sysop_next", "N"},
          {"baud", "2400"}, {"port", "1"}, {"fullname", "JANE DOE"}, {"firstname", "JANE"},
          {"graphics", "1"}, {"ansi_enabled", "1"}, {"ansi_ng", "0"}, {"password", "PW12"},
          {"user_record", "5"}, {"time_on", "600"}, {"time_limit", "60"},
          {"time_logged", "09:55"}, {"current_conf", "7"}, {"time_added", "11"},
          {"time_credit", "6"}, {"language", "ENG"}, {"error_connection", "1"},
          {"netchat", "C"}, {"node", "  "}, {"min_left", "0"}}},
        {"a speed beginning with L is a local session", pcb12().at(10, "LOCA").b,
         {{"baud", "Local"}, {"port", "0"}}},
        {"Telnet where the speed stands is remote", pcb12().at(10, "Teln").b,
         {{"baud", "Teln"}, {"port", "1"}}},
        {"graphics 7", pcb12().at(56, "7 ").b, {{"non_ibm", "1"}, {"graphics", "0"}}},
        {"times beyond the minute fields saturate, negative ones keep the sign",
         pcb12().at(72, mbf(-90.0)).at(76, mbf(4.0e9)).b,
         {{"time_on", "-1"}, {"time_limit", "32767"}}},
        {"a zero exponent is zero", pcb12().at(76, std::string("\x12\x34\x56\x00", 4)).b,
         {{"time_limit", "0"}}},
    });
}

// Each refusal gives 2 and leaves no handle open; where tw_PCB is checked it stays 0 as well. 127
// bytes is one short of the smallest size accepted above.
TEST(PcboardSys, RecordsThatCannotBeRead) {
    Record blank = standard();
    // Blanks offsets 9 to 28, the start of the range that a closing with option 5 blanks in
    // WriteBackAtClosing.
    blank.fill(9, 20, ' ');
    check_rows({
        {"blank caller fields (a caller who logged off)", blank.b,
         {{"result", "2"}, {"open", "0"}, {"pcb", "0"}}},
        {"127 bytes", standard().size(127).b, {{"result", "2"}, {"open", "0"}, {"pcb", "0"}}},
        {"an empty file", "", {{"result", "2"}, {"open", "0"}}},
    });
}

// A file the door could not write back is refused at opening, whatever makes it so.
TEST(PcboardSys, FilesThatCannotBeOpened) {
    // The file itself is a good record, so each failure comes from what before does to it.
    const SimCase pc = with_file("PCBOARD.SYS", standard().b);
    struct Case {
        const char* what;
        std::function<void()> before;
    };
    // The lambdas use host names relative to the working directory, which is drive C:. The last
    // one goes through the simulated DOS instead and leaves its handle open on purpose, so the
    // file is still in use when the reader asks for it.
    const Case cases[] = {
        {"no such file", [] { ::unlink("PCBOARD.SYS"); }},
        {"a read-only file", [] { ::chmod("PCBOARD.SYS", 0444); }},
        {"a directory", [] {
             ::unlink("PCBOARD.SYS");
             ::mkdir("PCBOARD.SYS", 0755);
         }},
        {"the BBS still has it open", [] { (void)pc::dos::open("C:\\PCBOARD.SYS", pc::dos::kRead); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The four causes share the result 1, unlike the 2 of a file that opens but holds no
        // usable record.
        const Fields got = read_pcbsys(pc, c.before);
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        EXPECT_EQ(got.at("result"), "1");
        EXPECT_EQ(got.at("pcb"), "0");
    }
}

// Between opening and closing nobody else may open the file, not even to read it.
TEST(PcboardSys, KeptOpenWithExclusiveAccess) {
    const Fields got = run_case(with_file("PCBOARD.SYS", standard().b), [] {
        const int16_t result = tw_read_pcboard_sys("C:\\PCBOARD.SYS", 160);
        // Asks for no more than reading and denies others nothing, so a refusal can only come from
        // the way the reader holds the file. The call returns the error as a negative number.
        const int other = pc::dos::open("C:\\PCBOARD.SYS", pc::dos::kRead | pc::dos::kDenyNone);
        return Fields{{"result", std::to_string(result)}, {"other", std::to_string(other)}};
    });
    EXPECT_EQ(got.at("result"), "0");
    EXPECT_EQ(got.at("other"), std::to_string(-pc::dos::kSharingViolation));
}

// Checks the conversion directly, without a child, as it depends on its four bytes alone. For 00
// 00 00 81 the exponent is 129 - 128 = 1 and the mantissa 0.5, which gives 1.
TEST(PcboardSys, MbfSingles) {
    struct Case {
        const char* what;
        std::string bytes;
        int32_t value;
    };
    const int32_t max = std::numeric_limits<int32_t>::max();
    // The lengths are given because the byte strings contain NULs. 2^31 - 128 is the largest
    // single below 2^31, as 24 mantissa bits leave steps of 128 there. Beyond that the result
    // sticks at max or -max, so the lowest int32_t value is not produced.
    const Case cases[] = {
        {"3600.0 as BASIC stores it", std::string("\x00\x00\x61\x8C", 4), 3600},
        {"1.0", std::string("\x00\x00\x00\x81", 4), 1},
        {"-1.0", std::string("\x00\x00\x80\x81", 4), -1},
        {"0.5 truncates to 0", std::string("\x00\x00\x00\x80", 4), 0},
        {"a zero exponent is 0 whatever the mantissa", std::string("\xFF\xFF\xFF\x00", 4), 0},
        {"86399.0", mbf(86399.0), 86399},
        {"1.9 truncates toward zero", mbf(1.9), 1},
        {"-1.9 truncates toward zero", mbf(-1.9), -1},
        {"2^31 - 128 still fits", mbf(2147483520.0), 2147483520},
        {"2^31 saturates", mbf(2147483648.0), max},
        {"the largest exponent saturates", std::string("\xFF\xFF\x7F\xFF", 4), max},
        {"and keeps its sign", std::string("\xFF\xFF\xFF\xFF", 4), -max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tw_mbf_to_int(reinterpret_cast<const uint8_t*>(c.bytes.data())), c.value) << c.what;
    }
}

// ---- The write-back at closing ----

struct Closing {
    // One closing and the file it must leave. The record itself decides between local and remote;
    // the remote member just says which of the two to expect.
    const char* what;
    std::string file;
    bool remote = false;
    // Handed to tw_set_logoff_reason before closing. The row with 5 stands for a caller who logged
    // off.
    int16_t option = 0;
    std::vector<std::pair<size_t, int>> words;  // the words that change, with their new value
    // True when offsets 9 to 127 must come back as spaces, 9 + 119 being 128.
    bool blanked = false;
};

// Opens the door on the file (locally, or remotely on COM1 with a caller), lets 12 minutes pass,
// grants 3 minutes of credit and closes; the file afterwards must be the record (padded to 160
// bytes when shorter) with exactly the given words changed.
TEST(PcboardSys, WriteBackAtClosing) {
    // Both the speed text and the port digit change, as in the local session of StandardLayout.
    const Record local = standard().at(18, "Local").at(125, "0");
    // Offset 109 goes from 42 to 42 - 12 = 30 minutes, and the credit at 78 from 5 to 5 + 3 = 8.
    // The granted minutes are not added to the minutes left in the file. In the PCBoard 12 layout
    // just the credit at 119 changes, from 6 to 9.
    const Closing cases[] = {
        {"standard, local: minutes left and credit", local.b, false, 0, {{109, 30}, {78, 8}}},
        {"standard on COM1", standard().b, true, 0, {{109, 30}, {78, 8}}},
        {"a 128-byte record becomes 160 bytes", local.b.substr(0, 128), false, 0, {{109, 30}, {78, 8}}},
        {"a 144-byte record becomes 160 bytes", local.b.substr(0, 144), false, 0, {{109, 30}, {78, 8}}},
        {"a longer record keeps the bytes past 160", local.b + std::string(40, 'T'), false, 0,
         {{109, 30}, {78, 8}}},
        {"PCBoard 12, local: the credit only", pcb12().at(10, "L").b, false, 0, {{119, 9}}},
        {"PCBoard 12 on COM1", pcb12().b, true, 0, {{119, 9}}},
        {"a caller who logged off: blanked, credit unwritten", local.b, false, 5, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimCase pc = with_file("PCBOARD.SYS", c.file);
        pc.script = [](sim::SimHost& host) { host.caller(0); };
        const Fields got = run_case(pc, [&] {
            char path[] = "C:\\PCBOARD.SYS";
            const int16_t result = tw_open_door(path, nullptr, nullptr);
            // Read before tw_close_door, so they describe the open session whatever closing does
            // to them.
            const int16_t local_session = tw_local, port_open = tw_port_open;
            // 12 * 60 * 1000 = 720000 ms, the twelve minutes that must be missing from the minutes
            // left.
            sim::current_host()->advance_ms(12 * 60 * 1000);
            // Credit and logoff reason have to be in place before tw_close_door, since that call
            // does the writing.
            tw_adjust_time_allowed(3);
            tw_set_logoff_reason(c.option);
            tw_close_door();
            // A second opening in the same child shows whether the file left behind is acceptable.
            // It also needs the first handle to be released, as the reader holds the file
            // exclusively.
            const int16_t reopened = tw_read_pcboard_sys(path, 160);
            return Fields{{"result", std::to_string(result)},
                          {"local", std::to_string(local_session)},
                          {"port_open", std::to_string(port_open)},
                          {"reopened", std::to_string(reopened)},
                          {"after", hex(file_bytes("PCBOARD.SYS"))}};
        });
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        EXPECT_EQ(got.at("result"), "0");
        EXPECT_EQ(got.at("local"), c.remote ? "0" : "1");
        EXPECT_EQ(got.at("port_open"), c.remote ? "1" : "0");
        // Starts empty because the image is replaced by the original file on the next line; Record
        // serves here for its setters.
        Record want(0);
        want.b = c.file;
        // The missing bytes are expected as NULs, not spaces: a 128-byte file gains 32 of them.
        // Longer files are left as they are, so bytes past 160 are compared too.
        if (want.b.size() < 160) want.size(160, '\0');
        for (const auto& [off, value] : c.words) want.word(off, value);
        // Flags in the first nine bytes and everything from 128 on stay as they were, so only the
        // caller's part is wiped.
        if (c.blanked) want.fill(9, 119, ' ');
        // Compares the complete file, so a stray write outside the listed words fails the case as
        // well.
        EXPECT_EQ(got.at("after"), hex(want.b));
        // A blanked record is what the next opening refuses.
        EXPECT_EQ(got.at("reopened"), c.blanked ? "2" : "0");
    }
}

// ---- The users file ----

constexpr size_t kStdRecord = 400, kPcb12Record = 256;

// Record n of a standard users file: every field distinct, texts padded with spaces, the
// second comment blank.
std::string user_record(int n) {
    // Puts the record number into the texts as one digit, so n must be from 0 to 9. Reading the
    // wrong record then shows in the name, city and password.
    const char d = static_cast<char>('0' + n);
    Record r(kStdRecord);
    r.at(0, std::string("USER ") + d).at(25, std::string("CITY ") + d).at(49, std::string("PASS") + d);
    r.at(61, "702-555-0001").at(74, "702-555-0002").at(87, "920115").at(93, "10:3" + std::string(1, d));
    // For record 2, offset 100 holds 130 and offset 107 holds 22. They are expected back as byte
    // 109 and the security level of tw_user, whose layout differs from the file's.
    r.at(98, "Y").at(99, "Z").byte(100, 0x80 + n).at(101, "ABCDEF").byte(107, 20 + n);
    r.word(108, 1000 + n).byte(110, 22).word(111, -2).word(113, 300);
    r.at(115, "RAW8RAW8").at(123, "FIRST COMMENT " + std::string(1, d)).word(183, 77);
    r.at(185, "931231").byte(191, 9).byte(192, n).at(193, "\x01\x02\x03\x04\x05");
    // 7 is odd, so i * 7 does not repeat within 256 bytes. A remainder copied from the wrong
    // offset, or taken from another record, therefore differs from the expected one.
    for (size_t i = 198; i < kStdRecord; ++i) r.byte(i, static_cast<int>(i * 7 + n));
    return r.b;
}

// Record n of a PCBoard 12 users file: 256 bytes, the date last on as MM-DD-YY.
std::string pcb12_user_record(int n) {
    // The digit ends the year: record 2 has 01-15-92, which the reader is expected to reorder to
    // 920115.
    const char d = static_cast<char>('0' + n);
    Record r(kPcb12Record);
    r.at(0, std::string("P12 USER ") + d).at(25, "TOWN").at(87, "01-15-9" + std::string(1, d));
    r.at(95, "11:45").at(100, "N").at(101, "X").byte(102, 0x41);
    return r.b;
}

// Like pcbsys_fields, it is called with the reader's result, so the read is over before the record
// is collected.
Fields user_fields(int16_t result) {
    Fields f = session_fields();
    f["result"] = std::to_string(result);
    f["open"] = std::to_string(tw_users_handle >= 0);
    f["user.comment2"] = reinterpret_cast<const char*>(tw_user.data() + tw_user_pos::kComment2);
    f["user.byte109"] = std::to_string(tw_user[109]);
    // In tw_user the remainder starts at 246, in the file at 229: 17 bytes further on. The tests
    // compare these 156 bytes with substr(229, 156) of the file's record, in hex because they are
    // binary.
    f["user.remainder"] = hex(std::string(reinterpret_cast<const char*>(tw_user.data() + 246), 156));
    return f;
}

// Both layouts must end up in the same tw_user layout. Records count from 1, so with 400 bytes
// each record 2 starts at 400. Record 4 would start at 1200, exactly the end of the file, and
// gives 6; record 0 has no position and gives 5. Neither leaves a handle open.
TEST(UsersFile, ReadsTheCallersRecord) {
    const std::string std_file = user_record(1) + user_record(2) + user_record(3);
    const std::string p12_file = pcb12_user_record(1) + pcb12_user_record(2) + pcb12_user_record(3);
    struct Case {
        const char* what;
        const std::string* file;
        // The globals set before the read: which record, which layout, and whether record 1 keeps
        // its own name instead of "SYSOP".
        int16_t record, pcb12, keep_name;
        Fields want;
    };
    const Case cases[] = {
        {"record 2", &std_file, 2, 0, 0,
         {{"result", "0"}, {"open", "1"}, {"user.name", "USER 2"}, {"user.city", "CITY 2"},
          {"user.password", "PASS2"}, {"user.data_phone", "702-555-0001"},
          {"user.home_phone", "702-555-0002"}, {"user.date_last_on", "920115"},
          {"user.time_last_on", "10:32"}, {"user.expert", "Y"}, {"user.protocol", "Z"},
          {"protocol", "Z"}, {"user.byte109", "130"}, {"user.security", "22"},
          {"user.times_on", "1002"}, {"user.page_length", "22"}, {"page_length", "22"},
          {"user.comment1", "FIRST COMMENT 2"}, {"user.comment2", " "},
          {"user.expiration", "931231"}, {"user.last_conf", "2"},
          {"user.remainder", hex(user_record(2).substr(229, 156))}}},
        {"record 1 is the sysop", &std_file, 1, 0, 0, {{"result", "0"}, {"user.name", "SYSOP"}}},
        {"unless the door keeps the name", &std_file, 1, 0, 1, {{"user.name", "USER 1"}}},
        {"PCBoard 12, record 2 of 256 bytes", &p12_file, 2, 1, 0,
         {{"result", "0"}, {"user.name", "P12 USER 2"}, {"user.city", "TOWN"},
          {"user.date_last_on", "920115"}, {"user.time_last_on", "11:45"}, {"user.expert", "N"},
          {"user.protocol", "X"}, {"protocol", "X"}, {"user.byte109", "65"}, {"user.security", "0"}}},
        {"record 0 cannot be positioned", &std_file, 0, 0, 0, {{"result", "5"}, {"open", "0"}}},
        {"record 4 does not exist", &std_file, 4, 0, 0, {{"result", "6"}, {"open", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fields got = run_case(with_file("USERS", *c.file), [&] {
            // The reader takes the record number and the layout from globals, not arguments, so
            // they are set first.
            tw_user_record = c.record;
            tw_PCB12 = c.pcb12;
            tw_etadpu_posys = c.keep_name;
            return user_fields(tw_read_user_record("C:\\USERS", 400, tw_user.data()));
        });
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : c.want) {
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
    // An empty SimCase has no USERS file at all, which gives 4, separate from the codes for a bad
    // record number.
    const Fields missing = run_case({}, [] {
        tw_user_record = 2;
        return user_fields(tw_read_user_record("C:\\USERS", 400, tw_user.data()));
    });
    EXPECT_EQ(missing.at("result"), "4");
}

// DOS may hand back less than was asked before a file's end (a pipe, a network drive): every
// reader asks again until the file ends, so a machine whose every read of a file comes back
// short reads the same fields as one whose reads are whole.
TEST(DropFileReads, ShortDosReadsGiveTheWholeFile) {
    const std::string users = user_record(1) + user_record(2);
    // Thirty-one lines. The nineteenth, 60, and the last, 500, lie far enough in to be lost if
    // reading stopped after one short read.
    const std::string door_sys = lines_of({"COM1:", "38400", "8", "1", "19200", "Y", "N", "Y", "N",
                                           "JOHN Q SMITH", "RENO, NV", "702-555-1212", "702-555-1313",
                                           "SECRET", "110", "42", "01-15-92", "3600", "60", "GR", "23",
                                           "N", "1,2,3", "4", "12-31-99", "17", "ZMODEM", "5", "9",
                                           "120", "500"});
    // The same expectations run for whole and for short reads; the first pass proves that the
    // files themselves are good.
    for (bool short_reads : {false, true}) {
        SCOPED_TRACE(short_reads ? "every read short" : "whole reads");
        SimCase pc;
        pc.files = {{"PCBOARD.SYS", standard().b}, {"USERS", users}, {"DOOR.SYS", door_sys}};
        // Per mille, so 1000 means every read and leaves nothing to chance.
        if (short_reads) pc.opts.pc_faults.short_read_per_mille = 1000;
        const Fields pcbsys = run_case(pc, [] {
            Fields f = pcbsys_fields(tw_read_pcboard_sys("C:\\PCBOARD.SYS", 160));
            // Has to follow the PCBOARD.SYS read, which sets tw_user_record to the 27 in
            // standard(); the users file has two records.
            tw_user_record = 2;
            for (const auto& [k, v] : user_fields(tw_read_user_record("C:\\USERS", 400, tw_user.data())))
                f["users " + k] = v;
            return f;
        });
        ASSERT_EQ(pcbsys.count("child"), 0u) << pcbsys.at("child");
        EXPECT_EQ(pcbsys.at("result"), "0");
        EXPECT_EQ(pcbsys.at("fullname"), "JOHN Q PUBLIC");
        EXPECT_EQ(pcbsys.at("node"), "12") << "byte 111, past any short first read";
        EXPECT_EQ(pcbsys.at("users result"), "0");
        EXPECT_EQ(pcbsys.at("users user.remainder"), hex(user_record(2).substr(229, 156)));
        // A child of its own, so that values left by PCBOARD.SYS cannot pass for values read from
        // DOOR.SYS.
        const Fields door = run_case(pc, [] {
            const int16_t result = tw_read_text_dropfile("C:\\DOOR.SYS");
            Fields f = session_fields();
            f["result"] = std::to_string(result);
            return f;
        });
        ASSERT_EQ(door.count("child"), 0u) << door.at("child");
        EXPECT_EQ(door.at("result"), "0");
        EXPECT_EQ(door.at("min_left"), "60") << "line 19, past any short first read";
        EXPECT_EQ(door.at("dload_limit"), "500") << "the last line";
    }
}

// Record 2 read through the opening, three fields changed, and the closing writes that record
// alone: records 1 and 3 and every byte of record 2 outside the changed fields stay as they were.
TEST(UsersFile, ChangedRecordWrittenBackAlone) {
    const std::string file = user_record(1) + user_record(2) + user_record(3);
    // The word at 23 is the user record number. With 2 there, the opening itself picks the second
    // record.
    const Record local = standard().at(18, "Local").at(125, "0").word(23, 2);
    SimCase pc = with_file("USERS", file);
    pc.files["PCBOARD.SYS"] = local.b;
    const Fields got = run_case(pc, [] {
        char dropfile[] = "C:\\PCBOARD.SYS";
        char users[] = "C:\\USERS";
        // Set ahead of the opening, which is also given the path of the users file as its second
        // argument.
        tw_USERSFILE = 1;
        const int16_t result = tw_open_door(dropfile, users, nullptr);
        // Writes "RENO" and a NUL and leaves the rest of the field alone. The file is expected to
        // hold the text padded with spaces to the field's 24 bytes.
        std::strcpy(reinterpret_cast<char*>(tw_user.data() + tw_user_pos::kCity), "RENO");
        tw_user[tw_user_pos::kSecurity] = 99;
        std::memcpy(tw_user.data() + 300, "QRST", 4);
        // A changed field is announced by a pointer to its start. In the remainder a pointer into
        // the middle, such as 300, is accepted too. One byte into the city, or one past the end of
        // tw_user, is refused with 1, so the five results read "00011".
        const int16_t city = tw_update_user(tw_user.data() + tw_user_pos::kCity);
        const int16_t security = tw_update_user(tw_user.data() + tw_user_pos::kSecurity);
        const int16_t remainder = tw_update_user(tw_user.data() + 300);
        const int16_t inside_a_field = tw_update_user(tw_user.data() + tw_user_pos::kCity + 1);
        const int16_t outside = tw_update_user(tw_user.data() + tw_user.size());
        tw_close_door();
        return Fields{{"result", std::to_string(result)},
                      {"updates", std::to_string(city) + std::to_string(security) +
                                      std::to_string(remainder) + std::to_string(inside_a_field) +
                                      std::to_string(outside)},
                      {"closed", std::to_string(tw_users_handle)},
                      {"after", hex(file_bytes("USERS"))}};
    });
    ASSERT_EQ(got.count("child"), 0u) << got.at("child");
    EXPECT_EQ(got.at("result"), "0");
    EXPECT_EQ(got.at("updates"), "00011");
    EXPECT_EQ(got.at("closed"), "-1");
    // Record 2 starts at 400, so the city is at 425 and the security level at 507. Byte 300 of
    // tw_user is 300 - 17 = 283 in the file's record, thus 683. The rest of the image is
    // untouched, which covers records 1 and 3.
    std::string want = file;
    want.replace(kStdRecord + 25, 24, "RENO" + std::string(20, ' '));
    want[kStdRecord + 107] = 99;
    want.replace(kStdRecord + 300 - 17, 4, "QRST");
    EXPECT_EQ(got.at("after"), hex(want));
}

// A PCBoard 12 record can be read but not updated: the call is refused with 1 although the pointer
// is the start of a valid field.
TEST(UsersFile, Pcb12RecordIsNeverUpdated) {
    const Fields got = run_case(with_file("USERS", pcb12_user_record(1) + pcb12_user_record(2)), [] {
        tw_PCB12 = 1;
        tw_user_record = 2;
        const int16_t read = tw_read_user_record("C:\\USERS", 400, tw_user.data());
        // Set to 1 beforehand so that the 0 expected afterwards shows that tw_update_user clears
        // the flag, and is not just its starting value.
        tw_user_changed = 1;
        const int16_t update = tw_update_user(tw_user.data() + tw_user_pos::kCity);
        return Fields{{"read", std::to_string(read)}, {"update", std::to_string(update)},
                      {"changed", std::to_string(tw_user_changed)}};
    });
    EXPECT_EQ(got.at("read"), "0");
    EXPECT_EQ(got.at("update"), "1");
    EXPECT_EQ(got.at("changed"), "0");
}

}  // namespace
