// The attachable console: the page frames (whole page and differences, malformed ones refused),
// the private directory and the socket's life (stale replaced, live never taken), the peer
// check, and the socket console against real peers on its socket: the whole page mirrored, the
// holder's keys, watching and taking the keys, a console that stops reading dropped, and the
// pseudo-terminal mode.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/sysop_protocol.h"
#include "host/sysop_pty.h"
#include "host/sysop_socket.h"
#include "host/sysop_socket_dir.h"
#include "pc/key_queue.h"

namespace {

namespace proto = host::sysop_protocol;
using proto::Frame;

pc::VideoPage page_with_text(int row, const char* text, uint8_t attr) {
    pc::VideoPage p;
    for (int c = 0; text[c]; ++c) p.at(row, c) = pc::Cell{static_cast<uint8_t>(text[c]), attr};
    return p;
}

TEST(SysopProtocol, DiffsRebuildThePage) {
    std::mt19937 rng(19);
    pc::VideoPage shown, door;
    ASSERT_TRUE(proto::apply_page(proto::encode_page(door), shown));
    for (int round = 0; round < 200; ++round) {
        // A few changes per round, from one cell to whole rows, on every row (24 and 25 too).
        int changes = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < changes; ++k)
            door.at(static_cast<int>(rng() % pc::kRows), static_cast<int>(rng() % pc::kCols)) =
                pc::Cell{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        door.cursor_row = static_cast<uint8_t>(rng() % 26);
        door.cursor_col = static_cast<uint8_t>(rng() % 80);
        pc::VideoPage before = shown;
        std::string d = proto::encode_diff(before, door);
        ASSERT_TRUE(proto::apply_diff(d, shown)) << round;
        ASSERT_EQ(shown.cells, door.cells) << round;
        ASSERT_EQ(shown.cursor_row, door.cursor_row);
        ASSERT_EQ(shown.cursor_col, door.cursor_col);
        ASSERT_LT(d.size(), 2 + 2 * static_cast<size_t>(changes) * 4 + 3 * static_cast<size_t>(changes));
    }
    EXPECT_TRUE(proto::encode_diff(door, door).empty());
}

TEST(SysopProtocol, MalformedFramesLeaveThePage) {
    pc::VideoPage before = page_with_text(0, "KEEP", 0x07);
    std::string run_past_80 = std::string("\0\0", 2) + std::string("\0\x4F\x02", 3) + "a\x07" "b\x07";
    std::string row_25 = std::string("\0\0", 2) + std::string("\x19\0\x01", 3) + "a\x07";
    std::string cut_short = std::string("\0\0", 2) + std::string("\0\0\x03", 3) + "a\x07";
    std::string zero_run = std::string("\0\0", 2) + std::string("\0\0\0", 3);
    for (const std::string& bad : {std::string(), std::string("\0", 1), run_past_80, row_25, cut_short, zero_run}) {
        pc::VideoPage p = before;
        EXPECT_FALSE(proto::apply_diff(bad, p)) << bad.size();
        EXPECT_EQ(p.cells, before.cells);
    }
    pc::VideoPage p = before;
    EXPECT_FALSE(proto::apply_page(proto::encode_page(before).substr(1), p));
}

TEST(SysopProtocol, FramesSplitAnywhere) {
    std::string stream;
    proto::append_frame(stream, Frame::keys, std::string("\x79\x15", 2));
    proto::append_frame(stream, Frame::take, {});
    proto::append_frame(stream, Frame::message, std::string(3000, 'x'));
    for (size_t step : {size_t{1}, size_t{2}, size_t{7}, stream.size()}) {
        proto::FrameReader r;
        std::vector<std::pair<Frame, std::string>> got;
        for (size_t at = 0; at < stream.size(); at += step) {
            r.feed(stream.data() + at, std::min(step, stream.size() - at));
            Frame t;
            std::string payload;
            while (r.next(t, payload)) got.emplace_back(t, payload);
        }
        ASSERT_EQ(got.size(), 3u) << step;
        EXPECT_EQ(got[0].first, Frame::keys);
        EXPECT_EQ(proto::read_u16(got[0].second, 0), 0x1579);
        EXPECT_EQ(got[1].first, Frame::take);
        EXPECT_EQ(got[2].second.size(), 3000u);
    }
    proto::Info info{1, "12", 2, "JANE\nDOE", 44, 1700000000, 99};
    proto::Info back = proto::decode_info(proto::encode_info(info));
    EXPECT_EQ(back.node, "12");
    EXPECT_EQ(back.caller, "JANE DOE");  // one line
    EXPECT_EQ(back.minutes_left, 44);
    EXPECT_EQ(back.since, 1700000000);
}

// A temporary directory of the test's own, removed afterwards.
struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/quin-console-test-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(SysopSocketDir, PrivateDirectoryIsChecked) {
    TempDir t;
    std::string error;
    std::string d = t.path + "/quin";
    ASSERT_TRUE(host::ensure_private_dir(d, error)) << error;
    struct stat st {};
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(host::ensure_private_dir(d, error)) << error;  // already there

    chmod(d.c_str(), 0755);
    EXPECT_FALSE(host::ensure_private_dir(d, error));
    EXPECT_NE(error.find("0700"), std::string::npos) << error;
    struct stat after {};
    stat(d.c_str(), &after);
    EXPECT_EQ(after.st_mode & 0777, 0755u);  // reported, never changed

    std::string link = t.path + "/link";
    chmod(d.c_str(), 0700);
    ASSERT_EQ(symlink(d.c_str(), link.c_str()), 0);
    EXPECT_FALSE(host::ensure_private_dir(link, error));

    auto env = [](const char* xdg) {
        return [xdg](const char* n) -> const char* { return std::string(n) == "XDG_RUNTIME_DIR" ? xdg : nullptr; };
    };
    EXPECT_EQ(host::sysop_socket_dir(env("/run/user/1000/")), "/run/user/1000/quin");
    EXPECT_EQ(host::sysop_socket_dir(env(nullptr)), "/tmp/quin-" + std::to_string(geteuid()));
    EXPECT_EQ(host::sysop_socket_dir(env("relative")), "/tmp/quin-" + std::to_string(geteuid()));
    auto tmpdir = [](const char* t) {
        return [t](const char* n) -> const char* { return std::string(n) == "TMPDIR" ? t : nullptr; };
    };
    EXPECT_EQ(host::sysop_socket_dir(tmpdir("/var/tmp/")), "/var/tmp/quin-" + std::to_string(geteuid()));
    EXPECT_EQ(host::sysop_socket_dir(tmpdir("relative")), "/tmp/quin-" + std::to_string(geteuid()));
}

TEST(SysopSocketDir, NamesFromNodePortAndProcess) {
    EXPECT_EQ(host::sysop_socket_name("3", 1, 42), "node3-com1-42.sock");
    EXPECT_EQ(host::sysop_socket_name("", 1, 42), "node-com1-42.sock");
    EXPECT_EQ(host::sysop_socket_name("../1 x", 2, 7), "node1x-com2-7.sock");  // from a drop file
    for (const char* good : {"node3-com1-42.sock", "node-com0-1.sock"}) EXPECT_TRUE(host::is_sysop_socket_name(good)) << good;
    for (const char* bad : {"node3-com1-42.sock.42.new", "node3-com-42.sock", "x.sock", "node/-com1-2.sock", "node3-com1-.sock"})
        EXPECT_FALSE(host::is_sysop_socket_name(bad)) << bad;
}

TEST(SysopSocketDir, StaleReplacedLiveNeverTaken) {
    TempDir t;
    std::string path = t.path + "/node1-com1-1.sock", error;
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::absent);
    int fd = host::listen_sysop_socket(path, error);
    ASSERT_GE(fd, 0) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::live);
    EXPECT_LT(host::listen_sysop_socket(path, error), 0);  // a live door keeps its socket
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::live);

    close(fd);  // as a killed door leaves it: the file stays, nobody listens
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::stale);
    int again = host::listen_sysop_socket(path, error);
    ASSERT_GE(again, 0) << error;
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::live);

    // The sweep removes stale sockets and leaves live ones and other files alone.
    std::string stale = t.path + "/node2-com1-2.sock", other = t.path + "/notes.txt";
    int s = host::listen_sysop_socket(stale, error);
    ASSERT_GE(s, 0);
    close(s);
    std::system(("touch '" + other + "'").c_str());
    host::sweep_stale_sockets(t.path);
    EXPECT_EQ(host::probe_socket(stale), host::SocketProbe::absent);
    EXPECT_EQ(host::probe_socket(path), host::SocketProbe::live);
    EXPECT_EQ(host::list_sysop_sockets(t.path), std::vector<std::string>{path});
    EXPECT_LT(host::listen_sysop_socket(other, error), 0);  // not a socket: left alone
    EXPECT_EQ(access(other.c_str(), F_OK), 0);
    close(again);
}

