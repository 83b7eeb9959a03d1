// The sysop's chat (F10): both sides see both sides' keys with CR followed by LF, nothing is
// edited, only the sysop's Esc ends it, and a session that must end (the caller hung up, the
// sysop's F8) ends only after the chat.
#include <csignal>
#include <functional>

#include "pc/key_queue.h"
#include "tests/sysop/rig.h"

namespace {

namespace key = pc::key;

TEST_F(Sysop, ChatShowsBothSidesUntilTheSysopsEsc) {
    const uint64_t t = now_ms();
    take_caller();
    press({key::kF10});
    // The caller: a line with a back space and an Esc in it, then a function key.
    caller().send(t + 100, "hi x\b\x1b\r");
    caller().send(t + 200, std::string("ok\0\x3B", 4));
    host().type(t + 400, "yo");
    host().key(t + 450, "Enter");
    host().snapshot_at(t + 900);
    host().key(t + 1000, "Esc");
    host().key(t + 1100, "Enter");  // ends the line input the chat interrupted
    tw_get_cmdline();
    EXPECT_EQ(tw_chatmode, 1);
    EXPECT_EQ(tw_cmdline[0], '\0');
    EXPECT_GE(now_ms(), t + 1100);

    EXPECT_EQ(take_caller(),
              "\x1b[2J\x1b[H"
              "Press (ESC) to end chat mode. Sysop chat active. \r\n"
              "hi x\b\x1b\r\n"
              "ok\r\n"
              "yo\r\n"
              "\x1b[2J\x1b[H"
              "\r\nSysop chat ended. ");
    ASSERT_EQ(host().snapshots().size(), 1u);
    const std::string& during = host().snapshots()[0];
    EXPECT_NE(during.find("|Press (ESC) to end chat mode. Sysop chat active. "), std::string::npos) << during;
    EXPECT_NE(during.find("|hi ←"), std::string::npos) << during;  // the back space moved back over x
    EXPECT_NE(during.find("|ok "), std::string::npos) << during;
    EXPECT_NE(during.find("|yo "), std::string::npos) << during;
    EXPECT_EQ(row_text(1), "");
    EXPECT_EQ(row_text(2), "Sysop chat ended.");
    EXPECT_EQ(cells(24, 1, 22), "12 (38400E) JOHN SMITH");  // the cleared status rows come back
}

TEST_F(Sysop, AnEndingSessionWaitsForTheSysopsEsc) {
    struct Case {
        const char* name;
        std::function<void(sim::SimHost&, uint64_t)> end;
        int16_t option;
    };
    // What the sysop may still do about: the sysop's own exit key, Ctrl-Break (and SIGINT, which
    // is Ctrl-Break here). The time limit and the keyboard time-out are not looked at in a chat.
    const Case cases[] = {
        {"the sysop's F8", [](sim::SimHost& h, uint64_t t) { h.key(t + 1000, "F8"); }, kLogoffSysop},
        {"SIGINT", [](sim::SimHost& h, uint64_t t) { h.signal(t + 1000, SIGINT); }, kLogoffNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(Session::door_sys);
        const uint64_t t = now_ms();
        press({key::kF10});
        c.end(host(), t);
        host().type(t + 8000, "still here");
        host().key(t + 9000, "Alt-H");  // the sysop keys keep working
        host().snapshot_at(t + 9500);
        host().key(t + 10'000, "Esc");
        tw_get_cmdline();
        EXPECT_GE(now_ms(), t + 10'000);
        EXPECT_LT(now_ms(), t + 10'100);  // the line input returned at once after the chat
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_option, c.option);
        ASSERT_EQ(host().snapshots().size(), 1u);
        EXPECT_NE(host().snapshots()[0].find("still here"), std::string::npos);
        EXPECT_NE(host().snapshots()[0].find("Alt ->  N=Next"), std::string::npos);
        // A session that must end clears no screen; the notice follows the chat.
        EXPECT_EQ(row_text(3), "Sysop chat ended.");
    }
}

// Nobody left to chat with: a hang-up, SIGHUP or SIGTERM ends the chat as the sysop's Esc would,
// and the wait the chat interrupted returns at once.
TEST_F(Sysop, AHangUpOrASignalEndsTheChat) {
    struct Case {
        const char* name;
        std::function<void(sim::SimHost&, uint64_t)> end;
        int16_t option;
        uint64_t within_ms;  // after the event
    };
    const Case cases[] = {
        // Ten carrier samples on a modem line.
        {"the caller hangs up", [](sim::SimHost& h, uint64_t t) { h.caller(0).hang_up(t + 1000); },
         kLogoffCarrierLost, 5500},
        {"SIGHUP", [](sim::SimHost& h, uint64_t t) { h.signal(t + 1000, SIGHUP); }, kLogoffCarrierLost, 60},
        {"SIGTERM", [](sim::SimHost& h, uint64_t t) { h.signal(t + 1000, SIGTERM); }, kLogoffSysop, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(Session::door_sys);
        const uint64_t t = now_ms();
        press({key::kF10});
        c.end(host(), t);
        tw_get_cmdline();
        EXPECT_LT(now_ms(), t + 1000 + c.within_ms);
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_option, c.option);
        EXPECT_EQ(row_text(3), "Sysop chat ended.");
    }
}

}  // namespace
