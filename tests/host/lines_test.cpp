// Every kind of caller's line with a real peer: bytes both ways, hang-up, DTR drop; and the
// telnet filter on a socket, byte for byte; and the program relay's push of a corked TCP line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/lines.h"
#include "host/program_relay.h"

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

// Reads want bytes from the descriptor (up to a second), then whatever more comes within a
// short while: a peer that sends more than expected shows it without a second's wait.
std::string read_fd_then_quiet(int fd, size_t want) {
    std::string got = read_fd(fd, want);
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 50) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void write_fd(int fd, const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())); }

// Whether a TCP connection to the loopback port is accepted by the kernel.
bool connects(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// What a line hands on within a short while (for input that should give nothing). A quiet
// descriptor line looks at its descriptor only once in many calls, so there are many.
std::string read_briefly(pc::Line& l) {
    std::string got;
    for (int i = 0; i < 500; ++i) {
        uint8_t buf[256];
        got.append(reinterpret_cast<char*>(buf), l.read(buf, sizeof buf));
        std::this_thread::sleep_for(100us);
    }
    return got;
}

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
    line.flush();
    EXPECT_EQ(read_fd(peer, out.size()), out);
    const std::string in = bytes("\x00\xff\r\x03 in", 7);
    write_fd(peer, in);
    EXPECT_EQ(read_line(line, in.size()), in);
}

// A TCP connection on the loopback: {the door's end, the caller's end}; {-1, -1} when the
// loopback refuses any step of it.
std::pair<int, int> tcp_pair() {
    const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lfd < 0) return {-1, -1};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int caller = -1, door = -1;
    if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(lfd, 1) == 0 &&
        getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            door = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    close(lfd);
    if (door < 0) {
        if (caller >= 0) close(caller);
        return {-1, -1};
    }
    return {door, caller};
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

// The first screen, written by the UART in many small pieces before the machine's first flush,
// leaves in one write (a packet socket keeps each write a message of its own), as every later
// one does: with TCP_NODELAY each write would be a segment of its own.
TEST(Lines, TheFirstScreenLeavesInOneWrite) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    host::LineSpec spec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("fd:" + std::to_string(sv[0]), spec, error));
    auto line = host::open_line(spec, "COM1", error);
    ASSERT_TRUE(line) << error;
    for (int screen = 0; screen < 2; ++screen) {
        std::string sent;
        for (int piece = 0; piece < 6; ++piece) {
            const std::string fifo(15, static_cast<char>('a' + piece));
            ASSERT_EQ(line->write(reinterpret_cast<const uint8_t*>(fifo.data()), fifo.size()), fifo.size());
            sent += fifo;
        }
        line->flush();
        char buf[256];
        EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), static_cast<ssize_t>(sent.size())) << "screen " << screen;
        EXPECT_EQ(recv(sv[1], buf, sizeof buf, MSG_DONTWAIT), -1) << "nothing more";
    }
    close(sv[1]);
}

