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

#include <atomic>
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
    EXPECT_EQ(read_line(*listener, msg.size()), msg);
    EXPECT_EQ(listener->write(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()), msg.size());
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

// A socket whose options the BBS negotiated (a DOOR32.SYS's): only the window size is asked for,
// and the line is binary from the start (a bare CR goes as it is, 0FFh is doubled), with the
// commands still taken out of the input.
TEST(TelnetLine, NegotiatedModeOffersNothingAgain) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = host::make_telnet_line(host::make_fd_line(sv[0], sv[0], true), true);
    EXPECT_EQ(read_fd(sv[1], 3), bytes("\xff\xfd\x1f", 3));
    const std::string out = bytes("a\rb\xff", 4);
    EXPECT_EQ(line->write(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
    line->flush();
    EXPECT_EQ(read_fd(sv[1], 5), bytes("a\rb\xff\xff", 5));
    write_fd(sv[1], bytes("\xff\xfa\x1f\x00\x50\x00\x30\xff\xf0" "x\r\n", 12));
    EXPECT_EQ(read_line(*line, 2), "x\r");
    EXPECT_EQ(line->facts().rows, 48);
    close(sv[1]);
}

TEST(TelnetLine, StripsCommandsAndFoldsLineEnds) {
    TelnetPair t;
    read_fd(t.sv[1], kOffers.size());
    // The client agrees, sends a NOP, an escaped FFh, CR NUL, CR LF and a bare CR.
    write_fd(t.sv[1], bytes("\xff\xfd\x00\xff\xfb\x00\xff\xf1" "a\xff\xff" "b\r\x00" "c\r\n" "d\r" "e", 20));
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
