// The sysop status rows: the caller information of every kind of session at its exact columns
// and attributes, the key help and port status views, the redraw rules (the session's screen,
// cursor and attribute untouched; nothing drawn twice while busy; the minute redraw), and the
// flag keys with the PCBOARD.SYS image.
#include <cstring>
#include <functional>

#include "pc/key_queue.h"
#include "pc/pc.h"
#include "tests/sysop/rig.h"

namespace {

namespace key = pc::key;

std::string pad(std::string s, size_t width) {
    s.resize(std::max(s.size(), width), ' ');
    return s;
}

// Row 25 of the caller information: the date, the level and the flags, then the two texts
// that stand at fixed columns.
std::string row25(const std::string& start) {
    return pad(pad(start, 45) + "ALT-H=Help", 65) + "Orvel-Quintara";
}

TEST_F(Sysop, CallerInformationOfEverySession) {
    struct Case {
        const char* name;
        Session kind;
        std::function<void()> tweak;
        std::string row24;  // up to the clock (68 columns)
        std::string row25;  // 79 columns
        int node_cols;      // the node field: its columns and attribute
        uint8_t node_attr;
    };
    const auto none = [] {};
    const Case cases[] = {
        {"DOOR.SYS", Session::door_sys, none, "   (38400) JOHN SMITH - TOWN",
         row25("09/19/92  Sec=110          "), 3, 0x0B},
        {"DORINFO1.DEF", Session::dorinfo, none, "1  (38400) JOHN SMITH - RENO NV",
         row25("09/19/92  Sec=30          "), 3, 0x0B},
        {"CALLINFO.BBS", Session::callinfo, none, "   (38400E) JOHN SMITH",
         row25("09/19/92  Sec=50          "), 3, 0x0B},
        {"GENERIC.SYS", Session::generic, none, "   JOHN SMITH", row25("09/19/92          (B)"), 3, 0x70},
        {"PCBOARD.SYS", Session::pcboard, none, "12 (38400E) JOHN SMITH", row25("09/19/92          (B)"), 3,
         0x0B},
        {"PCBOARD.SYS and users file", Session::pcboard_users, none, "12 (38400E) JOHN SMITH - RENO",
         row25("09/19/92  Sec=120          (B)"), 3, 0x0B},
        {"PCBoard 12", Session::pcboard12, none, "   (9600) JOHN SMITH", row25("09/19/92          (B)"), 3,
         0x70},
        {"local", Session::local, [] { tw_error_connection = 1; }, "   (Local) JOHN SMITH",
         row25("09/19/92  Sec=110          "), 3, 0x0B},
        {"user record 1 is the sysop", Session::pcboard, [] { tw_user_record = 1; }, "12 (38400E) SYSOP",
         row25("09/19/92          (B)"), 3, 0x0B},
        {"user record 1 with the name kept", Session::pcboard,
         [] {
             tw_user_record = 1;
             tw_etadpu_posys = 1;
         },
         "12 (38400E) JOHN SMITH", row25("09/19/92          (B)"), 3, 0x0B},
        {"three-digit node", Session::pcboard, [] { std::strcpy(tw_node.data(), "123"); },
         "123 (38400E) JOHN SMITH", row25("09/19/92          (B)"), 4, 0x0B},
        {"every flag marker", Session::pcboard, [] { tw_callalarm = tw_printer = 1; },
         "12 (38400E) JOHN SMITH", row25("09/19/92          (A)(B)(P)"), 3, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind);
        tw_pagebell = 1;
        c.tweak();
        tw_update_status();
        EXPECT_EQ(cells(24), pad(c.row24, 68) + "10:00 09:58 ");
        EXPECT_EQ(cells(25, 1, 79), c.row25);
        EXPECT_EQ(attr_of(24, 1, c.node_cols), c.node_attr);
        EXPECT_EQ(attr_of(24, c.node_cols + 1, 80 - c.node_cols), 0x70);
        EXPECT_EQ(attr_of(25, 1, 80), 0x70);
        EXPECT_EQ(tw_status_mode, 1);
    }
}

TEST_F(Sysop, AShortRow24StillLeavesRow25AtItsPlace) {
    // No node and no logon time: row 24 ends before column 80, and row 25's text still starts
    // in its first column instead of running on at the end of row 24.
    std::strcpy(tw_node.data(), "");
    std::strcpy(tw_time_logged.data(), "");
    tw_blank_status();
    tw_update_status();
    EXPECT_EQ(cells(24), pad(pad("(38400E) JOHN SMITH", 67) + "10:00  ", 80));
    EXPECT_EQ(cells(25, 1, 79), row25("09/19/92          "));
    EXPECT_EQ(tw_cursor_row(), 1);
}

TEST_F(Sysop, RedrawsLeaveTheSessionsScreenCursorAndAttribute) {
    // A session's screen: rows 1 to 23 full, the cursor in the middle of row 23.
    for (int r = 1; r <= 23; ++r) {
        tw_set_r_c(static_cast<int16_t>(r), 1);
        for (int c = 0; c < 79; ++c) tw_local_putc(static_cast<uint8_t>('a' + r % 26));
    }
    tw_set_r_c(23, 40);
    tw_set_attribute(0x1E);
    std::string before;
    for (int r = 1; r <= 23; ++r) before += cells(r) + "\n";
    const int16_t views[] = {1, 2, 3, 5, 6, 9};
    for (int16_t mode : views) {
        SCOPED_TRACE(mode);
        tw_status_mode = mode;
        tw_draw_status();
        tw_status_busy = 0;
        std::string after;
        for (int r = 1; r <= 23; ++r) after += cells(r) + "\n";
        EXPECT_EQ(after, before);
        EXPECT_EQ(tw_cursor_row(), 23);
        EXPECT_EQ(tw_cursor_col(), 40);
        EXPECT_EQ(tw_get_attribute(), 0x1E);
        EXPECT_EQ(tw_text_window.bottom, 22);
    }
    // Mode 9 is no view: drawn and stored as the caller information.
    EXPECT_EQ(tw_status_mode, 1);
    // Output afterwards still scrolls the window only.
    tw_local_puts("\r\nnext line");
    EXPECT_EQ(row_text(23), "next line");
    EXPECT_EQ(cells(24, 1, 3), "12 ");
}

TEST_F(Sysop, BlankRowsCoverColumn80WithoutAScroll) {
    tw_set_r_c(1, 1);
    tw_local_puts("top row");
    tw_blank_status();
    EXPECT_EQ(cells(24) + cells(25), std::string(160, ' '));
    EXPECT_EQ(attr_of(24, 1, 80), 0x70);
    EXPECT_EQ(attr_of(25, 1, 80), 0x70);
    EXPECT_EQ(row_text(1), "top row");
    EXPECT_EQ(tw_status_mode, 1);  // set back after the blank view
}

TEST_F(Sysop, AltHRunsThroughTheViews) {
    press({key::kAltH});
    poll_keys();
    EXPECT_EQ(tw_status_mode, 2);
    EXPECT_EQ(row_text(24), "12  Alt ->  N=Next X=DOS H=Com port status");
    EXPECT_EQ(row_text(25), "   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
    EXPECT_EQ(attr_of(24, 4, 77), 0x70);

    press({key::kAltH});
    poll_keys();
    EXPECT_EQ(tw_status_mode, 3);
    EXPECT_EQ(row_text(24), "12  DTE Baud: 38400 ErrCorr: Yes                  CTS: 1 DCD: 1");
    EXPECT_EQ(row_text(25), "   Carrier : 38400  Uart   : 16550A FIFO enabled  DSR: 1 DTR: 1");
    EXPECT_EQ(cells(24, 20, 10), " ErrCorr: ");
    EXPECT_EQ(cells(24, 50, 14), " CTS: 1 DCD: 1");
    EXPECT_EQ(cells(25, 50, 14), " DSR: 1 DTR: 1");

    press({key::kAltH});
    poll_keys();
    EXPECT_EQ(tw_status_mode, 1);
    EXPECT_EQ(cells(24, 1, 22), "12 (38400E) JOHN SMITH");
}

TEST_F(Sysop, PortStatusShowsTheLinesAndTheWarnings) {
    // The caller's CTS drops: the driver holds its output; the caller paused it with Ctrl-S, and
    // a full transmit queue refused a byte.
    caller().set_cts(now_ms(), false);
    caller().set_dsr(now_ms(), false);
    sim::run_for_ms(20);
    tw_xoff_held = 1;
    tw_tx_overflows = 3;
    tw_fifo_burst = 1;
    tw_status_mode = 3;
    tw_draw_status();
    tw_status_busy = 0;
    EXPECT_EQ(cells(24, 50, 14), " CTS: 0 DCD: 1");
    EXPECT_EQ(cells(25, 50, 14), " DSR: 0 DTR: 1");
    EXPECT_EQ(cells(25, 20, 20), " Uart   : 8250/16450");
    EXPECT_EQ(cells(25, 67, 4), "FLOW");
    EXPECT_EQ(attr_of(25, 67, 4), 0xF0);
    EXPECT_EQ(cells(24, 67, 11), "TQUEUE FULL");
    EXPECT_EQ(attr_of(24, 67, 11), 0xF0);
    tw_fifo_burst = 15;

    // A local session has no UART to ask.
    open(Session::local);
    tw_blank_status();
    tw_status_mode = 3;
    tw_draw_status();
    tw_status_busy = 0;
    EXPECT_EQ(cells(25, 1, 35), "   Carrier : Local  Uart   : N/A   ");
}

TEST_F(Sysop, ViewsLastUntilTheMinuteRedraw) {
    tw_status_seconds = 0;
    tw_ticks = 0;
    const uint32_t start = pc::bios::tick_count();
    press({key::kAltH});
    poll_keys();
    ASSERT_EQ(tw_status_mode, 2);
    // 59 of the timer hook's seconds of 19 ticks: 1121 ticks, about 61.6 s.
    while (pc::bios::tick_count() - start < 1110) tw_inkey();
    EXPECT_EQ(tw_status_mode, 2);
    EXPECT_EQ(cells(24, 4, 6), " Alt -");
    while (pc::bios::tick_count() - start < 1130) tw_inkey();
    EXPECT_EQ(tw_status_mode, 1);
    EXPECT_EQ(cells(24, 1, 22), "12 (38400E) JOHN SMITH");
    EXPECT_EQ(cells(24, 69, 5), "10:01");
}

TEST_F(Sysop, NothingIsDrawnWhileBusyOrWithTheDisplayOff) {
    const std::string rows = cells(24) + cells(25);
    tw_status_busy = 1;
    press({key::kAltH, key::kAltN});
    poll_keys();
    tw_status_due = 1;
    tw_update_status();
    tw_blank_status();
    EXPECT_EQ(cells(24) + cells(25), rows);
    EXPECT_EQ(tw_status_mode, 1);
    EXPECT_EQ(tw_status_due, 0);
    EXPECT_EQ(image(8, 1), " ");

    tw_status_busy = 0;
    tw_display = 0;
    press({key::kAltH, key::kAltN});
    poll_keys();
    tw_blank_status();
    EXPECT_EQ(cells(24) + cells(25), rows);
    EXPECT_EQ(image(8, 1), " ");
}

TEST_F(Sysop, KeysFasterThanTheDrawingAreAllTakenInOrder) {
    // Alt-H to the help, Alt-H to the port status, F3 back to the caller information (with the
    // printer on), Alt-H to the help again: sixteen keys pressed at one moment.
    for (int i = 0; i < 4; ++i) press({key::kAltH, key::kAltH, key::kF3, key::kAltH});
    tw_cmdline.fill(0);
    press({key::kEnter});
    tw_get_cmdline();
    EXPECT_EQ(tw_cmdline[0], '\0');
    EXPECT_EQ(tw_status_mode, 2);
    EXPECT_EQ(tw_printer, 0);  // four flips
    EXPECT_EQ(image(2, 2), " 0");
    EXPECT_EQ(row_text(24), "12  Alt ->  N=Next X=DOS H=Com port status");
}

TEST_F(Sysop, FlagTogglesWriteTheImageAndTheMarkers) {
    struct Case {
        const char* name;
        uint16_t key;
        int16_t* flag;
        int offset;
        const char* marker;
    };
    const Case cases[] = {
        {"F3 printer", key::kF3, &tw_printer, 2, "(P)"},
        {"F4 page bell", key::kF4, &tw_pagebell, 4, "(B)"},
        {"F7 caller alarm", key::kF7, &tw_callalarm, 6, "(A)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(Session::pcboard);
        press({c.key});
        poll_keys();
        EXPECT_EQ(*c.flag, 1);
        EXPECT_EQ(image(c.offset, 2), "-1");
        EXPECT_EQ(cells(25, 19, 3), c.marker);
        if (c.key == key::kF7) {
            EXPECT_EQ(tw_silent, 1);
        }
        press({c.key});
        poll_keys();
        EXPECT_EQ(*c.flag, 0);
        EXPECT_EQ(image(c.offset, 2), " 0");
        EXPECT_EQ(cells(25, 19, 3), "   ");
        if (c.key == key::kF7) {
            EXPECT_EQ(tw_silent, 0);
        }
        EXPECT_EQ(image(0, 9), "-1 0 0 0 ");
    }
}

TEST_F(Sysop, CallAlarmSilencesTheTimeoutWarning) {
    press({key::kF7});
    poll_keys();
    ASSERT_EQ(tw_silent, 1);
    tw_warning_beep();
    EXPECT_EQ(tw_beep_on, 0);
    EXPECT_EQ(take_caller().back(), '\a');  // the caller still gets the bell byte
}

TEST_F(Sysop, SysopFlagKeys) {
    struct Case {
        const char* name;
        std::vector<uint16_t> keys;
        const char* flag;
    };
    const Case cases[] = {
        {"Alt-N", {key::kAltN}, "N"},
        {"Alt-N twice", {key::kAltN, key::kAltN}, " "},
        {"Alt-N then Alt-X", {key::kAltN, key::kAltX}, "X"},
        {"Alt-X then Alt-H then Alt-X", {key::kAltX, key::kAltH, key::kAltX}, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(Session::pcboard);
        for (uint16_t k : c.keys) {
            press({k});
            poll_keys();
        }
        EXPECT_EQ(image(8, 1), c.flag);
        EXPECT_EQ(cells(24, 74, 1), c.flag);
        EXPECT_EQ(attr_at(24, 74), c.flag[0] == ' ' ? 0x70 : 0xF0);
        EXPECT_EQ(tw_status_mode, 1);
        // A later redraw shows the stored flag.
        tw_blank_status();
        tw_update_status();
        EXPECT_EQ(cells(24, 74, 1), c.flag);
        EXPECT_EQ(attr_at(24, 74), c.flag[0] == ' ' ? 0x70 : 0xF0);
    }
    // A text drop file carries no flag back: the key is taken, nothing changes.
    open(Session::dorinfo);
    const std::string rows = cells(24) + cells(25);
    press({key::kAltN});
    poll_keys();
    EXPECT_EQ(cells(24) + cells(25), rows);
    EXPECT_EQ(tw_pcbsys_image[8], 0);
    EXPECT_EQ(tw_scan_code, 0);
}

TEST_F(Sysop, KeysNotTakenEndLineInputWithTheirScanCode) {
    struct Case {
        const char* name;
        Session kind;
        int16_t no_fkeys;
        uint16_t key;
        bool taken;
    };
    const Case cases[] = {
        {"F3 in a DOOR.SYS session", Session::door_sys, 0, key::kF3, false},
        {"Alt-N in a CALLINFO.BBS session", Session::callinfo, 0, key::kAltN, false},
        {"F7 in a DORINFO session", Session::dorinfo, 0, key::kF7, true},
        {"F5 with NO_FKEYS", Session::pcboard, 1, key::kF5, false},
        {"F9 with NO_FKEYS", Session::pcboard, 1, key::kF9, false},
        {"Alt-H with NO_FKEYS", Session::pcboard, 1, key::kAltH, true},
        {"F1 is no sysop key", Session::pcboard, 0, key::kF1, false},
        {"F6 is no sysop key", Session::pcboard, 0, key::kF6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.kind);
        tw_NO_FKEYS = c.no_fkeys;
        press({c.key});
        if (c.taken) press({key::kEnter});
        tw_get_cmdline();
        EXPECT_EQ(tw_scan_code, c.taken ? 0 : c.key);
        EXPECT_EQ(tw_DUMP_USER, 0);
    }
    // Alt-H still changes the view with NO_FKEYS.
    EXPECT_EQ(tw_status_mode, 1);
    open(Session::pcboard);
    tw_NO_FKEYS = 1;
    press({key::kAltH});
    poll_keys();
    EXPECT_EQ(tw_status_mode, 2);
}

TEST_F(Sysop, F9TurnsTheLocalScreenOffAndOn) {
    tw_s_puts("before\r\n");
    press({key::kF9});
    poll_keys();
    EXPECT_EQ(tw_display, 0);
    EXPECT_EQ(image(0, 2), " 0");
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row_text(r), "") << "row " << r;
    // Keys still work, and the caller still gets the session; nothing shows locally.
    take_caller();
    tw_s_puts("hidden");
    press({key::kAltH, key::kF3});
    poll_keys();
    EXPECT_EQ(tw_printer, 1);
    EXPECT_EQ(take_caller(), "hidden");
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row_text(r), "") << "row " << r;

    press({key::kF9});
    poll_keys();
    EXPECT_EQ(tw_display, 1);
    EXPECT_EQ(image(0, 2), "-1");
    EXPECT_EQ(row_text(1), "<Screen Display On>");
    EXPECT_EQ(cells(24, 1, 22), "12 (38400E) JOHN SMITH");
    EXPECT_EQ(cells(25, 19, 3), "(P)");
    EXPECT_EQ(take_caller(), "");  // the notice is local
    EXPECT_EQ(tw_cursor_row(), 1);
    EXPECT_EQ(tw_cursor_col(), 20);
    EXPECT_EQ(tw_text_window.bottom, 22);
}

TEST_F(Sysop, F8EndsTheDoorFromAnyInput) {
    const std::pair<const char*, std::function<void()>> waits[] = {
        {"line input", [] { tw_get_cmdline(); }},
        {"wait for a key", [] { tw_wait_keypress(); }},
        {"wait for Enter", [] { tw_force_enter(); }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        open(Session::door_sys);
        press({key::kF8});
        wait();
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_option, kLogoffSysop);
        EXPECT_EQ(tw_scan_code, 0);
    }
}

TEST_F(Sysop, ClearScreenClearsEverythingAndAsksForARedraw) {
    tw_s_puts("text");
    tw_clear_screen();
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(row_text(r), "") << "row " << r;
    EXPECT_EQ(attr_of(25, 1, 80), 0x07);
    EXPECT_EQ(tw_status_due, 1);
    EXPECT_EQ(take_caller(), "text");  // only the local screen changes
    tw_inkey();
    EXPECT_EQ(cells(24, 1, 22), "12 (38400E) JOHN SMITH");
    EXPECT_EQ(tw_status_due, 0);
}

}  // namespace