TEST(SysopSocketDir, PeerCheck) {
    EXPECT_TRUE(host::peer_uid_allowed(1000, 1000));
    EXPECT_TRUE(host::peer_uid_allowed(0, 1000));
    EXPECT_FALSE(host::peer_uid_allowed(1001, 1000));
    EXPECT_FALSE(host::peer_uid_allowed(65534, 0));
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uid_t uid = 12345;
    pid_t pid = 0;
    ASSERT_TRUE(host::peer_credentials(sv[0], uid, pid));
    EXPECT_EQ(uid, geteuid());
    EXPECT_EQ(pid, getpid());
    close(sv[0]);
    close(sv[1]);
}

// A console at the far end of the door's socket, speaking the protocol by hand.
struct Peer {
    int fd = -1;
    proto::FrameReader in;
    pc::VideoPage page;
    bool holds = false;
    std::vector<std::string> messages;
    int tones = 0;
    bool pty = false;
    std::string pty_bytes;

    explicit Peer(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd = -1;
    }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    void send(Frame t, const std::string& payload) {
        std::string out;
        proto::append_frame(out, t, payload);
        ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }
    void hello() { send(Frame::hello, std::string("\x01\x1a\x00\x50\x00", 5)); }
    void keys(std::initializer_list<uint16_t> ks) {
        std::string p;
        for (uint16_t k : ks) proto::append_u16(p, k);
        send(Frame::keys, p);
    }
    // Reads what has arrived; the frames' effects land in the fields above.
    void read_all(int wait_ms = 20) {
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, wait_ms) > 0) {
            char buf[8192];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;  // closed: what came before it still counts
            in.feed(buf, static_cast<size_t>(n));
        }
        Frame t;
        std::string payload;
        while (in.next(t, payload)) {
            if (t == Frame::page) {
                EXPECT_TRUE(proto::apply_page(payload, page));
            } else if (t == Frame::diff) {
                EXPECT_TRUE(proto::apply_diff(payload, page));
            } else if (t == Frame::role) {
                holds = payload[0] == 1;
                messages.push_back(payload.substr(1));
            }
            if (t == Frame::message) messages.push_back(payload);
            if (t == Frame::tone) ++tones;
            if (t == Frame::pty_begin) pty = true;
            if (t == Frame::pty_end) pty = false;
            if (t == Frame::pty_output) pty_bytes += payload;
        }
    }
    bool told(const std::string& needle) const {
        for (const auto& m : messages)
            if (m.find(needle) != std::string::npos) return true;
        return false;
    }
};

