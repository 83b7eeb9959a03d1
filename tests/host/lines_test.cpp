// Every kind of caller's line with a real peer: bytes both ways, hang-up, DTR drop; and the
// telnet filter on a socket, byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/lines.h"

namespace {

using namespace std::chrono_literals;

std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// Reads from a line until want bytes came or a second passed.
std::string read_line(pc::Line& l, size_t want) {
    std::string got;
    for (int i = 0; i < 1000 && got.size() < want; ++i) {
        uint8_t buf[256];
        size_t n = l.read(buf, sizeof buf);
        got.append(reinterpret_cast<char*>(buf), n);
        if (n == 0) std::this_thread::sleep_for(1ms);
    }
    return got;
}

std::string read_fd(int fd, size_t want) {
    std::string got;
    for (int i = 0; i < 1000 && got.size() < want; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void write_fd(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Waits up to a second for the line's carrier to be as expected.
bool carrier_becomes(pc::Line& l, bool dcd) {
    for (int i = 0; i < 1000; ++i) {
        uint8_t b;
        l.read(&b, 0);
        if (l.modem().dcd == dcd) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

void carries_both_ways(pc::Line& line, int peer) {
    const std::string out = bytes("\x00\xff\r\n\x1b[2J out", 10);
    EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
    EXPECT_EQ(read_fd(peer, out.size()), out);
    const std::string in = bytes("\x00\xff\r\x03 in", 7);
    write_fd(peer, in);
    EXPECT_EQ(read_line(line, in.size()), in);
}

TEST(Lines, FdOnASocketPair) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    host::LineSpec spec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("fd:" + std::to_string(sv[0]), spec, error));
    auto line = host::open_line(spec, "COM1", error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->modem().dcd);
    carries_both_ways(*line, sv[1]);
    close(sv[1]);
    EXPECT_TRUE(carrier_becomes(*line, false));
    EXPECT_EQ(line->read_fd(), -1) << "a hung-up line gives the idle wait nothing to watch";
    close(sv[0]);
}

TEST(Lines, DtrDropClosesASocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_fd_line(sv[0], sv[0], true);
    line->set_dtr(true);
    EXPECT_TRUE(line->modem().dcd);
    line->set_dtr(false);
    EXPECT_FALSE(line->modem().dcd);
    char b;
    EXPECT_EQ(::read(sv[1], &b, 1), 0) << "the peer sees the end of the connection";
    close(sv[1]);
}

TEST(Lines, TcpConnectAndListen) {
    // A listening line on an ephemeral port, and a tcp: line that calls it.
    host::LineSpec lspec, cspec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("listen:127.0.0.1:0", lspec, error));
    auto listener = host::open_line(lspec, "COM1", error);
    ASSERT_TRUE(listener) << error;
    EXPECT_FALSE(listener->modem().dcd) << "no caller yet";
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener->read_fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_TRUE(host::parse_line_spec("tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), cspec, error));

    for (int call = 0; call < 2; ++call) {  // a second caller after the first hangs up
        auto caller = host::open_line(cspec, "COM2", error);
        ASSERT_TRUE(caller) << error;
        ASSERT_TRUE(carrier_becomes(*listener, true));
        EXPECT_EQ(listener->connection(), static_cast<uint32_t>(call + 1));
        const std::string msg = bytes("\xff\x00 hello", 8);
        EXPECT_EQ(caller->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), msg.size());
        EXPECT_EQ(read_line(*listener, msg.size()), msg);
        EXPECT_EQ(listener->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), msg.size());
        EXPECT_EQ(read_line(*caller, msg.size()), msg);
        caller->set_dtr(false);  // the caller hangs up
        EXPECT_FALSE(caller->modem().dcd);
        EXPECT_TRUE(carrier_becomes(*listener, false));
    }
}

TEST(Lines, WriteTakesOnlyWhatTheSocketAccepts) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto line = host::make_fd_line(sv[0], sv[0], true);
    std::string big(1 << 20, 'x');
    size_t taken = line->write(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, big.size()) << "a full socket refuses the rest instead of blocking";
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>(big.data()), big.size()), 0u);
    close(sv[1]);
}

