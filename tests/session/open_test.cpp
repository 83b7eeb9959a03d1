// tw_open_door on the simulated PC: the reader chosen by the file's name, local or remote, the
// port override with and without a FOSSIL driver, the clock stamp and the opening codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit/doorkit.h"
#include "tests/session/fields.h"

namespace {
// Thirty-one lines. The rows below rely on the first, which gives port 2, and on the tenth, the
// caller's full name.
const std::string kRemoteDoorSys = lines_of(
    {"COM2:", "2400", "8", "1", "2400", "Y", "N", "Y", "N", "JOHN SMITH", "RENO", "1", "2", "PW",
     "10", "1", "01-01-92", "600", "10", "GR", "23", "N", "1", "1", "01-01-93", "5", "Z", "0", "0",
     "0", "0"});
// Differs from kRemoteDoorSys in the first line alone: COM0: makes the session local, so a row
// that swaps one for the other tests nothing else.
const std::string kLocalDoorSys = lines_of(
    {"COM0:", "2400", "8", "1", "2400", "Y", "N", "Y", "N", "JOHN SMITH", "RENO", "1", "2", "PW",
     "10", "1", "01-01-92", "600", "10", "GR", "23", "N", "1", "1", "01-01-93", "5", "Z", "0", "0",
     "0", "0"});

// The arguments of one tw_open_door call and the machine it runs on. With nosystem set, arg1 is
// not used and a record in memory takes its place.
struct Opening {
    std::string arg1, arg2, arg3;
    SimCase pc;
    bool nosystem = false;
};

// Runs one opening in a child and gathers what it left behind: the session fields, the port
// fields, the result and a few globals that session_fields does not cover.
Fields open_door(const Opening& o) {
    return run_case(o.pc, [&] {
        // tw_open_door takes writable pointers and upper-cases the path in place, so it gets
        // copies; a1 is read again afterwards to report the path as changed.
        std::string a1 = o.arg1, a2 = o.arg2, a3 = o.arg3;
        // Lives on the child's stack for the whole body, so the pointer passed as first argument
        // stays valid. The no-system row expects port 3 and 45 minutes from it.
        tollwaygeneric record{{'C', 'O', 'M', '3', ':', '\0'}, 45};
        // Has to be set before the call, because it tells tw_open_door whether the first argument
        // is a path or a record.
        tw_NOSYSTEM = o.nosystem ? 1 : 0;
        char* first = o.nosystem ? reinterpret_cast<char*>(&record) : a1.data();
        // An empty arg3 becomes a null pointer, while an empty arg2 is passed as an empty string,
        // so the rows exercise both ways of leaving an argument out.
        const int16_t result = tw_open_door(first, a2.data(), o.arg3.empty() ? nullptr : a3.data());
        Fields f = session_fields();
        f["result"] = std::to_string(result);
        f["arg1"] = o.nosystem ? "" : a1.c_str();
        f["pcb"] = std::to_string(tw_PCB);
        f["rbbs"] = std::to_string(tw_RBBS);
        f["wildcat"] = std::to_string(tw_WILDCAT);
        // merge moves over just the names that f does not have yet; a name already present keeps
        // its value.
        f.merge(port_fields());
        f["date"] = tw_todays_date_MMDDYY.data();
        f["now"] = tw_system_time_HHMMSS.data();
        // Compares addresses, not contents: "1" means that both pointers were aimed at the kit's
        // own arrays.
        f["buffers"] = std::to_string(tw_display_buffer == tw_text_buffer.data() &&
                                      tw_conferences == tw_conf_text.data());
        return f;
    });
}

// want names only the fields the row is about. Others that come back are not looked at, so a new
// field in session_fields breaks no row.
struct Row {
    const char* what;
    Opening opening;
    Fields want;
};

// Each row gets its own child through open_door, so no row sees globals or files changed by
// another.
void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Fields got = open_door(row.opening);
        // The text after << is evaluated only when the assertion fails, so at("child") is not
        // called on a map without that key. A failure leaves check, and the rows after it do not
        // run.
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : row.want) {
            // Stops on a misspelt or missing name before at() would throw; a wrong value is merely
            // recorded, so one run shows the other mismatches as well.
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
}

