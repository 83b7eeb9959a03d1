// Host programs on a caller's line: a real program that echoes what it reads, relayed over a
// socket pair, a pseudo-terminal and a telnet line with every byte value (0FFh included) both
// ways, its last bytes delivered, its standard error in the log; ended when the line goes or
// the session must end, step by step for one that ignores the gentle signals, leaving nothing
// of its process group behind; and the sysop's shell, which is never run without the sysop's
// terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>

#include "host/linux_host.h"
#include "host/lines.h"
#include "host/program.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every byte value, 0FFh runs and ZMODEM's escape characters among them.
std::string every_byte(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

std::string telnet_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\xff') out += c;
    }
    return out;
}

// The caller's side of a line (close-on-exec: a caller's end is never in the door): writes
// `send` from one thread and reads from another until `want` bytes came or it closed.
struct Peer {
    int fd;
    std::string got;
    std::thread writer, reader;
    Peer(int f, std::string send, size_t want) : fd(f) {
        writer = std::thread([this, send] {
            size_t at = 0;
            while (at < send.size()) {
                ssize_t w = ::write(fd, send.data() + at, send.size() - at);
                if (w < 0 && errno == EAGAIN) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                if (w <= 0) return;
                at += static_cast<size_t>(w);
            }
        });
        reader = std::thread([this, want] {
            auto end = Clock::now() + 20s;
            while (got.size() < want && Clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                char buf[4096];
                ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) return;
                got.append(buf, static_cast<size_t>(n));
            }
        });
    }
    void join() {
        writer.join();
        reader.join();
    }
};

struct Logged {
    std::vector<std::string> lines;
    host::ProgramWatch watch(std::function<bool()> ending = {}) {
        host::ProgramWatch w;
        w.session_ending = std::move(ending);
        w.log = [this](std::string_view l) { lines.emplace_back(l); };
        return w;
    }
};

// head reads exactly n bytes and echoes them, then writes a note on standard error and ends:
// its last bytes are written just before it exits.
std::vector<std::string> echo_program(size_t n) {
    return {"/bin/sh", "-c", "head -c " + std::to_string(n) + "; echo 'echo: done' >&2; exit 5"};
}

TEST(ProgramOnLine, EchoesEveryByteOverEachLineKind) {
    const std::string data = every_byte(64 * 1024);
    enum Kind { kSocket, kPty, kTelnet };
    for (Kind kind : {kSocket, kPty, kTelnet}) {
        SCOPED_TRACE(kind == kSocket ? "socket pair" : kind == kPty ? "pty" : "telnet");
        std::unique_ptr<host::HostLine> line;
        int peer_fd = -1;
        if (kind == kPty) {
            host::LineSpec spec;
            std::string error;
            ASSERT_TRUE(host::parse_line_spec("pty", spec, error));
            line = host::open_line(spec, "COM1", error);
            ASSERT_TRUE(line) << error;
            peer_fd = open(ptsname(line->descriptors().at(0)), O_RDWR | O_NOCTTY);
            ASSERT_GE(peer_fd, 0);
            for (int i = 0; i < 1000 && !line->modem().dcd; ++i) std::this_thread::sleep_for(1ms);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            line = host::make_fd_line(sv[0], sv[0], true);
            if (kind == kTelnet) line = host::make_telnet_line(std::move(line));
            peer_fd = sv[1];
        }
        ASSERT_TRUE(line->modem().dcd);
        const size_t offers = kind == kTelnet ? 21 : 0;  // the server's telnet offers come first
        const std::string wire_in = kind == kTelnet ? telnet_escaped(data) : data;
        const std::string wire_out = kind == kTelnet ? telnet_escaped(data) : data;
        Logged log;
        Peer peer(peer_fd, wire_in, offers + wire_out.size());
        int rc = host::run_on_line(echo_program(data.size()), line.get(), log.watch());
        peer.join();
        EXPECT_EQ(rc, 5);
        ASSERT_EQ(peer.got.size(), offers + wire_out.size());
        EXPECT_TRUE(peer.got.substr(offers) == wire_out) << "bytes changed on the way";
        EXPECT_EQ(log.lines, std::vector<std::string>{"program: echo: done"});
        close(peer_fd);
    }
}

