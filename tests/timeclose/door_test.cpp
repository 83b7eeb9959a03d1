// Whole sessions: a real DOOR.SYS opened through tw_open_door, local and remote on COM1, and
// closed through tw_close_door, in a fresh process each, with the caller's bytes, the modem lines
// and the screen read back; and output held by the driver at closing thrown away rather than
// sent ahead of the logoff message once the line takes bytes again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "sim/sim.h"
#include "tests/timeclose/rig.h"

namespace {

std::string door_sys(const std::string& port_line) {
    const char* lines[] = {
        port_line.c_str(), "2400", "8", "1", "2400", "Y", "N", "Y", "N", "JOHN SMITH", "RENO",
        "1", "2", "PW", "10", "1", "01-01-92", "600", "10", "GR", "23", "N", "1", "1",
        "01-01-93", "5", "Z", "0", "0", "0", "0"};
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// The window above the status rows (rows 0 to 22) of a screen_text: the cursor, then each row
// that is not blank as "N|text" with its trailing blanks cut, then the attribute runs of those
// rows. The status rows are left out: what they show belongs to the status line's own tests.
std::string window_of(const std::string& screen) {
    std::string out, attrs;
    size_t pos = 0;
    int row = -1;
    while (pos < screen.size()) {
        size_t end = screen.find('\n', pos);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(pos, end - pos);
        pos = end + 1;
        if (row < 0) {
            out += line + "\n";  // the cursor
            row = 0;
        } else if (!line.empty() && line[0] == '|') {
            line = line.substr(1, line.size() - 2);
            line.erase(line.find_last_not_of(' ') + 1);
            if (row < 23 && !line.empty()) out += std::to_string(row) + "|" + line + "\n";
            ++row;
        } else if (line.rfind("row ", 0) == 0 && std::stoi(line.substr(4)) < 23) {
            attrs += line + "\n";
        }
    }
    return out + attrs;
}

// The door's life in short: open, a minute at work, close.
int open_work_close() {
    char path[] = "C:\\DOOR.SYS";
    char none[] = "";
    const int16_t opened = tw_open_door(path, none, nullptr);
    if (opened != 0) return 10 + opened;
    sim::run_for_ms(60'000);
    sim::snapshot();
    tw_close_door();
    sim::run_for_ms(1000);  // nothing more may leave after the port was given back
    return tw_port_open == 0 && tw_hooks_installed == 0 ? 0 : 2;
}

TEST(DoorSession, OpenedFromDoorSysAndClosed) {
    // The message shows in colour 13 (0Dh) on both screens, its trailing blanks too; graphics
    // are on (GR), so the caller gets the colour as ANSI.
    const char* opened = "cursor 1,0\n";
    const char* closed =
        "cursor 3,0\n"
        "2|Returning to system, Please wait...\n"
        "row 2: 0-40 0D, 41-79 07\n";
    struct Case { const char* name; const char* port_line; const char* caller_gets; };
    const Case cases[] = {
        {"local", "COM0:", ""},
        {"remote on COM1", "COM1:",
         "\r\n\r\n\x1b[1;35mReturning to system, Please wait...      \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Options opts;
        opts.start = pc::WallClock{1994, 3, 1, 2, 10, 0, 0, 0};
        const sim::IsolatedResult r = sim::run_isolated(
            opts, {{"DOOR.SYS", door_sys(c.port_line)}},
            [](sim::SimHost& host) { host.caller(0).set_line_cps(960); }, open_work_close);

        ASSERT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.received[0], c.caller_gets);
        // The BBS gets its caller back: DTR and RTS as they were, the line still up.
        EXPECT_TRUE(r.control_log[0].empty());
        EXPECT_FALSE(r.hung_up[0]);
        EXPECT_TRUE(r.modem_log[0].empty());
        ASSERT_EQ(r.snapshots.size(), 1u);
        EXPECT_EQ(window_of(r.snapshots[0]), opened);
        EXPECT_EQ(window_of(r.final_screen), closed);
    }
}

// After doorkit::reset_kit the kit is as it was before its first opening: a second session in
// the same process sends the caller what the first did and ends as cleanly. Kit state that the
// reset misses (a subsystem whose struct is not in it, a global outside any struct) shows here.
TEST(DoorSession, ASecondSessionAfterTheResetIsTheFirstOnceMore) {
    sim::Options opts;
    opts.start = pc::WallClock{1994, 3, 1, 2, 10, 0, 0, 0};
    const sim::IsolatedResult r = sim::run_isolated(
        opts, {{"DOOR.SYS", door_sys("COM1:")}},
        [](sim::SimHost& host) { host.caller(0).set_line_cps(960); },
        [] {
            const int first = open_work_close();
            // What a door program changes before it opens: a preset and a message text.
            tw_set_kybd_time(1, 3);
            std::strcpy(tw_logoff_msgs[0], "changed\r\n");
            doorkit::reset_kit();
            return first * 10 + open_work_close();
        });
    ASSERT_EQ(r.exit_status, 0);
    const std::string once = "\r\n\r\n\x1b[1;35mReturning to system, Please wait...      \r\n";
    EXPECT_EQ(r.received[0], once + once);
    EXPECT_TRUE(r.control_log[0].empty());
    EXPECT_FALSE(r.hung_up[0]);
}

// The driver gave up on output the line would not take (CTS gone); when CTS comes back during
// the closing, only the logoff message may reach the caller, not the text held since.
TEST(CloseStalled, HeldOutputIsThrownAwayNotSentAheadOfTheMessage) {
    rig::Pc pc(10, 0, 0);
    tw_min_left = 30;
    rig::stamp_opening();
    rig::open_remote_port();
    tw_text_dropfile = 1;
    pc.set_cts(false);
    tw_s_puts("held since the line stopped taking bytes");
    sim::run_for_ms(500);
    ASSERT_GT(tw_tq_count, 0);
    tw_tx_stalled = 1;  // as the driver's drain leaves it when it gives up
    pc.caller.set_cts(pc.host.now_ms() + 1000, true);
    const size_t before = pc.sent_count();

    tw_close_door();

    EXPECT_EQ(pc.sent_since(before), "\r\nReturning to system, Please wait...      \r\n");
    EXPECT_EQ(tw_tq_count, 0);
    EXPECT_EQ(tw_port_open & 1, 0);
}

}  // namespace