// Drive C: holding the files, named DOS-style with backslashes and created with the case given.
SimCase drive(const std::initializer_list<std::pair<std::string, std::string>>& files) {
    SimCase pc;
    for (const auto& [name, body] : files) {
        std::string path = name;
        // The files are made on the host, which wants forward slashes: "bbs\\door.sys" becomes
        // "bbs/door.sys". Letter case is left alone, since some rows depend on it.
        for (char& c : path) c = c == '\\' ? '/' : c;
        pc.files[path] = body;
    }
    return pc;
}

TEST(OpenDoor, ChoosesTheReaderByName) {
    const SimCase pc = drive({{"pcboard\\door.sys", kRemoteDoorSys}, {"bbs\\dorinfo1.def", "BBS\r\n"},
                              {"bbs\\DORINFO.DEF", "BBS\n"}, {"bbs\\door.sys", kRemoteDoorSys},
                              {"bbs\\empty.sys", ""}, {"bbs\\generic.sys", "SAM\r\nCOM0:\r\n5\r\n"}});
    check({
        {"PCBOARD anywhere in the path wins", {"c:\\pcboard\\door.sys", "", "", pc},
         {{"arg1", "C:\\PCBOARD\\DOOR.SYS"}, {"gap", "0"}, {"text_dropfile", "0"}}},
        {"an unknown name is 3, the path upper-cased", {"c:\\bbs\\chain.txt", "", "", pc},
         {{"result", "3"}, {"arg1", "C:\\BBS\\CHAIN.TXT"}}},
        {"DORINFO1 gives node 1 and the default second blank", {"c:\\bbs\\dorinfo1.def", "", "", pc},
         {{"result", "0"}, {"rbbs", "1"}, {"node", "1 "}, {"bbsname", "BBS"}}},
        {"DORINFO.DEF gives a full stop", {"C:\\BBS\\DORINFO.DEF", "", "", pc},
         {{"result", "0"}, {"node", ". "}}},
        {"a DOOR.SYS found whatever its case", {"C:\\BBS\\DOOR.SYS", "", "", pc},
         {{"result", "0"}, {"gap", "1"}, {"port", "2"}, {"local", "0"}, {"fullname", "JOHN SMITH"},
          {"text_dropfile", "1"}, {"buffers", "1"}}},
        {"GENERIC.SYS with COM0: is local", {"C:\\BBS\\GENERIC.SYS", "", "", pc},
         {{"result", "0"}, {"generic", "1"}, {"local", "1"}, {"baud", "Local"}}},
        {"a missing file is 1", {"C:\\BBS\\MISSING\\DOOR.SYS", "", "", pc}, {{"result", "1"}}},
    });
}

// Eleven lines. The rows expect the sixth back as fullname and the ninth, 239, as min_left. The
// first is the comm type, 2 here and 0 in kEnvy32.
const std::string kMagicka32 =
    lines_of({"2", "4", "38400", "Magicka 0.9", "1", "Marta Caller", "marta", "10", "239", "1", "1"});
const std::string kEnvy32 =
    lines_of({"0", "4", "38400", "Envy 0.1-6c10b02", "3", "dora Tester", "dora", "10", "120", "1", "1"});