struct DoorSide {
    TempDir dir;
    std::vector<std::string> log;
    std::unique_ptr<host::SysopSocket> sysop;
    pc::KeyQueue keys;

    DoorSide() {
        proto::Info info{1, "7", 1, "JANE DOE", 30, 1700000000, static_cast<int>(getpid())};
        std::string error;
        sysop = host::SysopSocket::open(dir.path + "/door.sock", [](const char*) { return nullptr; }, info,
                                        [this](const std::string& l) { log.push_back(l); }, error);
        EXPECT_TRUE(sysop) << error;
    }
    // The door's share of a round trip: its wait, then a look at the keys.
    void step() {
        sysop->service();
        sysop->poll_keys(keys);
    }
};

TEST(SysopSocket, MirrorsThePageAndTakesTheHoldersKeys) {
    DoorSide door;
    pc::VideoPage page = page_with_text(0, "TOP ROW", 0x1F);
    for (int c = 0; c < pc::kCols; ++c) {
        page.at(23, c) = pc::Cell{static_cast<uint8_t>('A' + c % 26), 0x70};  // the status rows
        page.at(24, c) = pc::Cell{static_cast<uint8_t>('0' + c % 10), 0x4E};
    }
    door.sysop->present(page);  // before anyone attached: kept for the first one

    Peer a(door.sysop->path());
    ASSERT_GE(a.fd, 0);
    door.step();
    a.read_all();
    EXPECT_EQ(a.page.cells, pc::VideoPage{}.cells);  // info only, before hello
    a.hello();
    door.step();
    a.read_all();
    EXPECT_TRUE(a.holds);
    EXPECT_EQ(a.page.cells, page.cells);  // rows 1 to 25, the status rows too

    page.at(24, 79) = pc::Cell{'!', 0x0C};
    page.cursor_row = 10;
    page.cursor_col = 5;
    door.sysop->present(page);
    a.read_all();
    EXPECT_EQ(a.page.cells, page.cells);
    EXPECT_EQ(a.page.cursor_row, 10);

    // Keys: an ordinary key is queued, Ctrl-C is a break, F5 is refused with a line.
    a.keys({0x1579, 0x2E03, pc::key::kF5, pc::key::kEnter});
    door.step();
    a.read_all();
    ASSERT_EQ(door.keys.size(), 2u);
    EXPECT_EQ(door.keys.pop(), 0x1579);
    EXPECT_EQ(door.keys.pop(), pc::key::kEnter);
    EXPECT_TRUE(door.sysop->take_break());
    EXPECT_FALSE(door.sysop->take_break());
    EXPECT_TRUE(a.told("F5"));
    EXPECT_FALSE(door.sysop->take_shell_request());
    door.sysop->set_shell_available(true);  // once the shell can run on the console
    a.keys({pc::key::kF5});
    door.step();
    ASSERT_EQ(door.keys.size(), 1u);
    EXPECT_EQ(door.keys.pop(), pc::key::kF5);
    EXPECT_TRUE(door.sysop->take_shell_request());
    EXPECT_FALSE(door.sysop->take_shell_request());

    // A second console watches; its keys do not count until it takes them.
    Peer b(door.sysop->path());
    b.hello();
    door.step();
    b.read_all();
    EXPECT_FALSE(b.holds);
    EXPECT_EQ(b.page.cells, page.cells);
    b.keys({0x1E61});
    door.step();
    EXPECT_TRUE(door.keys.empty());
    b.send(Frame::take, {});
    door.step();
    a.read_all();
    b.read_all();
    EXPECT_TRUE(b.holds);
    EXPECT_FALSE(a.holds);
    EXPECT_TRUE(a.told("took the keys"));
    b.keys({0x1E61});
    door.step();
    ASSERT_EQ(door.keys.size(), 1u);
    EXPECT_EQ(door.keys.pop(), 0x1E61);

    // The holder leaves: the keys go back to the one still watching.
    close(b.fd);
    b.fd = -1;
    door.step();
    a.read_all();
    EXPECT_TRUE(a.holds);
    EXPECT_EQ(door.sysop->attached(), 1u);
}