// A pseudo-terminal pair in raw mode.
struct Pty {
    int master = -1;
    std::string slave_name;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave_name = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

TEST(Lines, SerialOnAPseudoTerminal) {
    Pty pty;
    host::LineSpec spec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("serial:" + pty.slave_name, spec, error));
    auto line = host::open_line(spec, "COM1", error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->modem().dcd);
    // Raw: nothing echoed, CR stays CR, Ctrl-C is a byte, output is not translated.
    carries_both_ways(*line, pty.master);
    pollfd p{pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0) << "no echo of what the caller sent";
    close(pty.master);
    pty.master = -1;
    EXPECT_TRUE(carrier_becomes(*line, false));
}

TEST(Lines, PtyWaitsForATerminalProgram) {
    host::LineSpec spec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("pty", spec, error));
    auto line = host::open_line(spec, "COM1", error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(line->modem().dcd) << "nobody has the other end open";
    EXPECT_EQ(line->read_fd(), -1);
    std::string name = ptsname(line->descriptors().at(0));
    int peer = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(carrier_becomes(*line, true));
    carries_both_ways(*line, peer);
    close(peer);
    EXPECT_TRUE(carrier_becomes(*line, false));
}

// The telnet filter against a hand-driven client on a socket pair.
struct TelnetPair {
    int sv[2];
    std::unique_ptr<host::HostLine> line;
    TelnetPair() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        line = host::make_telnet_line(host::make_fd_line(sv[0], sv[0], true));
    }
    ~TelnetPair() { close(sv[1]); }
};

TEST(TelnetLine, OffersBinarySuppressGoAheadAndEcho) {
    TelnetPair t;
    // IAC WILL BINARY, IAC DO BINARY, IAC WILL SGA, IAC DO SGA, IAC WILL ECHO
    const std::string offers = bytes("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01", 15);
    EXPECT_EQ(read_fd(t.sv[1], offers.size()), offers);
}

TEST(TelnetLine, StripsCommandsAndFoldsLineEnds) {
    TelnetPair t;
    read_fd(t.sv[1], 15);
    // The client agrees, sends a NOP, an escaped FFh, CR NUL, CR LF and a bare CR.
    write_fd(t.sv[1], bytes("\xff\xfd\x00\xff\xfb\x00\xff\xf1" "a\xff\xff" "b\r\x00" "c\r\n" "d\r" "e", 20));
    EXPECT_EQ(read_line(*t.line, 9), bytes("a\xff" "b\rc\rd\re", 9));
    // CR split from its NUL across reads still folds.
    write_fd(t.sv[1], "x\r");
    EXPECT_EQ(read_line(*t.line, 2), "x\r");
    write_fd(t.sv[1], bytes("\x00y", 2));
    EXPECT_EQ(read_line(*t.line, 1), "y");
}

TEST(TelnetLine, DoublesFfAndLosesNothingUnderBackpressure) {
    TelnetPair t;
    int small = 4096;
    setsockopt(t.sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    read_fd(t.sv[1], 15);
    // Every other byte is FFh: the encoded stream is half again as long and fills the socket.
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>(i % 2 ? 0xFF : i % 251);
    std::string expect;
    for (char c : data) {
        expect += c;
        if (c == '\xff') expect += c;
    }
    size_t sent = 0;
    std::string got;
    for (int spins = 0; spins < 100000 && (sent < data.size() || got.size() < expect.size()); ++spins) {
        if (sent < data.size())
            sent += t.line->write(reinterpret_cast<const uint8_t*>(data.data()) + sent, data.size() - sent);
        char buf[1000];
        ssize_t n = recv(t.sv[1], buf, sizeof buf, MSG_DONTWAIT);  // a slow reader
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        t.line->flush();  // as the machine does before it waits: the line sends what it holds
    }
    EXPECT_EQ(sent, data.size());
    ASSERT_EQ(got.size(), expect.size());
    EXPECT_TRUE(got == expect);
}

TEST(TelnetLine, HangUpIsCarrierLoss) {
    TelnetPair t;
    EXPECT_TRUE(t.line->modem().dcd);
    shutdown(t.sv[1], SHUT_RDWR);
    EXPECT_TRUE(carrier_becomes(*t.line, false));
}

}  // namespace
