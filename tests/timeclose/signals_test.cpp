// Host signals of a session: what each one records, and a signal or the time limit arriving
// while the door waits at a prompt ending the session through the closing path, with the drop
// file written back whole.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/timeclose/rig.h"

namespace {

TEST(Signals, WhatEachSignalRecords) {
    struct Case { const char* name; int signal; int16_t dump_before, option_before;
                  int16_t option, dump, carrier_lost; };
    const Case cases[] = {
        {"SIGHUP: carrier lost", SIGHUP, 0, 0, kLogoffCarrierLost, 1, 1},
        {"SIGHUP overrides an earlier reason", SIGHUP, 1, kLogoffTimeExpired, kLogoffCarrierLost, 1, 1},
        {"SIGTERM: the sysop's request", SIGTERM, 0, 0, kLogoffSysop, 1, 0},
        {"SIGTERM while already ending keeps its reason", SIGTERM, 1, kLogoffTimeExpired,
         kLogoffTimeExpired, 1, 0},
        {"SIGINT: as Ctrl-Break", SIGINT, 0, 0, kLogoffNormal, 1, 0},
        {"other signals are ignored", SIGUSR1, 0, 0, kLogoffNormal, 0, 0},
        {"SIGPIPE is ignored", SIGPIPE, 0, 0, kLogoffNormal, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw_reset_end();
        tw_set_logoff_reason(c.option_before);
        if (c.dump_before != 0) tw_end_session(doorkit::EndSource::door, doorkit::kKeepReason);
        pc::Regs r;
        r.ax = static_cast<uint16_t>(c.signal);
        tw_signal_hook(r);
        EXPECT_EQ(tw_option, c.option);
        EXPECT_EQ(tw_DUMP_USER, c.dump);
        EXPECT_EQ(tw_carrier_lost, c.carrier_lost);
    }
    tw_reset_end();
}

// The one owner of the session's end: the first end logs its source, a later one only when it
// changes the reason, and the chat's question counts only the ends that leave nobody to chat with.
TEST(SessionEnd, OneOwnerLogsTheSourceAndKeepsTheChatsExceptions) {
    rig::Pc pc(10, 0, 0);
    struct Step { doorkit::EndSource source; int16_t reason; bool first_only; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int16_t option;
        bool chat_ends;
        std::vector<std::string> log;  // the "session ending:" lines, in order
    };
    using S = doorkit::EndSource;
    const int16_t keep = doorkit::kKeepReason;
    const Case cases[] = {
        {"F8", {{S::exit_key, kLogoffSysop, false}}, kLogoffSysop, false, {"sysop (F8)"}},
        {"F8 then the same again logs once", {{S::exit_key, kLogoffSysop, false}, {S::exit_key, kLogoffSysop, false}},
         kLogoffSysop, false, {"sysop (F8)"}},
        {"F8 then a hang-up: the reason changes, the chat ends",
         {{S::exit_key, kLogoffSysop, false}, {S::hang_up, kLogoffCarrierLost, false}}, kLogoffCarrierLost, true,
         {"sysop (F8)", "carrier lost (hang-up)"}},
        {"time limit then SIGTERM keeps the reason, ends a chat",
         {{S::time_limit, kLogoffTimeExpired, false}, {S::sigterm, kLogoffSysop, true}}, kLogoffTimeExpired, true,
         {"time expired (time limit)"}},
        {"Ctrl-Break keeps the default reason", {{S::ctrl_break, keep, false}}, kLogoffNormal, false,
         {"normal (Ctrl-Break)"}},
        {"the keyboard time-out waits for the sysop in a chat", {{S::keyboard_timeout, kLogoffKeyboardTimeout, false}},
         kLogoffKeyboardTimeout, false, {"keyboard time-out (keyboard time-out)"}},
        {"SIGHUP ends a chat", {{S::sighup, kLogoffCarrierLost, false}}, kLogoffCarrierLost, true,
         {"carrier lost (SIGHUP)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw_reset_end();
        const size_t before = pc.host.log_lines().size();
        EXPECT_FALSE(tw_session_ending());
        for (const Step& st : c.steps) {
            if (st.first_only) tw_end_session_first(st.source, st.reason);
            else tw_end_session(st.source, st.reason);
        }
        EXPECT_TRUE(tw_session_ending());
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_option, c.option);
        EXPECT_EQ(tw_chat_must_end(), c.chat_ends);
        std::vector<std::string> ending;
        for (size_t i = before; i < pc.host.log_lines().size(); ++i) {
            const std::string& l = pc.host.log_lines()[i];
            const size_t at = l.find("session ending: ");
            if (at != std::string::npos) ending.push_back(l.substr(at + 16));
        }
        EXPECT_EQ(ending, c.log);
    }
    // The closing's drain is the one wait that stays although the session is ending.
    EXPECT_TRUE(tw_drain_must_leave());
    tw_closing_drain(true);
    EXPECT_FALSE(tw_drain_must_leave());
    tw_closing_drain(false);
    tw_reset_end();
}

TEST(Signals, HookSitsAtTheHostSignalVectorWhileTheSessionIsOpen) {
    rig::Pc pc(10, 0, 0);
    rig::open_remote_port();
    EXPECT_EQ(pc::get_vector(pc::kHostSignalVector), &tw_signal_hook);
    tw_text_dropfile = 1;
    tw_close_door();
    EXPECT_NE(pc::get_vector(pc::kHostSignalVector), &tw_signal_hook);
}

// Once the closing has begun a signal changes nothing: the kit's hook only records it, and after
// the hooks are gone (the rest of the door's exit handler) the machine's default handler does
// the same instead of ending the program inside its exit handler with 128 + the signal.
TEST(Signals, ASignalDuringTheClosingIsOnlyRecorded) {
    rig::Pc pc(10, 0, 0);
    rig::open_remote_port();
    tw_text_dropfile = 1;
    tw_end_session(doorkit::EndSource::exit_key, kLogoffSysop);
    tw_closing_drain(true);
    pc::Regs hup;
    hup.ax = SIGHUP;
    tw_signal_hook(hup);
    EXPECT_EQ(tw_option, kLogoffSysop) << "the closing keeps its reason";
    EXPECT_TRUE(tw_session_ended_by(doorkit::EndSource::sighup)) << "the signal is recorded";
    tw_closing_drain(false);
    tw_close_door();
    ASSERT_NE(pc::get_vector(pc::kHostSignalVector), &tw_signal_hook);
    const uint64_t now_ms = pc.now_ns() / 1'000'000;
    pc.host.signal(now_ms, SIGTERM);
    pc.host.signal(now_ms, SIGHUP);
    pc::bios::wait_ms(10);  // safe points: the signals reach the machine's default handler
    EXPECT_EQ(pc::signals_recorded(), 2);
    EXPECT_EQ(tw_option, kLogoffSysop);
    tw_reset_end();
    EXPECT_EQ(pc::signals_recorded(), 0);
}

// The door waits for a line; the session ends by a signal or by the clock. The door then leaves
// and its exit handler closes: the caller gets the reason's message (none after a hang-up; the
// hang-up command goes to the modem once DTR has dropped it), and PCBOARD.SYS holds the minutes
// left and the credit.
TEST(Signals, PromptEndsThroughTheClosingPath) {
    struct Case { const char* name; int signal; int16_t min_left; int16_t option, carrier_lost;
                  const char* caller_gets; const char* modem_gets; uint64_t ends_after_s;
                  uint16_t minutes_left; };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, 30, kLogoffSysop, 0,
         "\r\n\r\n\aSysop has requested your return to the board...", "", 30, 30},
        {"SIGHUP", SIGHUP, 30, kLogoffCarrierLost, 1, "", "ATH1\r", 30, 30},
        {"time runs out", 0, 0, kLogoffTimeExpired, 0,
         "\r\n\r\n\a Returning to system, time Expired!", "", 60, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig::Pc pc(10, 0, 0);
        rig::PcbsysFile file;
        ASSERT_GE(tw_pcbsys_handle, 0);
        tw_PCB = 1;
        tw_FORCEOFFHOOK = 1;
        tw_min_left = c.min_left;
        tw_time_credit = 5;
        rig::stamp_opening();
        tw_open_time_setup();
        rig::open_remote_port();
        if (c.signal != 0) pc.host.signal(30'000, c.signal);
        const size_t before = pc.sent_count();

        tw_get_cmdline();

        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_option, c.option);
        EXPECT_EQ(tw_carrier_lost, c.carrier_lost);
        // Virtual time 0 is the opening at 10:00:00.
        EXPECT_GE(pc.now_ns(), c.ends_after_s * rig::kNsPerSecond);
        EXPECT_LT(pc.now_ns(), (c.ends_after_s + 1) * rig::kNsPerSecond);

        tw_close_door();

        EXPECT_EQ(pc.sent_since(before), c.caller_gets);
        EXPECT_EQ(pc.caller.modem_received(), c.modem_gets);
        const std::string after = file.bytes();
        ASSERT_EQ(after.size(), 160u);
        EXPECT_EQ(rig::word_at(after, 109), c.minutes_left);
        EXPECT_EQ(rig::word_at(after, 78), 5);
        EXPECT_EQ(after.substr(0, 78), rig::PcbsysFile::original().substr(0, 78));
    }
}

}  // namespace