// Run as root, the test can be another user: a peer of uid 65534 reaching the socket (opened to
// all by hand, so only the credential check is left) is refused, told, and logged.
TEST(SysopSocket, APeerOfAnotherUserIsRefusedAndLogged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (PeerCheck covers the rule)";
    DoorSide door;
    chmod(door.dir.path.c_str(), 0755);
    chmod(door.sysop->path().c_str(), 0666);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        Peer stranger(door.sysop->path());
        if (stranger.fd < 0) _exit(3);
        stranger.hello();
        stranger.read_all(2000);
        _exit(stranger.told("refused") && stranger.page.cells == pc::VideoPage{}.cells ? 0 : 1);
    }
    int status = -1;
    for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        door.step();
        usleep(10'000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(door.sysop->attached(), 0u);
    bool logged = false;
    for (const auto& l : door.log) logged = logged || l.find("refused a connection from user 65534") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SysopSocket, AConsoleThatStopsReadingIsDropped) {
    DoorSide door;
    Peer reader(door.sysop->path()), stuck(door.sysop->path());
    reader.hello();
    stuck.hello();
    door.step();
    pc::VideoPage page;
    // Whole pages of new text: far more than the socket and the console's buffer hold.
    for (int round = 0; round < 400 && door.sysop->attached() == 2; ++round) {
        for (auto& cell : page.cells) cell = pc::Cell{static_cast<uint8_t>('A' + round % 26), static_cast<uint8_t>(round)};
        door.sysop->present(page);
        reader.read_all(0);
    }
    EXPECT_EQ(door.sysop->attached(), 1u);
    for (int i = 0; i < 20 && reader.page.cells != page.cells; ++i) {
        door.step();
        reader.read_all(5);
    }
    EXPECT_EQ(reader.page.cells, page.cells);  // the one that reads keeps up
    bool logged = false;
    for (const auto& l : door.log) logged = logged || l.find("stopped reading") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SysopSocket, ProgramOnAPseudoTerminal) {
    DoorSide door;
    EXPECT_FALSE(door.sysop->pty_begin());  // nobody to type
    Peer a(door.sysop->path());
    a.hello();
    door.step();
    door.sysop->present(page_with_text(3, "DOOR PAGE", 0x07));
    a.read_all();
    ASSERT_TRUE(door.sysop->pty_begin());
    door.sysop->pty_output("$ ls\r\n", 6);
    a.read_all();
    EXPECT_TRUE(a.pty);
    EXPECT_EQ(a.pty_bytes, "$ ls\r\n");
    a.send(Frame::pty_input, "exit\r");
    a.send(Frame::pty_size, std::string("\x30\x00\x84\x00", 4));
    a.keys({0x1579});  // key words do not reach the door meanwhile
    door.step();
    EXPECT_EQ(door.sysop->take_pty_input(), "exit\r");
    EXPECT_EQ(door.sysop->pty_rows(), 48);
    EXPECT_EQ(door.sysop->pty_cols(), 132);
    EXPECT_TRUE(door.keys.empty());
    door.sysop->pty_end();
    a.page = pc::VideoPage{};
    a.read_all();
    EXPECT_FALSE(a.pty);
    EXPECT_EQ(a.page.at(3, 0).ch, 'D');  // the page comes back whole
}

