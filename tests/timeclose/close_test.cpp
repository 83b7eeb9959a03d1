// Closing the door: what the caller and the local screen get for each logoff reason, the
// hang-up after a carrier loss, and the PCBOARD.SYS and users-file write-back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "tests/timeclose/rig.h"

namespace {

// Reasons 2 to 4 arrive with the session being dumped, as their setters leave it; the closing
// must still get the whole message out to the caller before it gives the port back.
TEST(CloseMessage, EachReasonReachesCallerAndScreen) {
    struct Case { int16_t option, dump; const char* message; const char* shown; };
    const Case cases[] = {
        {0, 0, "Returning to system, Please wait...      \r\n", "Returning to system, Please wait..."},
        {2, 1, "\r\n\aAutomatic disconnect, Keyboard Timeout!", "Automatic disconnect, Keyboard Timeout!"},
        {3, 1, "\r\n\aSysop has requested your return to the board...",
         "Sysop has requested your return to the board..."},
        {4, 1, "\r\n\a Returning to system, time Expired!", " Returning to system, time Expired!"},
        {5, 0, "Thanks for calling, \r\n", "Thanks for calling,"},
    };
    for (const Case& c : cases) {
        for (int16_t graphics : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "reason " << c.option << " graphics " << graphics);
            rig::Pc pc(10, 0, 0);
            rig::open_remote_port();
            tw_text_dropfile = 1;
            tw_graphics = graphics;
            tw_logoff_color = 10;
            tw_set_logoff_reason(c.option);
            if (c.dump != 0) tw_end_session(doorkit::EndSource::door, doorkit::kKeepReason);
            const size_t before = pc.sent_count();

            tw_close_door();

            const std::string colour = graphics ? "\x1b[1;32m" : "";
            EXPECT_EQ(pc.sent_since(before), "\r\n" + colour + c.message);
            EXPECT_EQ(pc.screen_attr_of(c.shown), graphics ? 0x0A : 0x07);
            EXPECT_EQ(tw_logoff_remote, 1);
            EXPECT_EQ(tw_DUMP_USER, c.dump);  // given back after the port was closed
            EXPECT_EQ(tw_port_open & 1, 0);
        }
    }
}

TEST(CloseMessage, LocalSessionShowsTheMessageOnTheScreen) {
    rig::Pc pc(10, 0, 0);
    tw_text_dropfile = 1;
    tw_set_logoff_reason(kLogoffSysop);
    tw_close_door();
    EXPECT_NE(pc.screen_text().find("Sysop has requested your return to the board..."),
              std::string::npos);
    EXPECT_TRUE(pc.caller.received().empty());
}

