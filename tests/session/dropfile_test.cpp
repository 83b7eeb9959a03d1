// The text drop-file reader's line rules, one table of small files per kind: each row a file
// and the fields the reader must give. Each file is parsed in a fresh child process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "tests/session/fields.h"

namespace {
// Feeds small drop files to tw_parse_text_dropfile and compares the globals it leaves with
// expected texts. Fixture functions return a valid file as lines, with() swaps single lines,
// join() adds the line ends, and check() hands each resulting file to parse(). There the Kind
// becomes layout flags and the bytes go into tw_text_buffer, both before the reader is called, and
// session_fields() then turns the globals into named texts. Expected maps are layered with
// merged(), so a row can start from a full file's fields and state just what differs.
enum class Kind { DoorSys, Callinfo, Dorinfo, Generic, Door32 };

using Lines = std::vector<std::string>;

// The last line gets its end too, so the result is fully terminated; a row that needs an
// unterminated tail adds it afterwards or cuts the end off. An empty line gives a bare line end,
// and an empty list gives an empty string.
std::string join(const Lines& lines, const std::string& end = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}

Lines door31() {
    return {"COM1:", "38400", "8", "1", "19200", "Y", "N", "Y", "N", "JOHN Q SMITH", "RENO, NV",
            "702-555-1212", "702-555-1313", "SECRET", "110", "42", "01-15-92", "3600", "60",
            "GR", "23", "N", "1,2,3", "4", "12-31-99", "17", "ZMODEM", "5", "9", "120", "500"};
}

Lines door52() {
    Lines l = door31();
    const Lines more = {"04/01/70", "C:\\BBS", "C:\\BBS\\GEN", "SAM SYSOP", "SAMMY", "02:00", "Y",
                        "Y", "N", "07", "15", "01/02/92", "10:15", "09:30", "3", "10", "1000",
                        "2000", "A COMMENT", "4", "7"};
    l.insert(l.end(), more.begin(), more.end());
    return l;
}

// Counts lines from 1 and needs a number from 1 to l.size(), since the index is not checked and 0
// would wrap around. The list is taken by value, so a shared base stays unchanged and calls can be
// nested to replace several lines.
Lines with(Lines l, size_t number, const std::string& text) {
    l[number - 1] = text;
    return l;
}

Fields parse(Kind kind, const std::string& file) {
    // Flags, buffer and results all live in the globals of the process that runs this body, so
    // they have to be set and read back inside it; the caller gets nothing but the returned texts.
    return run_case({}, [&] {
        // DoorSys has no flag of its own: all four comparisons come out false for it, and the
        // reader then takes the file by the DOOR.SYS rules.
        tw_WILDCAT = kind == Kind::Callinfo;
        tw_RBBS = kind == Kind::Dorinfo;
        tw_GENERIC = kind == Kind::Generic;
        tw_DOOR32 = kind == Kind::Door32;
        // Starts at 1 so that a reader clearing it can be seen: the DoorSys rows want 1
        // afterwards, while the other kinds want 0.
        tw_USERSFILE = 1;
        // Limits what reaches the buffer and keeps the length within the uint16_t the reader
        // takes. A row with a 4200-character line is therefore parsed from its first 4095 bytes.
        const size_t n = std::min<size_t>(file.size(), 4095);
        // Copied by length, not as a C string, because some rows hold NUL bytes in the middle of
        // the file.
        std::memcpy(tw_text_buffer.data(), file.data(), n);
        tw_parse_text_dropfile(static_cast<uint16_t>(n));
        return session_fields();
    });
}

// The title is kept as a bare pointer, so it must outlive the table, as string literals do. Fields
// left out of want are not compared, while a field listed with an empty text must be reported and
// be empty.
struct Row {
    const char* what;
    std::string file;
    Fields want;
};

// An ASSERT returns from this function, so a crashed child or a field that was not reported ends
// the whole table; a wrong value is an EXPECT and lets the remaining fields and rows run. The
// trace adds the row's title to a failure.
void check(Kind kind, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Fields got = parse(kind, row.file);
        // The message is built only when the assertion fails, so at("child") is not reached, and
        // cannot throw, for a child that ended normally.
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : row.want) {
            // Guards the at() below, which would throw for a misspelt or unreported name.
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
}

const Fields kDoor31Fields = {
    {"port", "1"}, {"aport", "1"}, {"baud", "38400"}, {"parity", "56"}, {"node", "1"},
    {"bps_open", "19200"}, {"display", "1"}, {"printer", "0"}, {"pagebell", "1"},
    {"callalarm", "0"}, {"fullname", "JOHN Q SMITH"}, {"firstname", "JOHN"},
    {"user.name", "JOHN Q SMITH"}, {"user.city", "RENO, NV"}, {"user.home_phone", "702-555-1212"},
    {"user.data_phone", "702-555-1313"}, {"password", "SECRET"}, {"user.password", "SECRET"},
    {"security_level", "110"}, {"user.security", "110"}, {"user.times_on", "42"},
    {"user.date_last_on", "920115"}, {"sec_remaining", "3600"}, {"min_remaining", "60"},
    {"min_left", "60"}, {"graphics", "1"}, {"non_ibm", "0"}, {"ansi_enabled", "1"},
    {"page_length", "21"}, {"user.page_length", "23"}, {"expert", "0"}, {"user.expert", "N"},
    {"conf_text", "1,2,3"}, {"current_conf", "4"}, {"user.last_conf", "4"},
    {"user.expiration", "991231"}, {"user_record", "17"}, {"user.protocol", "Z"},
    {"protocol", "ZMODEM"}, {"upload_total", "5"}, {"dload_total", "9"}, {"daily_bytes", "120"},
    {"dload_limit", "500"}, {"gap", "1"}, {"usersfile", "1"}, {"prev_used", "0"},
};

const Fields kDoor52Tail = {
    {"caller_bday", "04/01/70"}, {"main_dir", "C:\\BBS"}, {"gen_dir", "C:\\BBS\\GEN"},
    {"sysop_name", "SAM SYSOP"}, {"sysop_alias", "SAMMY"}, {"event_time", "02:00"},
    {"error_connection", "1"}, {"ansi_ng", "1"}, {"record_lock", "0"}, {"default_color", "07"},
    {"time_credit", "15"}, {"last_file_scan", "01/02/92"}, {"time_logged", "10:15"},
    {"last_called", "09:30"}, {"user.time_last_on", "09:30"}, {"daily_files", "3"},
    {"max_files", "10"}, {"download_Kbytes", "1000"}, {"upload_Kbytes", "2000"},
    {"user.comment1", "A COMMENT"}, {"total_doors", "4"}, {"msgs_left", "7"}, {"drop_lines", "52"},
};

const Fields kDoor52Unread = {
    {"caller_bday", ""}, {"sysop_name", ""}, {"event_time", ""}, {"time_credit", "0"},
    {"ansi_ng", "0"}, {"error_connection", "0"}, {"drop_lines", "31"},
};

// On a shared name the second map wins, so the base comes first and the differences second. The
// first map is a copy, and the constants above stay as they are.
Fields merged(Fields a, const Fields& b) {
    for (const auto& [k, v] : b) a[k] = v;
    return a;
}

TEST(DoorSys, FullFilesInBothLineEnds) {
    check(Kind::DoorSys, {
        {"31 lines with CR LF", join(door31()), merged(kDoor31Fields, {{"drop_lines", "31"}})},
        {"31 lines with CR LF, then text without an end: reading stops at 31",
         join(door31()) + "04/01/70", kDoor52Unread},
        {"31 lines with LF only stop at 31 too", join(door31(), "\n") + "04/01/70",
         merged(kDoor31Fields, kDoor52Unread)},
        {"a Ctrl-Z after the last line is dropped", join(door31()) + "\x1A",
         merged(kDoor31Fields, {{"drop_lines", "31"}})},
        {"52 lines with CR LF", join(door52()), merged(kDoor31Fields, kDoor52Tail)},
        {"52 lines with LF only", join(door52(), "\n"), merged(kDoor31Fields, kDoor52Tail)},
        {"31 lines followed by 21 empty lines is a 52-line file",
         join(door31()) + join(Lines(21, "")),
         merged(kDoor31Fields, {{"drop_lines", "52"}, {"sysop_name", ""}, {"time_credit", "0"}})},
        {"a lone CR stays part of its line", join(with(door31(), 10, "JOHN\rSMITH")),
         {{"fullname", "JOHN\rSMITH"}, {"firstname", "JOHN\rSMITH"}, {"user.city", "RENO, NV"}}},
    });
}

// Dates are taken by position from the last eight characters, padded with blanks in front:
// "1-2-3-4-5" becomes "-2-3-4-5", whose year "-5", month "-2" and day "3-" give "-5-23-". Numbers
// of more than five digits keep the first five, so "4567890" is read as 45678, which in a signed
// 16-bit field is 45678 - 65536 = -19858.
TEST(DoorSys, LineRules) {
    check(Kind::DoorSys, {
        {"COM0: is a local session and line 2 is not read", join(with(door31(), 1, "COM0:")),
         {{"port", "0"}, {"aport", "0"}, {"baud", "Local"}, {"parity", "56"}}},
        {"GR gives graphics", join(with(door31(), 20, "GR")),
         {{"graphics", "1"}, {"non_ibm", "0"}, {"ansi_enabled", "1"}}},
        {"NG gives plain text", join(with(door31(), 20, "NG")),
         {{"graphics", "0"}, {"non_ibm", "0"}, {"ansi_enabled", "0"}}},
        {"7E gives plain text without IBM characters", join(with(door31(), 20, "7E")),
         {{"graphics", "0"}, {"non_ibm", "1"}}},
        {"a single name of 20 letters gives a first name of 14",
         join(with(door31(), 10, "ABCDEFGHIJKLMNOPQRST")),
         {{"fullname", "ABCDEFGHIJKLMNOPQRST"}, {"firstname", "ABCDEFGHIJKLMN"}}},
        {"a name longer than 25 is cut", join(with(door31(), 10, std::string(40, 'N'))),
         {{"fullname", std::string(25, 'N')}, {"user.name", std::string(25, 'N')}}},
        {"a six-digit speed keeps five characters", join(with(door31(), 2, "115200")),
         {{"baud", "11520"}}},
        {"yes/no y gives 1, n gives 0", join(with(with(door31(), 7, "y"), 6, "n")),
         {{"printer", "1"}, {"display", "0"}}},
        {"dates written with dashes or slashes hold by position",
         join(with(with(door31(), 17, "07/04/93"), 25, "1-2-3-4-5")),
         {{"user.date_last_on", "930704"}, {"user.expiration", "-5-23-"}}},
        {"a short date line reads as blanks in front", join(with(door31(), 17, "92")),
         {{"user.date_last_on", "92    "}}},
        {"numbers: blanks, sign and digits up to the first other character",
         join(with(with(with(door31(), 26, "  -12x"), 24, "007abc"), 16, "4567890")),
         {{"user_record", "-12"}, {"current_conf", "7"}, {"user.times_on", "-19858"}}},
        // The screen length leaves two rows for the blank line and the More question.
        {"screen length 25 gives a page of 23", join(with(door31(), 21, "25")),
         {{"page_length", "23"}, {"user.page_length", "25"}}},
        {"screen length 0 stays 0: no pauses", join(with(door31(), 21, "0")), {{"page_length", "0"}}},
        {"screen length 1 gives a page of 1", join(with(door31(), 21, "1")), {{"page_length", "1"}}},
        {"screen length 3 gives a page of 1", join(with(door31(), 21, "3")), {{"page_length", "1"}}},
        {"screen length 4 gives a page of 2", join(with(door31(), 21, "4")), {{"page_length", "2"}}},
    });
}

TEST(DoorSys, ResynchronisesAtTheNextLineEnd) {
    // Covers both directions: "COM2" lacks the colon of the base line, while "N " and "8N1" are
    // longer than a one-character answer. Parity is still expected to be 56, from the first
    // character of "8N1".
    Lines l = with(with(with(door31(), 1, "COM2"), 6, "N "), 3, "8N1");
    // These spell out the short codes of the base file. Graphics stays 1, and "YES" is kept in
    // user.expert as "Y".
    l = with(with(l, 20, "GRAPHICS"), 22, "YES");
    check(Kind::DoorSys, {
        {"lines longer or shorter than their rule shift nothing", join(l),
         merged(kDoor31Fields, {{"port", "2"}, {"aport", "2"}, {"display", "0"}, {"expert", "1"},
                                {"user.expert", "Y"}, {"drop_lines", "31"}})},
        {"the same in an LF-only file", join(l, "\n"),
         merged(kDoor31Fields, {{"port", "2"}, {"aport", "2"}, {"display", "0"}, {"expert", "1"}, {"user.expert", "Y"},
                                {"drop_lines", "31"}})},
    });
}

TEST(DoorSys, MalformedFilesStayInBounds) {
    const std::string nuls = join(with(with(door31(), 10, std::string("AB\0CD", 5)), 5, std::string(3, '\0')));
    check(Kind::DoorSys, {
        {"no line end at all: everything is line 1", std::string(4095, 'A'),
         {{"drop_lines", "0"}, {"aport", "A"}, {"port", "0"}, {"baud", "Local"}, {"fullname", ""},
          {"min_left", "0"}}},
        {"nothing but line ends", std::string(4095, '\n'),
         {{"drop_lines", "255"}, {"fullname", ""}, {"graphics", "1"}, {"non_ibm", "1"}}},
        {"NUL bytes end the texts they fall in", nuls,
         {{"fullname", "AB"}, {"bps_open", ""}, {"user.city", "RENO, NV"}, {"drop_lines", "31"}}},
        {"4 KiB of one conference line keeps 2047 characters",
         join(with(door31(), 23, std::string(3900, 'C'))),
         {{"conf_text", std::string(2047, 'C')}, {"current_conf", "4"}}},
        {"a 40-digit number", join(with(door31(), 19, std::string(40, '9'))),
         {{"min_remaining", "99999"}, {"min_left", std::to_string(int16_t(99999))},
          {"page_length", "21"}}},
        {"a file longer than 4095 bytes is cut there",
         join(with(door31(), 23, std::string(4200, 'C'))), {{"fullname", "JOHN Q SMITH"}}},
        {"a line of Ctrl-Z and CR only", std::string("\r\r\x1A\x1A\r\n\x1A", 7),
         {{"drop_lines", "1"}, {"aport", "\x1A"}}},
    });
}

TEST(Callinfo, LineRules) {
    const Lines base = {"JANE ANN DOE", "3", "BOSTON", "20", "45", "COLOR", "PW", "12", "7",
                        "10:00", "x", "1,2", "3", "600", "1000", "200", "617-555-0000", "x", "Y",
                        "ZMODEM", "01-01-92", "8", "24", "12345", "1", "2", "8", "x", "R", "COM2",
                        "05-05-65", "9600", "T", "Y", "x", "x", "3", "10:01"};
    // The page length is again two less than the screen, 24 - 2 = 22. Here usersfile must have
    // been cleared from the 1 that parse() sets.
    const Fields all = {
        {"fullname", "JANE ANN DOE"}, {"firstname", "JANE"}, {"user.name", "JANE ANN DOE"},
        {"baud", "9600"}, {"user.city", "BOSTON"}, {"security_level", "20"},
        {"user.security", "20"}, {"min_remaining", "45"}, {"min_left", "45"},
        {"monitor_type", "COLOR"}, {"graphics", "1"}, {"password", "PW"}, {"user_record", "12"},
        {"user.times_on", "8"}, {"time_logged", "10:00"}, {"conf_text", "1,2"},
        {"daily_files", "3"}, {"max_sec", "600"}, {"daily_bytes", "1000"}, {"dload_limit", "200"},
        {"user.home_phone", "617-555-0000"}, {"expert", "1"}, {"protocol", "ZMODEM"},
        {"last_file_scan", "01-01-92"}, {"page_length", "22"}, {"high_msg", "12345"},
        {"upload_total", "1"}, {"dload_total", "2"}, {"parity", "56"}, {"port", "2"},
        {"aport", "2"}, {"caller_bday", "05-05-65"}, {"bps_open", "9600"}, {"name_in_use", "1"},
        {"error_connection", "1"}, {"node", "3"}, {"door_opened", "10:01"}, {"usersfile", "0"},
        {"local", "0"},
    };
    std::vector<Row> rows = {{"every line", join(base), all}, {"LF only", join(base, "\n"), all}};
    // Indexed by the speed code itself, so the order is the rule: code 0 is 2400 and code 1 is
    // 300, not ascending speeds.
    const char* speeds[] = {"2400", "300", "1200", "9600", "19200", "Local"};
    for (int code = 0; code <= 5; ++code)
        rows.push_back({"speed code", join(with(base, 2, std::to_string(code))), {{"baud", speeds[code]}}});
    rows.push_back({"speed code 5 is local", join(with(base, 2, "5")), {{"local", "1"}, {"port", "2"}}});
    rows.push_back({"speed code 5 and COM0 on line 30", join(with(with(base, 2, "5"), 30, "COM0")),
                    {{"local", "1"}, {"port", "0"}, {"baud", "Local"}}});
    // An unlisted code must leave the speed empty instead of falling back to one of the six.
    rows.push_back({"an unknown speed code gives no speed", join(with(base, 2, "7")), {{"baud", ""}}});
    rows.push_back({"a mono monitor", join(with(base, 6, "MONO")), {{"graphics", "0"}}});
    rows.push_back({"L on line 29 is local", join(with(base, 29, "L")), {{"local", "1"}, {"baud", "Local"}}});
    rows.push_back({"F on line 33: name not in use", join(with(base, 33, "FALSE")), {{"name_in_use", "0"}}});
    check(Kind::Callinfo, rows);
}

// The files two boards wrote (LF only; the second with CR LF on some lines): LOCAL or REMOTE on
// line 28, the port on 29 and what follows one line earlier, the node on line 35.
TEST(Callinfo, TheBoardsLayout) {
    const Lines synchronet = {"Test Caller", "6", "Springfield, IL", "50", "239", "COLOR", "SECRET1", "2",
                              "14398", "02:32", "02:32 01/05/27", "", "0", "4294967295", "0", "20240",
                              "555-555-1234", "01/05/27 02:32", "NOVICE", "All", "01/01/70", "96", "25",
                              "0", "0", "0", "8", "REMOTE", "COM1", "01/05/80", "38400", "FALSE",
                              "Normal Connection", "01/05/27 02:32", "7", "0"};
    const std::string wwiv = "Ruth Tester\r\n3\r\n \r\n10\r\n8\r\nCOLOR\r\nX\r\n2\r\n130\r\n02:10\r\n0\r\n"
                             "ABCD\r\n0\r\n0\r\n0\r\n0\r\n555-555-0002\n01/05/27 00:01\nEXPERT\nN\n01/05/27\n"
                             "13\n25\n1\n0\n0\n8N1\nREMOTE\n2\n05/06/71\r\n38400\r\n";
    check(Kind::Callinfo, {
        {"Synchronet: a birthday on the 5th is no port", join(synchronet, "\n"),
         {{"fullname", "Test Caller"}, {"local", "0"}, {"port", "1"}, {"aport", "1"},
          {"caller_bday", "01/05/80"}, {"bps_open", "38400"}, {"name_in_use", "0"}, {"node", "7"},
          {"door_opened", ""}, {"min_left", "239"}}},
        {"LOCAL on line 28 is local", join(with(synchronet, 28, "LOCAL"), "\n"),
         {{"local", "1"}, {"baud", "Local"}, {"node", "7"}}},
        {"WWIV: the port's digit alone", wwiv,
         {{"fullname", "Ruth Tester"}, {"local", "0"}, {"port", "2"}, {"caller_bday", "05/06/71"},
          {"bps_open", "38400"}, {"node", ""}, {"min_left", "8"}}},
    });
}

TEST(Dorinfo, LineRules) {
    const Lines base = {"MY BBS", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH",
                        "RENO", "2", "100", "55", "EXTRA"};
    // The joined name is cut after joining: 20 F, a blank and 4 L make 25, while the first name is
    // cut by itself at 15. The speed keeps five characters of "2400 BAUD,N,8,1", so the blank
    // belongs to "2400 ". The row with a 40-digit code checks only that the lines after it are
    // still read correctly.
    check(Kind::Dorinfo, {
        {"every line", join(base),
         {{"bbsname", "MY BBS"}, {"sysop_name", "SAM SYSOP"}, {"port", "1"}, {"baud", "2400 "},
          {"firstname", "JOHN"}, {"fullname", "JOHN SMITH"}, {"user.city", "RENO"},
          {"graphics", "1"}, {"non_ibm", "0"}, {"ansi_enabled", "1"}, {"security_level", "100"},
          {"user.security", "100"}, {"min_remaining", "55"}, {"min_left", "55"}, {"usersfile", "0"}}},
        {"graphics 0 sets non-IBM", join(with(base, 10, "0")), {{"graphics", "0"}, {"non_ibm", "1"}}},
        {"graphics 1 is plain", join(with(base, 10, "1")), {{"graphics", "0"}, {"non_ibm", "0"}}},
        {"graphics 3", join(with(base, 10, "3")), {{"graphics", "1"}, {"non_ibm", "0"}}},
        {"a 40-digit graphics code", join(with(base, 10, std::string(40, '9'))),
         {{"security_level", "100"}, {"min_left", "55"}}},
        {"COM0 is local and line 5 is not read", join(with(base, 4, "COM0")), {{"port", "0"}, {"baud", "Local"}}},
        {"joined names are cut at 25",
         join(with(with(base, 7, std::string(20, 'F')), 8, std::string(20, 'L'))),
         {{"firstname", std::string(15, 'F')}, {"fullname", std::string(20, 'F') + " LLLL"}}},
        {"LF only", join(base, "\n"), {{"fullname", "JOHN SMITH"}, {"min_left", "55"}}},
    });
}

TEST(GenericSys, LineRules) {
    // The three lines carry no speed, so a remote caller's baud stays empty and only COM0 fills
    // it, with "Local". A file holding just a Ctrl-Z counts as zero lines and leaves port and
    // minutes at 0.
    check(Kind::Generic, {
        {"every line", join({"SAM SYSOP", "COM2:", "30"}),
         {{"sysop_name", "SAM SYSOP"}, {"port", "2"}, {"baud", ""}, {"min_left", "30"},
          {"usersfile", "0"}}},
        {"COM0: is local", join({"SAM SYSOP", "COM0:", "30"}, "\n"),
         {{"port", "0"}, {"baud", "Local"}, {"min_left", "30"}}},
        {"an empty file part", std::string("\x1A"), {{"drop_lines", "0"}, {"port", "0"}, {"min_left", "0"}}},
    });
}

// The three shapes boards were seen to write, each with CR LF.
Lines magicka32() {
    return {"2", "4", "38400", "Magicka 0.9", "1", "Marta Caller", "marta", "10", "239", "1", "1"};
}
Lines envy32() {
    return {"0", "4", "38400", "Envy 0.1-6c10b02", "3", "dora Tester", "dora", "10", "120", "1", "1"};
}
Lines enigma32() {
    // The handle is negative and must be accepted as -1, not refused. The six-digit speed is cut
    // to five characters, giving 11520.
    return {"2", "-1", "115200", "Some Board", "1", "John Caller", "Joe Tester", "100", "546", "1", "1"};
}

TEST(Door32Sys, TheBoardsShapes) {
    // Port 1 is expected for comm type 0 as well as 2, so the type does not choose the port here.
    // A refused_line of 0 means that the whole file was taken.
    const Fields common = {{"door32", "1"}, {"gap", "1"}, {"port", "1"}, {"aport", "1"}, {"local", "0"},
                           {"usersfile", "0"}, {"prev_used", "0"}, {"refused_line", "0"}, {"graphics", "1"},
                           {"ansi_enabled", "1"}, {"node", "1"}};
    // Unlike the DOOR.SYS reader, this one takes a last line without an end: the LF row strips
    // exactly that one character and still expects node 1. Blanks and tabs on either side of a
    // number are skipped. Emulation 0 turns graphics off, while 1 and 4 turn it on.
    check(Kind::Door32, {
        {"MagickaBBS: a socket on descriptor 4", join(magicka32()),
         merged(common, {{"door32_type", "2"}, {"door32_handle", "4"}, {"baud", "38400"}, {"bps_open", "38400"},
                         {"bbsname", "Magicka 0.9"}, {"user_record", "1"}, {"fullname", "Marta Caller"},
                         {"firstname", "Marta"}, {"user.name", "Marta Caller"}, {"alias", "marta"},
                         {"security_level", "10"}, {"user.security", "10"}, {"min_remaining", "239"},
                         {"min_left", "239"}})},
        {"Envy: type 0 is still COM1", join(envy32()),
         merged(common, {{"door32_type", "0"}, {"door32_handle", "4"}, {"fullname", "dora Tester"},
                         {"alias", "dora"}, {"user_record", "3"}, {"min_left", "120"}})},
        {"ENiGMA: handle -1, a speed of six digits keeps five", join(enigma32()),
         merged(common, {{"door32_type", "2"}, {"door32_handle", "-1"}, {"baud", "11520"},
                         {"fullname", "John Caller"}, {"alias", "Joe Tester"}, {"security_level", "100"},
                         {"min_left", "546"}})},
        {"LF line ends and no end after the last line", join(magicka32(), "\n").substr(0, join(magicka32(), "\n").size() - 1),
         merged(common, {{"fullname", "Marta Caller"}, {"node", "1"}})},
        {"blanks around the numbers", join({" 2 ", "\t4", "38400 ", "B", " 7", "A B", "ab", " 20 ", " 30", " 0 ", " 12 "}),
         {{"door32_type", "2"}, {"door32_handle", "4"}, {"baud", "38400"}, {"user_record", "7"},
          {"security_level", "20"}, {"min_left", "30"}, {"graphics", "0"}, {"node", "12"}, {"refused_line", "0"}}},
        {"emulation 4 is graphics, 0 is not", join(with(magicka32(), 10, "4")), {{"graphics", "1"}}},
        {"emulation 0", join(with(magicka32(), 10, "0")), {{"graphics", "0"}, {"ansi_enabled", "0"}}},
        {"lines after the eleventh are not read", join(magicka32()) + "extra\r\n", {{"refused_line", "0"}}},
        {"a name of 30 characters keeps 25", join(with(magicka32(), 6, std::string(30, 'N'))),
         {{"fullname", std::string(25, 'N')}, {"firstname", std::string(14, 'N')}}},
    });
}

// A damaged DOOR32.SYS is refused at the first line it cannot take.
TEST(Door32Sys, MalformedFilesAreRefusedAtTheirLine) {
    Lines ten = magicka32();
    ten.pop_back();
    check(Kind::Door32, {
        {"an empty file part", "", {{"refused_line", "1"}}},
        {"ten lines", join(ten), {{"refused_line", "11"}}},
        {"ten lines and a Ctrl-Z", join(ten) + "\x1A",
         {{"refused_line", "11"}}},
        {"a comm type of letters", join(with(magicka32(), 1, "telnet")), {{"refused_line", "1"}}},
        {"an empty handle", join(with(magicka32(), 2, "")), {{"refused_line", "2"}}},
        {"a speed with a unit", join(with(magicka32(), 3, "38400bps")), {{"refused_line", "3"}}},
        {"a user record of blanks", join(with(magicka32(), 5, "   ")), {{"refused_line", "5"}}},
        {"a security level with a letter", join(with(magicka32(), 8, "10a")), {{"refused_line", "8"}}},
        {"minutes left of two numbers", join(with(magicka32(), 9, "2 39")), {{"refused_line", "9"}}},
        {"an emulation by name", join(with(magicka32(), 10, "ANSI")), {{"refused_line", "10"}}},
        {"a sign alone", join(with(magicka32(), 11, "-")), {{"refused_line", "11"}}},
        {"the first bad line counts", join(with(with(magicka32(), 9, "x"), 3, "y")), {{"refused_line", "3"}}},
        {"texts may be anything, even empty", join(with(with(with(magicka32(), 4, ""), 6, ""), 7, "")),
         {{"refused_line", "0"}, {"fullname", ""}, {"alias", ""}}},
        {"4 KiB without a line end", std::string(4095, '7'), {{"refused_line", "2"}}},
        {"nothing but line ends", std::string(4095, '\n'), {{"refused_line", "1"}}},
    });
}

// A number is never wrapped into its field: one that does not fit is refused like a missing one,
// and minutes left beyond the kit's count are its largest count.
TEST(Door32Sys, NumbersBeyondTheirFields) {
    // The values are ones that would look valid after wrapping: 65538 - 65536 is comm type 2, 2^32
    // + 10 would be handle 10 and 2^32 + 1 emulation 1. Handles go up to 2147483647 and a user
    // record of 32768 is already too large. Minutes alone are held at the limits, 32767 and
    // -32768, with refused_line still 0.
    check(Kind::Door32, {
        {"a handle of 2^32 + 10", join(with(magicka32(), 2, "4294967306")), {{"refused_line", "2"}}},
        {"a handle of 2^32", join(with(magicka32(), 2, "4294967296")), {{"refused_line", "2"}}},
        {"a handle of 2^31", join(with(magicka32(), 2, "2147483648")), {{"refused_line", "2"}}},
        {"the largest handle", join(with(magicka32(), 2, "2147483647")),
         {{"refused_line", "0"}, {"door32_handle", "2147483647"}}},
        {"comm type 65536", join(with(magicka32(), 1, "65536")), {{"refused_line", "1"}}},
        {"comm type 65538", join(with(magicka32(), 1, "65538")), {{"refused_line", "1"}}},
        {"a user record of 32768", join(with(magicka32(), 5, "32768")), {{"refused_line", "5"}}},
        {"an emulation of 2^32 + 1", join(with(magicka32(), 10, "4294967297")), {{"refused_line", "10"}}},
        {"a node of 40 digits", join(with(magicka32(), 11, std::string(40, '9'))), {{"refused_line", "11"}}},
        {"99999999 minutes are the kit's largest count", join(with(magicka32(), 9, "99999999")),
         {{"refused_line", "0"}, {"min_left", "32767"}, {"min_remaining", "32767"}}},
        {"minutes of 40 digits", join(with(magicka32(), 9, std::string(40, '9'))),
         {{"refused_line", "0"}, {"min_left", "32767"}}},
        {"minutes far below zero", join(with(magicka32(), 9, "-99999999")),
         {{"refused_line", "0"}, {"min_left", "-32768"}}},
        {"32767 minutes as they are", join(with(magicka32(), 9, "32767")), {{"min_left", "32767"}}},
    });
}
}  // namespace