// A real program on the console's pseudo-terminal: its output reaches the console, the
// holder's typing and terminal size reach it, its exit code comes back.
TEST(SysopSocket, ShellOnThePseudoTerminal) {
    DoorSide door;
    EXPECT_EQ(host::run_on_sysop_pty(*door.sysop, {"/bin/sh", "-c", "exit 0"}), -1);  // no keyboard
    Peer a(door.sysop->path());
    a.hello();  // 26 rows, 80 columns
    door.step();
    int result = 0;
    std::thread door_side([&] {
        result = host::run_on_sysop_pty(*door.sysop, {"/bin/sh", "-c", "stty size; read x; echo got $x; exit 3"});
    });
    for (int i = 0; i < 500 && a.pty_bytes.find("26 80") == std::string::npos; ++i) a.read_all(10);
    a.send(Frame::pty_input, "hello\r");
    for (int i = 0; i < 500 && a.pty_bytes.find("got hello") == std::string::npos; ++i) a.read_all(10);
    if (a.pty_bytes.find("got hello") == std::string::npos) a.send(Frame::pty_input, "\x04");  // no hang
    door_side.join();
    a.read_all();
    EXPECT_EQ(result, 3);
    EXPECT_NE(a.pty_bytes.find("26 80"), std::string::npos) << a.pty_bytes;
    EXPECT_NE(a.pty_bytes.find("got hello"), std::string::npos) << a.pty_bytes;
    EXPECT_FALSE(a.pty);  // the page is back
    EXPECT_EQ(host::run_on_sysop_pty(*door.sysop, {"/no/such/program"}), -1);

    // The door's session ends while the shell runs: the shell is hung up.
    int looks = 0;
    int hung = host::run_on_sysop_pty(*door.sysop, {"/bin/sh", "-c", "sleep 30"}, [&] { return ++looks > 2; });
    EXPECT_EQ(hung, 0x200 | SIGHUP);
}

}  // namespace