// An idle door gives back its lines' buffers (release_buffers): only the empty ones, so that
// input read ahead and output gathered but not yet sent are neither lost nor repeated, and a line
// that gave its buffers back carries bytes both ways again.
TEST(Lines, ReleasingBuffersKeepsWhatTheyHold) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_fd_line(sv[0], sv[0], true);
    write_fd(sv[1], "abcdef");
    uint8_t two[2];
    for (int i = 0; i < 1000 && !line->holds_input(); ++i) {
        if (line->read(two, sizeof two) == 2) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(line->holds_input()) << "the line read ahead what it did not hand out";
    line->release_buffers();
    EXPECT_EQ(read_line(*line, 4), "cdef");
    EXPECT_FALSE(line->holds_input());

    line->flush();  // from now on writes are gathered until a flush
    const std::string held = "gathered";
    line->write(reinterpret_cast<const uint8_t*>(held.data()), held.size());
    line->release_buffers();
    line->flush();
    EXPECT_EQ(read_fd_then_quiet(sv[1], held.size()), held);

    line->release_buffers();
    const std::string again = "again";
    line->write(reinterpret_cast<const uint8_t*>(again.data()), again.size());
    line->flush();
    EXPECT_EQ(read_fd_then_quiet(sv[1], again.size()), again);
    write_fd(sv[1], "in");
    EXPECT_EQ(read_line(*line, 2), "in");
    close(sv[1]);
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

    auto caller = host::open_line(cspec, "COM2", error);
    ASSERT_TRUE(caller) << error;
    ASSERT_TRUE(carrier_becomes(*listener, true));
    EXPECT_EQ(listener->connection(), 1u);
    EXPECT_FALSE(listener->facts().modem_control);
    const std::string msg = bytes("\xff\x00 hello", 8);
    EXPECT_EQ(caller->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), msg.size());
    caller->flush();
    EXPECT_EQ(read_line(*listener, msg.size()), msg);
    EXPECT_EQ(listener->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), msg.size());
    listener->flush();
    EXPECT_EQ(read_line(*caller, msg.size()), msg);

    // One caller per door run: while the first is served, and after it has gone, the kernel
    // refuses a second connection; it never reaches the session.
    const int port = ntohs(addr.sin_port);
    EXPECT_FALSE(connects(port)) << "refused during the session";
    caller->set_dtr(false);  // the caller hangs up
    EXPECT_FALSE(caller->modem().dcd);
    EXPECT_TRUE(carrier_becomes(*listener, false));
    EXPECT_TRUE(listener->facts().gone) << "the host is certain: no samples to wait for";
    EXPECT_FALSE(connects(port)) << "refused after the session";
    EXPECT_FALSE(listener->modem().dcd) << "no carrier for good";
    EXPECT_EQ(listener->read_fd(), -1);
}

// A TCP connection of the door's own or one it was given (fd:N, a DOOR32.SYS handle; stdio from
// inetd or socat, the same socket on two descriptors) sends each write at once, also after a
// program ran on it; one it was given gets its own setting back when the door lets go.
TEST(Lines, EveryTcpConnectionSendsEachWriteAtOnce) {
    auto nodelay = [](int fd) {
        int v = -1;
        socklen_t len = sizeof v;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len);
        return v != 0;
    };
    for (const bool two_descriptors : {false, true}) {
        SCOPED_TRACE(two_descriptors ? "stdio" : "fd:N");
        const auto [given, client] = tcp_pair();
        ASSERT_GE(given, 0) << "a connection on the loopback";
        const int out = two_descriptors ? dup(given) : given;
        ASSERT_FALSE(nodelay(out));
        {
            auto line = host::make_fd_line(given, out, false);
            EXPECT_TRUE(nodelay(out));
            line->set_program_running(true);
            line->set_program_running(false);
            EXPECT_TRUE(nodelay(out)) << "after a program's run";
        }
        EXPECT_FALSE(nodelay(out)) << "given back as it was";
        if (out != given) close(out);
        close(given);
        close(client);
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
    EXPECT_FALSE(line->facts().modem_control);
    carries_both_ways(*line, peer);
    close(peer);
    EXPECT_TRUE(carrier_becomes(*line, false));
    EXPECT_TRUE(line->facts().gone);
    // The session is never handed to the next terminal program: the terminal is gone.
    int next = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (next >= 0) {
        EXPECT_EQ(::write(next, "x", 1), -1) << "nobody reads what the next program sends";
        close(next);
    }
    EXPECT_FALSE(line->modem().dcd);
    EXPECT_TRUE(line->descriptors().empty());
}