// DOOR32.SYS is looked for after the five older names, so every path one of them picked is read
// as before; on its own it is a remote session on COM1.
TEST(OpenDoor, ChoosesTheDoor32ReaderLast) {
    // The folder named door32.sys puts that name into paths whose file belongs to an older reader,
    // which shows that the older names are tried first.
    SimCase pc = drive({{"bbs\\node1\\door32.sys", kMagicka32}, {"bbs\\node2\\door32.sys", kEnvy32},
                        {"pcboard\\door32.sys", kMagicka32}, {"door32.sys\\dorinfo1.def", "BBS\r\n"},
                        {"door32.sys\\door.sys", kRemoteDoorSys}, {"bbs\\node3\\door32.sys", "2\r\n4\r\n"}});
    // In the two-line file the refused line is 3, the first one that is absent. A file that is too
    // short gives 2, whereas one that does not exist gives 1.
    check({
        {"a lower-case name in a folder per node", {"c:\\bbs\\node1\\door32.sys", "", "", pc},
         {{"result", "0"}, {"door32", "1"}, {"gap", "1"}, {"port", "1"}, {"local", "0"},
          {"fullname", "Marta Caller"}, {"min_left", "239"}, {"node", "1"}, {"text_dropfile", "1"}}},
        {"comm type 0 is a caller on COM1 too", {"c:\\bbs\\node2\\door32.sys", "", "", pc},
         {{"result", "0"}, {"port", "1"}, {"local", "0"}, {"baud", "38400"}}},
        {"PCBOARD in the path still wins", {"c:\\pcboard\\door32.sys", "", "", pc},
         {{"door32", "0"}, {"text_dropfile", "0"}}},
        {"DORINFO in the file's name wins over a folder named DOOR32.SYS",
         {"c:\\door32.sys\\dorinfo1.def", "", "", pc}, {{"result", "0"}, {"rbbs", "1"}, {"door32", "0"}}},
        {"DOOR.SYS wins as well", {"c:\\door32.sys\\door.sys", "", "", pc},
         {{"result", "0"}, {"door32", "0"}, {"port", "2"}}},
        {"two lines are refused with 2", {"c:\\bbs\\node3\\door32.sys", "", "", pc},
         {{"result", "2"}, {"refused_line", "3"}}},
        {"a missing DOOR32.SYS is 1", {"c:\\bbs\\node9\\door32.sys", "", "", pc}, {{"result", "1"}}},
    });
    // The rows above hold copies of pc and have already run, so the variable affects just the two
    // rows that follow.
    pc.opts.env["DOORKIT_DOOR32"] = "local";
    check({
        {"DOORKIT_DOOR32=local makes comm type 0 local", {"c:\\bbs\\node2\\door32.sys", "", "", pc},
         {{"result", "0"}, {"port", "0"}, {"local", "1"}, {"baud", "Local"}}},
        {"but not a socket's comm type 2", {"c:\\bbs\\node1\\door32.sys", "", "", pc},
         {{"result", "0"}, {"port", "1"}, {"local", "0"}}},
    });
}

// A file that exists but has no bytes is told apart from a missing one, which gives 1.
TEST(OpenDoor, EmptyDropFileIsCode2) {
    SimCase pc = drive({{"DOOR.SYS", ""}});
    check({{"no bytes", {"C:\\DOOR.SYS", "", "", pc}, {{"result", "2"}}}});
}

