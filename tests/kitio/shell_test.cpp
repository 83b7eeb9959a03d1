// The program runner and the sysop's DOS shell on the simulator: the transfer driver runs on
// the session's COM port after what the kit still had to send, reads what the caller sends
// meanwhile (the kit sees none of it), and the kit has its timer work and UART back afterwards;
// a caller who hangs up mid-transfer or during the sysop's shell ends the program and then the
// session; a local session runs the driver on the
// sysop's side; the shell runs the interpreter COMSPEC names (nothing without it on the door's
// own terminal), and one that cannot be run still gets the restoration and message 6.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doorkit/doorkit.h"
#include "sim/sim.h"
#include "tests/kitio/rig.h"

namespace {

// The test's programs live in a scratch directory, the current one while the test runs.
class Programs : public KitIoInScratchDir {
protected:
    void SetUp() override {
        KitIoInScratchDir::SetUp();
        tw_chatmode = 0;
    }
    void TearDown() override {
        // What a hung-up caller could not take stays out of the next case.
        if (in_scratch_dir()) tw_flush_TQUEUE();
        KitIoInScratchDir::TearDown();
    }
    sim::SimHost& host() { return *sim::current_host(); }
    sim::Caller& caller() { return host().caller(0); }
};

TEST_F(Programs, TransferDriverRunsOnTheSessionsPortAfterTheRing) {
    host().add_program("DSZ.COM", 0, 3000, "**B0100");
    (void)take_caller();
    tw_s_puts("Ready.");  // still in the transmit ring when the driver is started
    caller().send(host().now_ms() + 1000, "**B0800");  // the receiver answers during the run
    EXPECT_EQ(tw_dos_shell("dsz", "portx 3F8,4 sz FILE.ZIP"), 0);
    ASSERT_EQ(host().run_ports().size(), 1u);
    EXPECT_EQ(host().run_ports()[0], 0) << "on COM1";
    EXPECT_EQ(host().program_input()[0], "**B0800") << "the program reads the caller's replies";
    const std::string got = take_caller();
    EXPECT_EQ(got.find("Ready.\r\n**B0100"), 0u) << got;
    EXPECT_EQ(tw_r_count(), 0) << "the kit read nothing of the line meanwhile";
    EXPECT_EQ(tw_timer_hold, 0);
    EXPECT_EQ(tw_chatmode, 1);
    // The kit's driver carries the session again.
    caller_sends("x");
    EXPECT_EQ(tw_r_count(), 1);
    ASSERT_FALSE(host().log_lines().empty());
    EXPECT_EQ(host().log_lines().back(), "node -: program ./DSZ.COM portx 3F8,4 sz FILE.ZIP on COM1: exit code 0");
}

TEST_F(Programs, CallerHangingUpEndsTheDriverAndThenTheSession) {
    host().add_program("DSZ.COM", 0, 600'000, "**B0100");
    caller().hang_up(host().now_ms() + 2000);
    const uint64_t start = host().now_ms();
    EXPECT_EQ(tw_dos_shell("dsz", "portx 3F8,4 sz FILE.ZIP"), 0x200 | SIGHUP);
    EXPECT_EQ(host().log_lines().back(), "node -: program ./DSZ.COM portx 3F8,4 sz FILE.ZIP on COM1: ended by signal 1");
    EXPECT_LT(host().now_ms() - start, 3000u) << "ended at the hang-up, not after its 10 minutes";
    sim::run_for_ms(6000);  // the timer hook works again: it finds the carrier gone
    EXPECT_EQ(tw_carrier_lost, 1);
    EXPECT_EQ(tw_DUMP_USER, 1);
}

// The drain before the driver leaves the line's state as it found it: a SIGHUP during the run
// ends the session through the closing, which hangs the modem up (DTR low, then ATH1) as after
// any hang-up signal; a drain that called itself stalled made the closing skip it.
TEST_F(Programs, ASighupDuringTheDriverGetsTheModemHungUp) {
    host().add_program("DSZ.COM", 0, 600'000, "**B0100");
    tw_FORCEOFFHOOK = 1;
    tw_text_dropfile = 1;
    host().signal(host().now_ms() + 1000, SIGHUP);
    EXPECT_EQ(tw_dos_shell("dsz", "portx 3F8,4 sz FILE.ZIP"), 0x200 | SIGHUP);
    EXPECT_EQ(tw_tx_stalled, 0) << "the line took everything before the run";
    sim::run_for_ms(100);  // the kit takes the signal
    EXPECT_EQ(tw_option, kLogoffCarrierLost);
    tw_close_door();
    EXPECT_EQ(caller().modem_received(), "ATH1\r");
}

TEST_F(Programs, LocalSessionRunsTheDriverOnTheSysopsSide) {
    host().add_program("DSZ.COM", 4);
    tw_port_open = 0;
    EXPECT_EQ(tw_dos_shell("dsz", "portx 3F8,4 sz FILE.ZIP"), 4);
    tw_port_open = 1;
    ASSERT_EQ(host().run_ports().size(), 1u);
    EXPECT_EQ(host().run_ports()[0], -1);
}

TEST_F(Programs, DriverFoundInTheCurrentDirectoryIsRunByItsPath) {
    host().add_program("dsz", 0);
    host().set_env("PATH", "/usr/bin");
    EXPECT_EQ(tw_dos_shell("dsz", "sz A"), 0);
    ASSERT_EQ(host().runs().size(), 1u);
    EXPECT_EQ(host().runs()[0][0], "./dsz") << "a bare name would be looked up along PATH";
}

TEST_F(Programs, SysopShellRunsTheInterpreterAndTellsTheCaller) {
    struct Case {
        const char* comspec;
        const char* shell;
        std::string runs;
    };
    host().add_program("bin/command.com", 0, 5000);
    const std::string found = (dir_ / "bin/command.com").string();
    for (const Case& c : {Case{found.c_str(), "/bin/bash", found}, Case{"", "/bin/bash", ""}, Case{"", "", ""},
                          Case{"C:\\NOSUCH\\COMMAND.COM", "", ""}}) {
        SCOPED_TRACE(std::string("COMSPEC=") + c.comspec + " SHELL=" + c.shell);
        host().set_env("COMSPEC", c.comspec);
        host().set_env("SHELL", c.shell);
        const size_t runs_before = host().runs().size();
        (void)take_caller();
        tw_set_attribute(0x1E);
        tw_sysop_shell();
        EXPECT_EQ(tw_get_attribute(), 0x1E) << "the attribute is back";
        EXPECT_EQ(tw_timer_hold, 0);
        EXPECT_EQ(tw_chatmode, 0) << "the shell leaves the chat flag alone";
        const std::string got = take_caller();
        const size_t exited = got.find("Sysop has exited to DOS, please standby ...");
        const size_t back = got.find("Sysop has returned. Thanks for waiting. \r\n");
        EXPECT_NE(exited, std::string::npos) << got;
        EXPECT_NE(back, std::string::npos) << got;
        EXPECT_LT(exited, back);
        if (c.runs.empty()) {
            EXPECT_EQ(host().runs().size(), runs_before) << "nothing found, nothing run";
            const std::string tried = *c.comspec ? c.comspec : *c.shell ? c.shell : "/bin/sh";
            EXPECT_EQ(host().log_lines().back(),
                      "node -: program " + tried + " (the sysop's shell): cannot be started");
        } else {
            ASSERT_EQ(host().runs().size(), runs_before + 1);
            EXPECT_EQ(host().runs().back(), std::vector<std::string>{c.runs}) << "no arguments";
            EXPECT_EQ(host().run_ports().back(), -1) << "on the sysop's side, never the line";
        }
    }
}

TEST_F(Programs, CallerHangingUpDuringTheShellEndsItAndThenTheSession) {
    host().add_program("bin/command.com", 0, 600'000);
    host().set_env("COMSPEC", (dir_ / "bin/command.com").string());
    caller().hang_up(host().now_ms() + 1000);
    const uint64_t start = host().now_ms();
    tw_sysop_shell();
    EXPECT_LT(host().now_ms() - start, 3000u) << "the host hangs the shell up when the caller has gone";
    EXPECT_EQ(tw_DUMP_USER, 0) << "the timer hold: the kit itself noticed nothing while the shell ran";
    sim::run_for_ms(6000);
    EXPECT_EQ(tw_carrier_lost, 1);
    EXPECT_EQ(tw_DUMP_USER, 1);
}

}  // namespace