// After a carrier loss the message goes to the local screen only (shown even when the sysop had
// the screen off), and the modem is taken off hook: DTR low for 2 s, high, 2 s, "ATH1\r". The
// simulated modem hangs up when DTR drops, so the command reaches the modem and not the caller.
TEST(CloseCarrierLost, HangsUpAndTellsOnlyTheSysop) {
    struct Case { const char* name; int16_t force_offhook, stalled; int16_t expect_option;
                  bool offhook; bool modem_line = true; };
    const Case cases[] = {
        {"off hook wanted", 1, 0, kLogoffCarrierLost, true},
        {"no off hook", 0, 0, kLogoffCarrierLost, false},
        {"output stalled: no hang-up handling", 1, 1, kLogoffKeyboardTimeout, false},
        // The sequence talks to a modem: a socket, a pipe or a pseudo-terminal has none.
        {"off hook wanted on a line without modem control", 1, 0, kLogoffCarrierLost, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(10, 0, 0);
        pc.caller.set_modem_control(c.modem_line);
        tw_min_left = 30;  // the key polls of the closing's drains check the time as well
        rig::stamp_opening();
        rig::open_remote_port();
        tw_text_dropfile = 1;
        tw_FORCEOFFHOOK = c.force_offhook;
        tw_display = 0;
        if (c.stalled) {
            // CTS gone: the output is held in the ring, and the closing must throw it away.
            pc.set_cts(false);
            tw_s_puts("held and never sent");
        }
        // What the timer hook leaves when the carrier goes (reason 2 stands for whatever the
        // session recorded before).
        pc.set_carrier(false);
        tw_end_session(doorkit::EndSource::door, kLogoffKeyboardTimeout);
        tw_end_session(doorkit::EndSource::hang_up, kLogoffKeyboardTimeout);
        tw_tx_stalled = c.stalled;
        const size_t sent_before = pc.sent_count();
        const size_t controls_before = pc.caller.control_log().size();
        const uint64_t t0 = pc.now_ns();

        tw_close_door();

        EXPECT_EQ(tw_option, c.expect_option);
        EXPECT_EQ(tw_logoff_remote, 0);
        const std::string sent = pc.sent_since(sent_before);
        EXPECT_EQ(sent.find("CARRIER LOST"), std::string::npos);
        const bool on_screen = pc.screen_text().find("CARRIER LOST!!") != std::string::npos;
        EXPECT_EQ(on_screen, !c.stalled);
        EXPECT_EQ(tw_display, c.stalled ? 0 : 1);
        if (c.stalled) {
            EXPECT_EQ(sent.find("held"), std::string::npos);
        }

        const std::string modem = pc.caller.modem_received();  // all of it: a fresh line
        const size_t ath = modem.find("ATH1\r");
        EXPECT_EQ(ath != std::string::npos, c.offhook);
        if (!c.modem_line) {
            EXPECT_TRUE(pc.dtr_changes(controls_before).empty()) << "DTR is left alone";
            EXPECT_LT(pc.now_ns() - t0, rig::kNsPerSecond) << "no 4 s of DTR handling";
        }
        if (!c.offhook) continue;
        EXPECT_EQ(sent, "");  // nothing of the message, and the command went to the modem
        EXPECT_EQ(modem, "ATH1\r");
        const auto dtr = pc.dtr_changes(controls_before);
        size_t i = 0;
        while (i < dtr.size() && dtr[i].on) ++i;
        size_t j = i;
        while (j < dtr.size() && !dtr[j].on) ++j;
        ASSERT_LT(j, dtr.size()) << "DTR was not dropped and raised again";
        const auto low = dtr[i], high = dtr[j];
        EXPECT_GE(low.at_ns, t0);
        EXPECT_EQ(pc.caller.hang_up_ns(), low.at_ns);  // the modem hung up when DTR dropped
        EXPECT_GE(high.at_ns - low.at_ns, 2 * rig::kNsPerSecond);
        EXPECT_LT(high.at_ns - low.at_ns, 2 * rig::kNsPerSecond + rig::kNsPerSecond / 5);
        const uint64_t ath_at = pc.caller.modem_log().front().at_ns;  // its "A"
        EXPECT_GE(ath_at - high.at_ns, 2 * rig::kNsPerSecond);
    }
}

TEST(CloseCarrierLost, LocalSessionHasNoModemToHangUp) {
    rig::Pc pc(10, 0, 0);
    tw_text_dropfile = 1;
    tw_FORCEOFFHOOK = 1;
    tw_end_session(doorkit::EndSource::hang_up, kLogoffCarrierLost);
    const uint64_t t0 = pc.now_ns();
    tw_close_door();
    EXPECT_LT(pc.now_ns() - t0, rig::kNsPerSecond);  // no 4 s of DTR handling
    EXPECT_TRUE(pc.caller.control_log().empty());
    EXPECT_NE(pc.screen_text().find("CARRIER LOST!!"), std::string::npos);
}

// What the BBS finds in PCBOARD.SYS after the door: the whole 160 bytes, the minutes left and
// the credit in the words of the layout, everything else as the reader found it.
TEST(CloseWriteBack, ImageWordsAfterClosing) {
    struct Case { const char* name; int16_t pcb12, text, option; int16_t credit_in, granted;
                  uint16_t w78, w109, w119; };
    const uint16_t k78 = rig::word_at(rig::PcbsysFile::original(), 78);
    const uint16_t k109 = rig::word_at(rig::PcbsysFile::original(), 109);
    const uint16_t k119 = rig::word_at(rig::PcbsysFile::original(), 119);
    const Case cases[] = {
        {"standard, credit 5 brought back", 0, 0, 0, 5, 0, 5, 18, k119},
        {"standard, 5 brought and 10 granted", 0, 0, 4, 5, 10, 15, 18, k119},
        {"PCBoard 12", 1, 0, 0, 5, 10, k78, k109, 15},
        {"text drop file writes nothing", 0, 1, 0, 5, 10, k78, k109, k119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(10, 0, 0);
        rig::PcbsysFile file;
        ASSERT_GE(tw_pcbsys_handle, 0);
        tw_PCB = 1;
        tw_PCB12 = c.pcb12;
        tw_text_dropfile = c.text;
        tw_min_left = 30;
        tw_time_credit = c.credit_in;
        rig::stamp_opening();
        tw_open_time_setup();
        tw_adjust_time_allowed(c.granted);
        tw_set_logoff_reason(c.option);
        pc.clock_to(10, 12, 0);

        tw_close_door();

        const std::string after = file.bytes();
        ASSERT_EQ(after.size(), 160u);
        EXPECT_EQ(rig::word_at(after, 78), c.w78);
        EXPECT_EQ(rig::word_at(after, 109), c.w109);
        EXPECT_EQ(rig::word_at(after, 119), c.w119);
        std::string rest = after, orig = rig::PcbsysFile::original();
        for (size_t off : {78, 109, 119}) {
            rest.replace(off, 2, "..");
            orig.replace(off, 2, "..");
        }
        EXPECT_EQ(rest, orig);
        if (!c.text) {
            EXPECT_EQ(tw_pcbsys_handle, -1);
        }
    }
}

TEST(CloseWriteBack, CallerWhoLoggedOffIsBlanked) {
    for (int16_t pcb12 : {0, 1}) {
        SCOPED_TRACE(pcb12 ? "PCBoard 12" : "standard");
        rig::Pc pc(10, 0, 0);
        rig::PcbsysFile file;
        tw_PCB = 1;
        tw_PCB12 = pcb12;
        tw_min_left = 30;
        tw_time_credit = 5;
        rig::stamp_opening();
        tw_open_time_setup();
        tw_set_logoff_reason(kLogoffCallerLeft);

        tw_close_door();

        const std::string after = file.bytes();
        ASSERT_EQ(after.size(), 160u);
        const std::string orig = rig::PcbsysFile::original();
        EXPECT_EQ(after.substr(0, 9), orig.substr(0, 9));
        EXPECT_EQ(after.substr(9, 119), std::string(119, ' '));
        EXPECT_EQ(after.substr(128), orig.substr(128));
        EXPECT_EQ(tw_time_credit_old, 5);  // the credit is not written for a caller who left
    }
}

// The users-file record goes back to its place when it changed, never for the sysop (user 1)
// and never in a PCBoard 12 session.
TEST(CloseWriteBack, UsersFileRecord) {
    struct Case { const char* name; int16_t record, changed, pcb12; bool written; };
    const Case cases[] = {
        {"changed record 3", 3, 1, 0, true},
        {"unchanged record 3", 3, 0, 0, false},
        {"changed record of user 1", 1, 1, 0, false},
        {"PCBoard 12 session", 3, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(10, 0, 0);
        rig::PcbsysFile file;  // for its directory
        const std::string users = file.dir + "/USERS";
        std::ofstream(users, std::ios::binary) << std::string(4 * 400, 'u');
        tw_PCB = 1;
        tw_PCB12 = c.pcb12;
        tw_USERSFILE = 1;
        tw_user_record = c.record;
        tw_user_changed = c.changed;
        tw_user_raw.fill('W');
        tw_users_handle = static_cast<int16_t>(pc::dos::open(users.c_str(), pc::dos::kReadWrite));
        ASSERT_GE(tw_users_handle, 0);

        tw_close_door();

        std::ifstream in(users, std::ios::binary);
        const std::string after{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string expect(4 * 400, 'u');
        if (c.written) expect.replace(static_cast<size_t>(c.record - 1) * 400, 400, std::string(400, 'W'));
        EXPECT_EQ(after, expect);
        if (!c.pcb12) {
            EXPECT_EQ(tw_users_handle, -1);
        }
    }
}

// A write-back that fails (PCBOARD.SYS on a full disk, a file size limit here, a users file whose handle was lost) is not
// passed over: the sysop's screen and the door log name the file, and the closing goes on as
// always, its logoff reason unchanged. A write-back that succeeds logs nothing.
TEST(CloseWriteBack, FailedWriteBackIsReported) {
    struct LogHost : sim::SimHost {
        using SimHost::SimHost;
        std::vector<std::string> lines;
        void log(std::string_view line) override { lines.emplace_back(line); }
    };
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full disk" : "room on the disk");
        rig::Pc rig_pc(10, 0, 0);
        LogHost host(rig_pc.host.options());
        pc::Machine machine(host, host.options().machine);
        pc::set_machine(&machine);
        rig::PcbsysFile file;  // for its directory and a record to read
        pc::dos::close(tw_pcbsys_handle);
        tw_pcbsys_handle = -1;
        const std::string users = file.dir + "/USERS";
        std::ofstream(users, std::ios::binary) << std::string(2 * 400, 'u');
        ASSERT_EQ(tw_read_pcboard_sys(file.path.c_str(), 160), 0);
        tw_user_record = 2;
        ASSERT_EQ(tw_read_user_record(users.c_str(), 400, tw_user.data()), 0);
        if (full) pc::dos::close(tw_users_handle);
        tw_USERSFILE = 1;
        tw_PCB12 = 0;
        tw_local = 1;
        tw_display = 1;
        tw_user_changed = 1;
        tw_set_logoff_reason(kLogoffSysop);

        // A full disk: no file may grow past 100 bytes, so the 160-byte image is written short.
        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        void (*saved_xfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);
        if (full) {
            struct rlimit small = saved;
            small.rlim_cur = 100;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        tw_close_door();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_xfsz);

        const std::string screen = sim::screen_text(machine.video());
        const std::string pcbsys_line = "Error writing system file -> " + file.path;
        const std::string users_line = "Error writing users file  -> " + users;
        EXPECT_EQ(screen.find(pcbsys_line) != std::string::npos, full) << screen;
        EXPECT_EQ(screen.find(users_line) != std::string::npos, full) << screen;
        EXPECT_NE(screen.find("Sysop has requested your return"), std::string::npos) << screen;
        const std::vector<std::string> logged =
            full ? std::vector<std::string>{pcbsys_line, users_line} : std::vector<std::string>{};
        EXPECT_EQ(host.lines, logged);
        EXPECT_EQ(tw_option, kLogoffSysop);
        EXPECT_EQ(tw_pcbsys_handle, -1);
        EXPECT_EQ(tw_users_handle, -1);
        pc::set_machine(&rig_pc.machine);
    }
}

}  // namespace