// Covers the form PORT:base:irq, its malformed variants and the FOSSIL form. A fault in the text
// gives 7, an absent FOSSIL driver gives 8, and the rows that check it expect a local session
// after either.
TEST(OpenDoor, PortOverride) {
    const SimCase remote = drive({{"DOOR.SYS", kRemoteDoorSys}, {"LOCAL\\DOOR.SYS", kLocalDoorSys}});
    SimCase with_fossil = remote;
    // The index counts from 0, so this is COM2. The FOSSIL rows likewise ask for port 2 and expect
    // tw_port to become 1.
    with_fossil.opts.machine.fossil[1] = true;
    // The numbers are decimal: 2F8h is 760. IRQ 3 gives vector 8 + 3 = 11 and mask 1 shifted left
    // by 3 = 8; the row with IRQ 7 follows the same rule to 15 and 128.
    const Fields uart = {{"result", "0"}, {"uart_base", "760"}, {"io_base", "760"}, {"irq", "3"},
                         {"irq_vector", "11"}, {"irq_mask", "8"}, {"port_override", "1"}, {"local", "0"}};
    // "PORT:3F8" alone would give 7. It therefore serves as a probe: the row with a good third
    // argument and the local row both return 0, which shows that the bad text was not parsed.
    check({
        {"PORT:2F8:3", {"C:\\DOOR.SYS", "PORT:2F8:3", "", remote}, uart},
        {"case does not matter", {"C:\\DOOR.SYS", "port:2f8:3", "", remote}, uart},
        {"the third argument is looked at first", {"C:\\DOOR.SYS", "PORT:3F8", "PORT:2F8:3", remote}, uart},
        {"no override leaves the driver's table in charge", {"C:\\DOOR.SYS", "", "", remote},
         {{"result", "0"}, {"port_override", "0"}, {"port", "2"}}},
        {"one colon is 7 and local", {"C:\\DOOR.SYS", "PORT:3F8", "", remote}, {{"result", "7"}, {"local", "1"}}},
        {"three colons is 7", {"C:\\DOOR.SYS", "PORT:3F8:4:1", "", remote}, {{"result", "7"}}},
        {"a base that is not hexadecimal is 7", {"C:\\DOOR.SYS", "PORT:2G8:3", "", remote}, {{"result", "7"}}},
        {"an empty base is 7", {"C:\\DOOR.SYS", "PORT::3", "", remote}, {{"result", "7"}}},
        {"an empty IRQ is 7", {"C:\\DOOR.SYS", "PORT:2F8:", "", remote}, {{"result", "7"}}},
        {"an IRQ above 7 is 7", {"C:\\DOOR.SYS", "PORT:2F8:10", "", remote}, {{"result", "7"}, {"port_override", "0"}}},
        {"IRQ 7 at 3E8h", {"C:\\DOOR.SYS", "PORT:3E8:7", "", remote},
         {{"result", "0"}, {"uart_base", "1000"}, {"irq_vector", "15"}, {"irq_mask", "128"}}},
        {"a local session never looks at the override", {"C:\\LOCAL\\DOOR.SYS", "PORT:3F8", "", remote},
         {{"result", "0"}, {"local", "1"}, {"port_override", "0"}}},
        {"PORT:F:2 without a FOSSIL driver is 8 and local", {"C:\\DOOR.SYS", "PORT:F:2", "", remote},
         {{"result", "8"}, {"local", "1"}, {"fossil", "000"}}},
        {"PORT:F:2 with a FOSSIL driver on COM2 is port 1", {"C:\\DOOR.SYS", "PORT:F:2", "", with_fossil},
         {{"result", "0"}, {"port", "1"}, {"fossil", "111"}, {"fossil_init", std::to_string(0x1C00)},
          {"local", "0"}}},
        {"any middle field starting with F", {"C:\\DOOR.SYS", "port:fossil:2", "", with_fossil},
         {{"result", "0"}, {"port", "1"}, {"fossil", "111"}}},
    });
}

TEST(OpenDoor, StampsTheClockAndTheLogonTime) {
    SimCase pc = drive({{"DOOR.SYS", kRemoteDoorSys}});
    // Two seconds before midnight, where a wrong digit shows in every part of the time. The rows
    // expect this very second, so the stamp must be taken before the simulated clock moves on to
    // 23:59:59.
    pc.opts.start = {1999, 12, 31, 5, 23, 59, 58, 0};
    // The second row has a DOOR.SYS for COM2 on the drive as well, yet expects port 3 and 45
    // minutes: both come from the record in open_door.
    check({{"text drop file", {"C:\\DOOR.SYS", "", "", pc},
            {{"result", "0"}, {"date", "12/31/99"}, {"now", "23:59:58"}, {"time_opened", "23:59:58"},
             {"time_logged", "23:59"}}},
           {"no-system record", {"", "", "", pc, true},
            {{"result", "0"}, {"port", "3"}, {"min_left", "45"}, {"generic", "0"}, {"usersfile", "0"},
             {"text_dropfile", "1"}, {"display", "1"}, {"time_logged", "23:59"}}}});
}