// The door asks a waiting pty line about its carrier ten times a second, with nothing else
// going on: the first ask after a terminal program opened the other end must see it (a line
// that answered most asks from what it saw last kept a caller waiting for seconds).
TEST(Lines, PtySeesItsTerminalProgramAtTheNextAsk) {
    host::LineSpec spec;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("pty", spec, error));
    auto line = host::open_line(spec, "COM1", error);
    ASSERT_TRUE(line) << error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(line->modem().dcd);
        std::this_thread::sleep_for(20ms);
    }
    int peer = open(ptsname(line->descriptors().at(0)), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    std::this_thread::sleep_for(20ms);  // past the coarse clock's tick
    EXPECT_TRUE(line->modem().dcd);
    close(peer);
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

// IAC WILL BINARY, IAC DO BINARY, IAC WILL SGA, IAC DO SGA, IAC WILL ECHO, IAC DO NAWS,
// IAC WILL CHARSET
const std::string kOffers =
    bytes("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfd\x1f\xff\xfb\x2a", 21);

TEST(TelnetLine, OffersBinarySuppressGoAheadEchoWindowSizeAndCharset) {
    TelnetPair t;
    EXPECT_EQ(read_fd(t.sv[1], kOffers.size()), kOffers);
}

// IAC WILL BINARY, IAC DO BINARY, IAC DO NAWS: what a socket whose other options the BBS
// negotiated (a DOOR32.SYS's) is asked again.
const std::string kNegotiatedOffers = bytes("\xff\xfb\x00\xff\xfd\x00\xff\xfd\x1f", 9);

// A socket whose options the BBS negotiated: suppress-go-ahead and echo are not offered again,
// the window size is read, commands are taken out of the input.
TEST(TelnetLine, NegotiatedModeAsksOnlyForBinaryAndWindowSize) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_telnet_line(host::make_fd_line(sv[0], sv[0], true), true);
    EXPECT_EQ(read_fd_then_quiet(sv[1], kNegotiatedOffers.size()), kNegotiatedOffers);
    write_fd(sv[1], bytes("\xff\xfa\x1f\x00\x50\x00\x30\xff\xf0\xff\xf1" "x", 12));
    EXPECT_EQ(read_line(*line, 1), "x");
    EXPECT_EQ(line->facts().rows, 48);
    close(sv[1]);
}

// Each direction as the client agreed: where it sends binary only IAC is special in what it
// sends (CR LF, CR NUL, CR CR arrive whole); where not, CR NUL and CR LF are a CR. Where it takes
// binary the door's bytes go as they are; where it refused, a bare CR goes as CR NUL. 0FFh is
// doubled and undoubled either way.
TEST(TelnetLine, LineEndsFollowTheBinaryAgreedEachWay) {
    const std::string will = bytes("\xff\xfb\x00", 3), wont = bytes("\xff\xfc\x00", 3);
    const std::string do_ = bytes("\xff\xfd\x00", 3), dont = bytes("\xff\xfe\x00", 3);
    const std::string sga = bytes("\xff\xfd\x03", 3);  // DO SGA: an answer that is not about binary
    const std::string typed = bytes("a\r\nb\r\0c\r\rd\xff\xff" "e", 13);
    const std::string typed_binary = bytes("a\r\nb\r\0c\r\rd\xff" "e", 12);
    const std::string typed_nvt = bytes("a\rb\rc\r\rd\xff" "e", 10);
    const std::string sent_binary = bytes("a\rb\r\nc\xff\xff\rd", 10);
    const std::string sent_nvt = bytes("a\r\0b\r\nc\xff\xff\r\0d", 12);
    const struct {
        const char* what;
        bool negotiated;
        std::string client, arrives;
        bool binary_in, binary_out;
        std::string sent;
    } cases[] = {
        {"agrees both ways", false, do_ + will + typed, typed_binary, true, true, sent_binary},
        {"refuses both ways", false, dont + wont + typed, typed_nvt, false, false, sent_nvt},
        {"sends binary, refuses it for what it gets", false, dont + will + typed, typed_binary, true, false, sent_nvt},
        {"takes binary, does not send it", false, do_ + wont + typed, typed_nvt, false, true, sent_binary},
        {"answers other offers only", false, sga + typed, typed_nvt, false, false, sent_nvt},
        {"answers nothing", false, typed, typed_nvt, false, true, sent_binary},
        {"a CR before the agreement and one after",
         false, do_ + bytes("x\r\0", 3) + will + bytes("y\r\0", 3), bytes("x\ry\r\0", 5), true, true, sent_binary},
        {"handed over, agrees", true, do_ + will + typed, typed_binary, true, true, sent_binary},
        {"handed over, silent (agreed with the board before)", true, typed, typed_binary, true, true, sent_binary},
        {"handed over, never agrees binary", true, dont + wont + typed, typed_nvt, false, false, sent_nvt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        auto line = host::make_telnet_line(host::make_fd_line(sv[0], sv[0], true), c.negotiated);
        read_fd(sv[1], (c.negotiated ? kNegotiatedOffers : kOffers).size());
        write_fd(sv[1], c.client);
        EXPECT_EQ(read_line(*line, c.arrives.size()), c.arrives);
        EXPECT_EQ(line->binary_in(), c.binary_in);
        EXPECT_EQ(line->binary_out(), c.binary_out);
        for (std::string piece : {bytes("a\rb\r\nc\xff\r", 8), std::string("d")})
            ASSERT_EQ(line->write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), piece.size());
        line->flush();
        EXPECT_EQ(read_fd_then_quiet(sv[1], c.sent.size()), c.sent);
        close(sv[1]);
    }
}

