// The Linux host: programs it runs and their DOS return codes, signals handed on once each,
// the idle wait (wakes for a line, sleeps to the deadline otherwise), and the console before
// and after its decision when there is no terminal.
#include <gtest/gtest.h>

#include <signal.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "host/linux_host.h"
#include "host/sysop_tty.h"
#include "pc/key_queue.h"

namespace {

host::HostConfig config_with(const char* com1) {
    host::HostConfig c;
    std::string error;
    host::parse_line_spec(com1, c.lines[0], error);
    c.sysop_screen = host::SysopScreenChoice::none;
    return c;
}

TEST(LinuxHost, RunProgramReturnsDosCodes) {
    host::LinuxHost h(config_with("none"));
    EXPECT_EQ(h.run_program({"/bin/true"}), 0);
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "exit 259"}), 3) << "the exit code's low byte";
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "kill -INT $$"}), 0x100) << "ended as by Ctrl-C";
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "kill -KILL $$"}), 0x200 | SIGKILL);
    EXPECT_EQ(h.run_program({"/no/such/program"}), -1);
    EXPECT_EQ(h.run_program({"no-such-program-on-the-path"}), -1);
    EXPECT_EQ(h.run_program({"sh", "-c", "exit 7"}), 7) << "a bare name is looked up on the path";
}

TEST(LinuxHost, SignalsAreReportedOnceEach) {
    host::LinuxHost h(config_with("none"));
    EXPECT_EQ(h.take_signal(), 0);
    raise(SIGTERM);
    raise(SIGHUP);
    raise(SIGHUP);  // twice before it was taken: still one report
    EXPECT_EQ(h.take_signal(), SIGHUP);
    EXPECT_EQ(h.take_signal(), SIGTERM);
    EXPECT_EQ(h.take_signal(), 0);
}

TEST(LinuxHost, IdleWakesForTheLineAndOtherwiseSleepsToTheDeadline) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    host::LinuxHost h(config_with(("fd:" + std::to_string(sv[0])).c_str()));
    pc::Line* line = h.line(0);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(h.line(0), line) << "opened once";
    pc::IdleHints hints;
    h.idle_until(h.monotonic_ns(), hints);  // takes whatever earlier tests left behind

    uint64_t t0 = h.monotonic_ns();
    h.idle_until(t0 + 30'000'000, hints);
    EXPECT_GE(h.monotonic_ns() - t0, 29'000'000u) << "nothing happened: sleeps to the deadline";

    std::thread peer([fd = sv[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(write(fd, "x", 1), 1);
    });
    t0 = h.monotonic_ns();
    h.idle_until(t0 + 5'000'000'000u, hints);
    EXPECT_LT(h.monotonic_ns() - t0, 1'000'000'000u) << "wakes when the caller sends";
    peer.join();

    // The byte is not taken: the next waits do not spin on it (the second sleeps to its deadline).
    h.idle_until(h.monotonic_ns(), hints);
    t0 = h.monotonic_ns();
    h.idle_until(t0 + 30'000'000, hints);
    EXPECT_GE(h.monotonic_ns() - t0, 29'000'000u);
    uint8_t b = 0;
    EXPECT_EQ(line->read(&b, 1), 1u);
    EXPECT_EQ(b, 'x');
    close(sv[1]);
}

TEST(LinuxHost, SysopScreenWithoutATerminalIsNone) {
    host::HostConfig c = config_with("none");
    // The default, and standard input is not a terminal here.
    c.sysop_screen = host::SysopScreenChoice::automatic;
    host::LinuxHost h(c);
    EXPECT_STREQ(h.sysop_screen_kind(), "");
    pc::VideoPage page;
    h.sysop_screen().present(page);
    pc::KeyQueue keys;
    h.sysop_screen().poll_keys(keys);
    EXPECT_TRUE(keys.empty());
    h.idle_until(h.monotonic_ns(), pc::IdleHints{});
    EXPECT_STREQ(h.sysop_screen_kind(), isatty(0) && isatty(1) ? "tty" : "none");
}

TEST(LinuxHost, DriveLetters) {
    host::HostConfig c = config_with("none");
    c.drives['C' - 'A'] = "/srv/bbs";
    host::LinuxHost h(c);
    EXPECT_EQ(h.drive_root('C'), "/srv/bbs");
    EXPECT_EQ(h.drive_root('c'), "/srv/bbs");
    EXPECT_EQ(h.drive_root('D'), "");
}

}  // namespace

// A line pasted into the sysop's terminal is longer than the BIOS buffer: the console keeps the
// rest and feeds it as the buffer drains, in the order typed.
TEST(SysopTty, APastedLineLongerThanTheBiosBufferArrivesWhole) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    uint64_t now = 0;
    host::SysopTty tty(slave, slave, [&] { return now; });
    std::string why;
    ASSERT_TRUE(tty.enter(why)) << why;
    const std::string pasted = "A chat line of thirty-six characters";
    ASSERT_EQ(pasted.size(), 36u);
    ASSERT_EQ(write(master, pasted.data(), pasted.size()), static_cast<ssize_t>(pasted.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // through the terminal's line
    pc::KeyQueue keys;
    std::string got;
    for (int round = 0; round < 10 && got.size() < pasted.size(); ++round) {
        tty.poll_keys(keys);
        EXPECT_LE(keys.size(), pc::KeyQueue::kCapacity);
        while (!keys.empty()) got += static_cast<char>(keys.pop() & 0xFF);
    }
    EXPECT_EQ(got, pasted);
    tty.leave();
    close(slave);
    close(master);
}