std::string link_of(int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// A line on a local socket or on pipes, as BBSes hand a door its caller, is the program's own:
// its standard input is the line's descriptor, nothing is relayed. A TCP connection is relayed
// (its output is held back in full segments while a program runs). Either way, afterwards the
// line's descriptors are as they were, what the caller sent while the program ran and it
// left unread is gone, and the line reads what comes next.
TEST(ProgramOnLine, ALocalSocketOrPipesAreHandedToTheProgramATcpConnectionIsRelayed) {
    enum Kind { kSocketPair, kPipes, kTcp };
    for (Kind kind : {kSocketPair, kPipes, kTcp}) {
        SCOPED_TRACE(kind == kSocketPair ? "socket pair" : kind == kPipes ? "pipes" : "TCP");
        int line_in = -1, line_out = -1, peer_in = -1, peer_out = -1;  // peer: reads, writes
        if (kind == kSocketPair) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            line_in = line_out = sv[0];
            peer_in = peer_out = sv[1];
        } else if (kind == kPipes) {
            int to_door[2], from_door[2];
            ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
            line_in = to_door[0];
            line_out = from_door[1];
            peer_in = from_door[0];
            peer_out = to_door[1];
        } else {
            int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(listen(l, 1), 0);
            ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
            peer_in = peer_out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(connect(peer_in, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            line_in = line_out = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
            close(l);
        }
        const std::string line_link = link_of(line_in);
        auto line = host::make_fd_line(line_in, line_out, true);
        const int in_flags = fcntl(line_in, F_GETFL), out_flags = fcntl(line_out, F_GETFL);
        ASSERT_TRUE(line->modem().dcd);
        // The program says what its standard input is, then leaves what the caller sends unread.
        std::thread caller([&] {
            std::string said;
            char c = 0;
            while (said.find('\n') == std::string::npos && ::read(peer_in, &c, 1) == 1) said += c;
            EXPECT_EQ(said == line_link + "\n", kind != kTcp) << said << " / " << line_link;
            EXPECT_EQ(::write(peer_out, "xyz", 3), 3);
        });
        Logged log;
        int rc = host::run_on_line({"/bin/sh", "-c", "readlink /proc/self/fd/0; sleep 0.3"}, line.get(),
                                   log.watch());
        caller.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(fcntl(line_in, F_GETFL), in_flags);
        EXPECT_EQ(fcntl(line_out, F_GETFL), out_flags);
        ASSERT_EQ(::write(peer_out, "ok", 2), 2);
        std::string got;
        std::array<uint8_t, 16> buf{};
        for (int i = 0; i < 1000 && got.size() < 2; ++i) {
            const size_t n = line->read(buf.data(), buf.size());
            got.append(reinterpret_cast<const char*>(buf.data()), n);
            if (n == 0) std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(got, "ok") << "what the caller sent while the program ran is dropped";
        close(peer_in);
        if (peer_out != peer_in) close(peer_out);
    }
}

// A program that ignores SIGHUP and SIGTERM, leaves a child in its group, and says its pid.
std::vector<std::string> stubborn_program(const std::string& pid_file) {
    return {"/bin/sh", "-c", "trap '' HUP TERM; echo $$ > " + pid_file + "; sleep 30 & wait"};
}

pid_t read_pid(const std::string& file) {
    pid_t pid = 0;
    for (int i = 0; i < 2000 && pid == 0; ++i) {
        std::ifstream(file) >> pid;
        if (pid == 0) std::this_thread::sleep_for(1ms);
    }
    return pid;
}

// Processes of a group that still run (a zombie waiting for a reaper that is not this test's
// process does not count), looked up in /proc after a moment for signals to land.
int live_members(pid_t group) {
    std::this_thread::sleep_for(100ms);
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(close_paren + 2));
        char state = 0;
        long ppid = 0, pgrp = 0;
        rest >> state >> ppid >> pgrp;
        if (pgrp == group && state != 'Z') ++n;
    }
    return n;
}

TEST(ProgramOnLine, EndsWhenTheCallerHangsUpAndLeavesNoProcess) {
    // A program that ends on SIGHUP goes at once; one that ignores it and SIGTERM is killed once
    // the grace has passed.
    struct Case {
        bool stubborn;
        int result;
        double min_s, max_s;
    };
    char dir[] = "/tmp/quin-program-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pid_file = std::string(dir) + "/pid";
    for (const Case& c : {Case{false, 0x200 | SIGHUP, 0.0, 1.5}, Case{true, 0x200 | SIGKILL, 0.4, 2.0}}) {
        SCOPED_TRACE(c.stubborn ? "ignores SIGHUP and SIGTERM" : "ends on SIGHUP");
        unlink(pid_file.c_str());
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        auto line = host::make_fd_line(sv[0], sv[0], true);
        std::thread caller([&] {
            read_pid(pid_file);
            close(sv[1]);  // hangs up once the program runs
        });
        Logged log;
        auto argv = c.stubborn ? stubborn_program(pid_file)
                               : std::vector<std::string>{"/bin/sh", "-c", "echo $$ > " + pid_file + "; sleep 30"};
        auto t0 = Clock::now();
        int rc = host::run_on_line(argv, line.get(), log.watch());
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        caller.join();
        EXPECT_EQ(rc, c.result);
        EXPECT_GE(took, c.min_s);
        EXPECT_LE(took, c.max_s);
        pid_t pid = read_pid(pid_file);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(live_members(pid), 0) << "a process of the program's group outlived it";
    }
}

TEST(ProgramOnLine, WhatAProgramLeftInItsGroupIsEndedWithItAndLetsTheLineGo) {
    // The program ends at once and leaves a child that ignores SIGHUP and SIGTERM, holding the
    // line: on a handed-over line (pipes) and a relayed one (TCP) the child goes once the grace
    // has passed, and the caller's side of the line sees its end when the door lets it go.
    char dir[] = "/tmp/quin-program-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pid_file = std::string(dir) + "/pid";
    const std::string ready = std::string(dir) + "/ready";
    const std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "echo $$ > " + pid_file + "; (trap '' HUP TERM; : > " + ready + "; exec sleep 30) & until [ -e " + ready +
            " ]; do sleep 0.01; done; exit 0"};
    for (bool handed : {true, false}) {
        SCOPED_TRACE(handed ? "pipes, handed over" : "socket pair, relayed");
        unlink(pid_file.c_str());
        unlink(ready.c_str());
        std::unique_ptr<host::HostLine> line;
        int caller_in = -1, caller_out = -1, door_end = -1;
        if (handed) {
            int to_door[2], from_door[2];
            ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
            line = host::make_fd_line(to_door[0], from_door[1], true);
            caller_out = to_door[1];
            caller_in = from_door[0];
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
            // Through a telnet filter: relayed, not handed over.
            host::LineSpec spec;
            std::string error;
            ASSERT_TRUE(host::parse_line_spec("telnet:fd:" + std::to_string(sv[0]), spec, error)) << error;
            spec.negotiated = true;
            line = host::open_line(spec, "COM1", error);
            ASSERT_TRUE(line) << error;
            caller_in = caller_out = sv[1];
            door_end = sv[0];  // a fd: line leaves its descriptor to its owner
        }
        Logged log;
        const auto t0 = Clock::now();
        const int rc = host::run_on_line(argv, line.get(), log.watch());
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(rc, 0);
        EXPECT_GE(took, 0.4) << "the leftover was given its grace";
        EXPECT_LE(took, 2.0);
        const pid_t pid = read_pid(pid_file);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(live_members(pid), 0) << "a process of the program's group outlived it";
        line.reset();  // the door lets the line go
        if (door_end >= 0) close(door_end);
        // What the line sent (a telnet filter's negotiation) is read up to the end of file.
        ssize_t r = 1;
        for (;;) {
            pollfd p{caller_in, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) break;
            std::array<char, 64> buf{};
            r = ::read(caller_in, buf.data(), buf.size());
            if (r <= 0) break;
        }
        EXPECT_EQ(r, 0) << "the caller's side never saw the line's end";
        close(caller_in);
        if (caller_out != caller_in) close(caller_out);
    }
}