// A client's WILL BINARY split across reads, and one inside a subnegotiation's data (escaped,
// so not a command): the mode changes at the command's end, never in a subnegotiation.
TEST(TelnetLine, BinaryIsFollowedAcrossReadsAndNotInsideSubnegotiations) {
    TelnetPair t;
    read_fd(t.sv[1], kOffers.size());
    // IAC SB NAWS 0 80 IAC IAC WILL 0 ... IAC SE: 0FFh FBh 00h as data of the subnegotiation.
    write_fd(t.sv[1], bytes("\xff\xfa\x1f\x00\x50\xff\xff\xfb\x00\xff\xf0" "a\r\0", 14));
    EXPECT_EQ(read_line(*t.line, 2), "a\r");
    EXPECT_FALSE(t.line->binary_in());
    write_fd(t.sv[1], bytes("b\r\0\xff", 4));
    EXPECT_EQ(read_line(*t.line, 2), "b\r");
    write_fd(t.sv[1], bytes("\xfb", 1));
    EXPECT_EQ(read_briefly(*t.line), "");
    write_fd(t.sv[1], bytes("\x00" "c\r\0", 4));
    EXPECT_EQ(read_line(*t.line, 3), bytes("c\r\0", 3));
    EXPECT_TRUE(t.line->binary_in());
}

TEST(TelnetLine, StripsCommandsAndFoldsLineEnds) {
    TelnetPair t;
    read_fd(t.sv[1], kOffers.size());
    // The client does not send binary; a NOP, an escaped FFh, CR NUL, CR LF and a bare CR.
    write_fd(t.sv[1], bytes("\xff\xfd\x00\xff\xfc\x00\xff\xf1" "a\xff\xff" "b\r\x00" "c\r\n" "d\r" "e", 20));
    EXPECT_EQ(read_line(*t.line, 9), bytes("a\xff" "b\rc\rd\re", 9));
    // CR split from its NUL across reads still folds.
    write_fd(t.sv[1], "x\r");
    EXPECT_EQ(read_line(*t.line, 2), "x\r");
    write_fd(t.sv[1], bytes("\x00y", 2));
    EXPECT_EQ(read_line(*t.line, 1), "y");
}

// A client that refuses binary for what we send reads as an NVT: it drops the NUL of CR NUL, and
// without one the byte after a bare CR (a ZMODEM download then never gets past that block).
TEST(TelnetLine, BareCrGoesOutAsCrNulOnlyToAClientThatRefusesBinary) {
    struct Case {
        std::string answer, expect;
    };
    const Case cases[] = {
        // DONT BINARY, DO SGA: each bare CR gets its NUL, also one that ended the last write;
        // CR LF stays as it is, 0FFh is doubled as ever.
        {bytes("\xff\xfe\x00\xff\xfd\x03", 6), bytes("a\r\0b\r\nc\r" "\0\r\0\xff\xff", 13)},
        // DO BINARY, DO SGA; or no answer at all: the bytes as they are.
        {bytes("\xff\xfd\x00\xff\xfd\x03", 6), bytes("a\rb\r\nc\r" "\r\xff\xff", 10)},
        {"", bytes("a\rb\r\nc\r" "\r\xff\xff", 10)},
    };
    for (const Case& c : cases) {
        TelnetPair t;
        read_fd(t.sv[1], kOffers.size());
        write_fd(t.sv[1], c.answer + "z");
        ASSERT_EQ(read_line(*t.line, 1), "z");  // the answer is taken
        for (std::string piece : {std::string("a\rb\r\nc\r"), bytes("\r\xff", 2)})
            ASSERT_EQ(t.line->write(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()), piece.size());
        t.line->flush();
        EXPECT_EQ(read_fd_then_quiet(t.sv[1], c.expect.size()), c.expect);
    }
}