// The whole opening of a remote session on the simulated COM1, serial driver included: with
// carrier the caller gets the opening line end; without it the door still opens, and the
// session is marked to end at the door's first check.
TEST(OpenDoor, RemoteSessionOnCom1) {
    // Names COM1: because the script's caller is number 0, the one on the first port.
    const std::string door_sys = lines_of(
        {"COM1:", "2400", "8", "1", "2400", "Y", "N", "Y", "N", "JOHN SMITH", "RENO", "1", "2",
         "PW", "10", "1", "01-01-92", "600", "10", "GR", "23", "N", "1", "1", "01-01-93", "5",
         "Z", "0", "0", "0", "0"});
    struct Case {
        const char* what;
        bool carrier;
        Fields want;
    };
    // The result is 0 in both cases, so a missing carrier is not an opening error. It shows in
    // dump_user, carrier_lost and the port left closed.
    const Case cases[] = {
        {"with carrier", true,
         {{"result", "0"}, {"local", "0"}, {"port", "1"}, {"port_open", "1"}, {"dump_user", "0"},
          {"carrier_lost", "0"}, {"received", "\r\n"}}},
        {"without carrier", false,
         {{"result", "0"}, {"local", "0"}, {"port_open", "0"}, {"dump_user", "1"},
          {"carrier_lost", "1"}, {"received", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimCase pc = drive({{"DOOR.SYS", door_sys}});
        // The flag is captured by value, so the stored script does not depend on the loop
        // variable.
        pc.script = [carrier = c.carrier](sim::SimHost& host) {
            sim::Caller& caller = host.caller(0);
            if (!carrier) caller.set_carrier(0, false);
        };
        const Fields got = run_case(pc, [] {
            // Arrays rather than literals, because tw_open_door takes non-const pointers and
            // upper-cases the path in place.
            char path[] = "C:\\DOOR.SYS";
            char none[] = "";
            const int16_t result = tw_open_door(path, none, nullptr);
            sim::run_for_ms(500);  // the transmit interrupt sends what was queued
            // Collected inside the child, where the globals and the simulated caller live; the
            // test process sees none of them.
            return Fields{{"result", std::to_string(result)},
                          {"local", std::to_string(tw_local)},
                          {"port", std::to_string(tw_port)},
                          {"port_open", std::to_string(tw_port_open)},
                          {"dump_user", std::to_string(tw_DUMP_USER)},
                          {"carrier_lost", std::to_string(tw_carrier_lost)},
                          {"received", sim::current_host()->caller(0).received()}};
        });
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : c.want) {
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
}

TEST(Clock, TextsAcrossMidnightAndTheYearRule) {
    struct Case {
        pc::WallClock at;
        unsigned later_s;
        const char* date;
        const char* time;
    };
    // One second after 23:59:59 must turn day, month and year together, with the year cut to "00".
    // The last row adds 3 * 3600 + 61 = 10861 seconds, which is 3 hours, 1 minute and 1 second.
    const Case cases[] = {
        {{1999, 12, 31, 5, 23, 59, 59, 0}, 0, "12/31/99", "23:59:59"},
        {{1999, 12, 31, 5, 23, 59, 59, 0}, 1, "01/01/00", "00:00:00"},
        {{2024, 2, 29, 4, 9, 5, 7, 0}, 0, "02/29/24", "09:05:07"},
        {{1992, 1, 1, 3, 0, 0, 0, 0}, 3 * 3600 + 61, "01/01/92", "03:01:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        SimCase pc;
        pc.opts.start = c.at;
        const Fields got = run_case(pc, [&] {
            // Moves the clock inside the child before either text is made; with 0 the texts show
            // the start time itself.
            sim::run_for_ms(c.later_s * 1000);
            // Eight characters and the terminating NUL, with no room to spare.
            char date[9], time[9];
            tw_date_string(date);
            tw_clock_string(time);
            return Fields{{"date", date}, {"time", time}};
        });
        ASSERT_EQ(got.count("child"), 0u);
        EXPECT_EQ(got.at("date"), c.date);
        EXPECT_EQ(got.at("time"), c.time);
    }
}

// Needs no simulator, as the result depends on the text alone. " 9:05" is 9 * 60 + 5 = 545 and a
// blank tens digit counts as zero on either side of the colon. Seconds are ignored, missing
// minutes count as 0, and text without digits gives 0.
TEST(Clock, HhmmMinutes) {
    const std::pair<const char*, int> cases[] = {
        {"00:00", 0}, {"23:59", 1439}, {" 9:05", 545}, {"09: 5", 545}, {"10:00:59", 600},
        {"12", 720}, {"", 0}, {"ab:cd", 0}, {"10:0", 600},
    };
    for (const auto& [text, minutes] : cases) EXPECT_EQ(tw_hhmm_minutes(text), minutes) << text;
}
}  // namespace