TEST(ProgramOnLine, EndsWhenTheSessionMustEnd) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto line = host::make_fd_line(sv[0], sv[0], true);
    std::atomic<bool> ending{false};
    std::thread signal_comes([&] {
        std::this_thread::sleep_for(200ms);
        ending = true;
    });
    Logged log;
    int rc = host::run_on_line({"/bin/sleep", "30"}, line.get(), log.watch([&] { return ending.load(); }));
    signal_comes.join();
    EXPECT_EQ(rc, 0x200 | SIGHUP);
    EXPECT_TRUE(line->modem().dcd) << "the caller is still there";
    close(sv[1]);
}

TEST(LinuxHostPrograms, OnTheSessionsPortAndNeverTheShellWithoutATerminal) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    host::HostConfig c;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("fd:" + std::to_string(sv[0]), c.lines[0], error));
    c.sysop_screen = host::SysopScreenChoice::none;
    host::LinuxHost h(c);
    pc::Line* line = h.line(0);
    ASSERT_NE(line, nullptr);
    // Bytes the line read ahead before the run reach the program, not the UART.
    ASSERT_EQ(::write(sv[1], "ab", 2), 2);
    uint8_t first = 0;
    for (int i = 0; i < 1000 && line->read(&first, 1) == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(first, 'a');
    pc::ProgramRun on_com1;
    on_com1.com = 0;
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "head -c 1 | tr a-z A-Z"}, on_com1), 0);
    char got[8] = {};
    pollfd p{sv[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_EQ(::read(sv[1], got, sizeof got), 1);
    EXPECT_EQ(got[0], 'B');

    char dir[] = "/tmp/quin-shell-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string mark = std::string(dir) + "/ran";
    pc::ProgramRun shell;
    shell.sysop_shell = true;
    EXPECT_EQ(h.run_program({"/bin/sh", "-c", "touch " + mark}, shell), -1);
    EXPECT_NE(access(mark.c_str(), F_OK), 0) << "the sysop's shell ran without the sysop's terminal";
    close(sv[1]);
}

}  // namespace