// The echo is the server's: a client that agrees (DO ECHO) hears nothing more about it, one that
// first refuses and then asks for it (DONT ECHO, then DO ECHO: a client going over to character
// mode) gets WILL ECHO, and one that offers its own echo (WILL ECHO) is refused with DONT ECHO.
// The server never answers WONT ECHO: the client would then echo every key itself, and the
// caller would see each one twice.
TEST(TelnetLine, TheEchoStaysTheServersAndTheClientsIsRefused) {
    struct Case {
        const char* name;
        std::string client, answer;
    };
    const std::string kDontEcho = bytes("\xff\xfe\x01", 3);
    const Case cases[] = {
        {"DO ECHO", bytes("\xff\xfd\x01", 3), ""},
        {"WILL ECHO", bytes("\xff\xfb\x01", 3), kDontEcho},
        {"DO ECHO, WILL ECHO", bytes("\xff\xfd\x01\xff\xfb\x01", 6), kDontEcho},
        {"DONT ECHO, then DO ECHO", bytes("\xff\xfe\x01\xff\xfd\x01", 6), bytes("\xff\xfb\x01", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetPair t;
        read_fd(t.sv[1], kOffers.size());
        write_fd(t.sv[1], c.client + "z");
        ASSERT_EQ(read_line(*t.line, 1), "z");  // the client's commands are taken
        t.line->flush();
        EXPECT_EQ(read_fd_then_quiet(t.sv[1], c.answer.size()), c.answer);
    }
}

TEST(TelnetLine, DoublesFfAndLosesNothingUnderBackpressure) {
    TelnetPair t;
    int small = 4096;
    setsockopt(t.sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    read_fd(t.sv[1], kOffers.size());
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

TEST(TelnetLine, ReportsTheClientsWindowRows) {
    TelnetPair t;
    read_fd(t.sv[1], kOffers.size());
    EXPECT_EQ(t.line->facts().rows, 0u);
    // IAC WILL NAWS, IAC SB NAWS 0 80 1 4 IAC SE: 80 columns, 260 rows.
    write_fd(t.sv[1], bytes("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x01\x04\xff\xf0z", 13));
    EXPECT_EQ(read_line(*t.line, 1), "z");
    EXPECT_EQ(t.line->facts().rows, 260u);
}

// Everything the filter does not hand on: none of it reaches the UART, and the bytes after it do.
TEST(TelnetLine, DropsSubnegotiationsAndCommandsWhole) {
    const std::string big(40000, '9');
    const struct {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"a subnegotiation far longer than the library's buffer",
         bytes("\xff\xfa\x18", 3) + big + bytes("\xff\xf0ok", 4), "ok"},
        {"the same with escaped FFh inside", bytes("\xff\xfa\x27", 3) + big + bytes("\xff\xff\xff\xf0ok", 6), "ok"},
        {"a subnegotiation that never ends", bytes("\xff\xfa\x18", 3) + big + "lost", ""},
        {"commands the filter does not handle: break, interrupt, abort output, are you there, go ahead, "
         "erase character, erase line, data mark",
         bytes("a\xff\xf3" "b\xff\xf4" "c\xff\xf5" "d\xff\xf6" "e\xff\xf9" "f\xff\xf7" "g\xff\xf8" "h\xff\xf2" "i", 25), "abcdefghi"},
        {"an unknown option offered and asked for", bytes("\xff\xfb\x63\xff\xfd\x63x", 7), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TelnetPair t;
        read_fd(t.sv[1], kOffers.size());
        std::atomic<bool> sent{false};
        std::thread client([&] {
            for (size_t at = 0; at < c.in.size();) {
                ssize_t w = ::write(t.sv[1], c.in.data() + at, c.in.size() - at);
                if (w <= 0) break;
                at += static_cast<size_t>(w);
            }
            sent = true;
        });
        std::string got;
        for (int i = 0; i < 20000 && !sent; ++i) {
            uint8_t buf[256];
            got.append(reinterpret_cast<char*>(buf), t.line->read(buf, sizeof buf));
            std::this_thread::sleep_for(10us);
        }
        client.join();
        got += c.out.size() > got.size() ? read_line(*t.line, c.out.size() - got.size()) : "";
        got += read_briefly(*t.line);
        EXPECT_EQ(got, c.out);
    }
}

// The caller's terminal agrees to UTF-8: the charset layer above the telnet line switches.
TEST(TelnetLine, CharsetAgreementSwitchesToUtf8) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_charset_line(host::make_telnet_line(host::make_fd_line(sv[0], sv[0], true)), false);
    read_fd(sv[1], kOffers.size());
    const uint8_t box[] = {0xC9, 0xCD, 'A'};
    EXPECT_EQ(line->write(box, 3), 3u);
    EXPECT_EQ(read_fd(sv[1], 3), "\xc9\xcd" "A") << "code page 437 before any agreement";
    // IAC DO CHARSET: the server asks with its list; the client accepts UTF-8.
    write_fd(sv[1], bytes("\xff\xfd\x2a", 3));
    EXPECT_EQ(read_briefly(*line), "");
    const std::string request = bytes("\xff\xfa\x2a\x01;UTF-8;IBM437\xff\xf0", 19);
    EXPECT_EQ(read_fd(sv[1], request.size()), request);
    write_fd(sv[1], bytes("\xff\xfa\x2a\x02UTF-8\xff\xf0", 11));
    EXPECT_EQ(read_briefly(*line), "");
    EXPECT_TRUE(line->caller_agreed_utf8());
    EXPECT_EQ(line->write(box, 3), 3u);
    line->flush();
    EXPECT_EQ(read_fd(sv[1], 7), "\u2554\u2550A");
    write_fd(sv[1], "\u00e9");  // é is 82h
    EXPECT_EQ(read_line(*line, 1), "\x82");
    close(sv[1]);
}

// A client that asks the server to choose: UTF-8 is chosen when offered, else the request is
// rejected and the line stays code page 437.
TEST(TelnetLine, CharsetRequestFromTheClient) {
    const struct {
        std::string list;
        std::string reply;
        bool utf8;
    } cases[] = {
        {" ISO-8859-1 UTF-8", bytes("\xff\xfa\x2a\x02UTF-8\xff\xf0", 11), true},
        {";US-ASCII", bytes("\xff\xfa\x2a\x03\xff\xf0", 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        TelnetPair t;
        read_fd(t.sv[1], kOffers.size());
        write_fd(t.sv[1], bytes("\xff\xfb\x2a\xff\xfa\x2a\x01", 7) + c.list + bytes("\xff\xf0", 2));
        EXPECT_EQ(read_briefly(*t.line), "");
        std::string got = read_fd(t.sv[1], 3 + c.reply.size());  // IAC DO CHARSET, then the reply
        EXPECT_NE(got.find(c.reply), std::string::npos);
        EXPECT_EQ(t.line->caller_agreed_utf8(), c.utf8);
    }
}

TEST(CharsetLine, Utf8BothWays) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_charset_line(host::make_fd_line(sv[0], sv[0], true), true);
    // Out: glyphs for 80h-FFh, DEL and the picture controls; ASCII, the controls a terminal acts
    // on and ANSI sequences as they are.
    const struct {
        std::string door;
        std::string caller;
    } out[] = {
        {"\xc9\xcd\xbb\xb0\xdb", "\u2554\u2550\u2557\u2591\u2588"},
        {"\x01\x03\x10\x0e\x0f\x7f", "\u263a\u2665\u25ba\u266b\u263c\u2302"},
        {"a\r\n\b\t\a\f", "a\r\n\b\t\a\f"},
        {"\x1b[1;33m\x1b[2J\x1b[H", "\x1b[1;33m\x1b[2J\x1b[H"},
    };
    for (const auto& c : out) {
        EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>(c.door.data()), c.door.size()), c.door.size());
        line->flush();
        EXPECT_EQ(read_fd(sv[1], c.caller.size()), c.caller);
    }
    // In: UTF-8 back to code page 437, split across reads too; what the code page lacks is "?";
    // a glyph of a control code is not that control code; bytes that are not UTF-8 pass.
    const struct {
        std::string caller;
        std::string door;
    } in[] = {
        {"\u00e9t\u00e9", "\x82t\x82"},
        {"\u2554", "\xc9"},
        {"\u20ac", "?"},
        {"\u203c\u2642", "??"},
        {"\xc9x", "\xc9x"},
        {"ok\r", "ok\r"},
    };
    for (const auto& c : in) {
        write_fd(sv[1], c.caller);
        EXPECT_EQ(read_line(*line, c.door.size()), c.door) << c.caller;
    }
    write_fd(sv[1], "\xe2\x95");
    EXPECT_EQ(read_briefly(*line), "");
    write_fd(sv[1], "\x94");
    EXPECT_EQ(read_line(*line, 1), "\xc9") << "a character split across reads";
    // A program on the line gets the bytes as they are.
    line->set_translation(false);
    const uint8_t raw[] = {0xC9, 0x01};
    EXPECT_EQ(line->write(raw, 2), 2u);
    line->flush();
    EXPECT_EQ(read_fd(sv[1], 2), "\xc9\x01");
    close(sv[1]);
}

TEST(TelnetLine, HangUpIsCarrierLoss) {
    TelnetPair t;
    EXPECT_TRUE(t.line->modem().dcd);
    shutdown(t.sv[1], SHUT_RDWR);
    EXPECT_TRUE(carrier_becomes(*t.line, false));
}

}  // namespace

// A program's turnaround on a TCP line (corked while it runs): once the relay has passed on all
// it wrote, the line sends it at once, without another wake-up (held, the piece would wait for
// the kernel's cork time-out, 200 ms). On a plain line and through the telnet filter.
TEST(ProgramRelay, APieceTheProgramEndsWithLeavesAtOnce) {
    for (const bool telnet : {false, true}) {
        SCOPED_TRACE(telnet ? "telnet" : "plain");
        auto [door, caller] = tcp_pair();
        ASSERT_GE(caller, 0);
        std::unique_ptr<host::HostLine> line = host::make_fd_line(door, door, true);
        if (telnet) line = host::make_telnet_line(std::move(line));
        if (telnet) read_fd_then_quiet(caller, kOffers.size());
        int prog[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, prog), 0);
        {
            host::Relay relay(prog[0], &line->relay_line());
            const std::string piece(300, 'z');  // a ZMODEM header or a short last subpacket
            write_fd(prog[1], piece);
            bool moved = false;
            for (int i = 0; i < 100 && !moved; ++i) moved = relay.move();
            ASSERT_TRUE(moved);
            std::string got;
            pollfd p{caller, POLLIN, 0};
            while (got.size() < piece.size() && poll(&p, 1, 100) > 0) {
                char buf[512];
                const ssize_t n = ::read(caller, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
            EXPECT_EQ(got, piece);
        }
        close(prog[0]);
        close(prog[1]);
        close(caller);
    }
}

// A program that streams in small pieces (a ZMODEM sender's subpackets) is read at every wake-up
// until the stream has run long: a short stream's last piece (the header after which the sender
// waits for the caller) would otherwise wait out a gathering. A long stream is gathered.
TEST(ProgramRelay, OnlyALongStreamIsGathered) {
    auto [door, caller] = tcp_pair();
    ASSERT_GE(caller, 0);
    std::unique_ptr<host::HostLine> line = host::make_fd_line(door, door, true);
    int prog[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, prog), 0);
    {
        host::Relay relay(prog[0], &line->relay_line());
        const std::string piece(1024, 'z');
        std::array<char, 65536> sink{};
        int first_gathered_kib = -1;
        for (int kib = 1; kib <= 512 && first_gathered_kib < 0; ++kib) {
            write_fd(prog[1], piece);
            // The relay's next wait, as its owner makes it: does it wake on the program's output?
            std::vector<pollfd> fds;
            relay.add_poll_fds(fds);
            const bool reads_program = std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) {
                return p.fd == prog[0] && (p.events & POLLIN);
            });
            if (!reads_program) {
                first_gathered_kib = kib;
                break;
            }
            ASSERT_GT(poll(fds.data(), fds.size(), 1000), 0);
            relay.after_poll(fds.data(), fds.size());
            ASSERT_TRUE(relay.move());
            while (recv(caller, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
            }
        }
        // Not within a small file's stream (30 KB and more), and still within a long one's.
        EXPECT_GT(first_gathered_kib, 64);
        EXPECT_NE(first_gathered_kib, -1);
    }
    close(prog[0]);
    close(prog[1]);
    close(caller);
}
