// Attaching the sysop's terminal to a door: the frames from the door drawn on the terminal, the
// terminal's keys sent as key words (or raw, while the door shows a program on a pseudo-
// terminal), and the console's own line below the page (or in the terminal's title when the
// terminal has no row to spare).
#include "quin-console/attach.h"

#include <array>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "host/key_decoder.h"
#include "host/renderer.h"
#include "host/restore.h"
#include "pc/cp437.h"

namespace quin_console {

namespace proto = host::sysop_protocol;
using proto::Frame;

namespace {

// Runs one terminal session over a connected door socket. attach() connects, waits for the info
// frame and hands the descriptor to a Session, whose run() loop polls the keyboard, the socket and
// a pipe fed by the window-size signal. Socket bytes are cut into frames and handle_frame applies
// them to the page copy, the status line or the terminal. Typed bytes become frames queued in
// out_, either decoded into keys or raw. The flags holds_keys_ and pty_mode_, set by the door's
// frames, choose between these paths.
int g_winch_pipe[2] = {-1, -1};

// Only leaves a byte in the pipe, because little else may be called in a signal handler. A signal
// that lands just before poll() still wakes it this way. When the pipe is full the byte is lost,
// which does no harm: one unread byte is enough. errno is put back for the code that was
// interrupted.
void on_winch(int) {
    int saved = errno;
    char c = 1;
    ssize_t w = ::write(g_winch_pipe[1], &c, 1);
    (void)w;
    errno = saved;
}

void on_end_signal(int sig) { host::restore_and_reraise(sig); }

// Monotonic, so setting the system clock neither stretches nor cuts a deadline.
uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Writes everything to the terminal, waiting at most kWriteWaitMs when it takes nothing.
constexpr int kWriteWaitMs = 2000;

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    // A partial write moves done forward, so the 2000 ms limit applies to each stall and not to
    // the whole text. On false, part of the text may already be on the terminal.
    while (done < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kWriteWaitMs) <= 0) return false;
            continue;
        }
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// For example "node 3, ANN, 12 min left". An empty caller and negative minutes are left out; 0
// minutes is shown.
std::string describe(const proto::Info& info) {
    std::string s = "node " + (info.node.empty() ? std::string("(blank)") : printable(info.node));
    if (!info.caller.empty()) s += ", " + printable(info.caller);
    if (info.minutes_left >= 0) s += ", " + std::to_string(info.minutes_left) + " min left";
    return s;
}

class Session {
public:
    explicit Session(int fd) : fd_(fd) {}
    int run(const proto::Info& info);

private:
    void query_size();
    void send(Frame type, std::string_view payload);
    void flush();
    static constexpr size_t kMaxPending = size_t{64} * 1024;
    bool handle_socket();
    void handle_frame(Frame type, const std::string& payload);
    bool handle_input();
    void draw();
    void show_status();
    std::string status_text(size_t width) const;

    int fd_;
    proto::FrameReader in_;
    std::string out_;  // frames the door's socket did not take yet
    proto::Info info_;
    host::Renderer renderer_;
    host::KeyDecoder decoder_;
    pc::VideoPage page_{};
    // Set by the first page that applies; until then there is no base for a diff and nothing to
    // draw.
    bool have_page_ = false;
    bool holds_keys_ = false;
    bool pty_mode_ = false;
    bool detached_ = false;
    std::string message_;
    // The status text last written, so an unchanged one is not sent again; clearing it forces a
    // rewrite.
    std::string shown_status_;
    bool redraw_ = true;  // the renderer's next frame clears the terminal, the console's line too
    int rows_ = pc::kRows + 1, cols_ = pc::kCols;
};

// When the size is unknown or zero the previous one stays, at first 26 by 80, which leaves a row
// for the status line.
void Session::query_size() {
    winsize ws{};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows_ = ws.ws_row;
        cols_ = ws.ws_col;
    }
    renderer_.resize(rows_, cols_);
    redraw_ = true;
}

void Session::send(Frame type, std::string_view payload) {
    // The door reads its consoles at every wait; a socket that stays full means the door is
    // busy for long (a program runs). Frames wait here, up to a bound; past it a whole frame is
    // lost, as keys typed into a full PC keyboard buffer are.
    if (out_.size() + payload.size() + proto::kHeaderBytes > kMaxPending) {
        write_all(1, "\a");
        return;
    }
    // Goes behind the frames already queued, so a half-sent frame is finished before this one
    // starts.
    proto::append_frame(out_, type, payload);
    flush();
}

// Never blocks. If 100 bytes are queued and the socket takes 40, the other 60 stay, possibly
// starting in the middle of a frame, so nothing may be put in front of them.
void Session::flush() {
    while (!out_.empty()) {
        ssize_t w = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // full (the main loop waits for room) or gone (its read says so)
        out_.erase(0, static_cast<size_t>(w));
    }
}

std::string Session::status_text(size_t width) const {
    // Each part whole or not at all: the door's node, caller and minutes left always; then what
    // this console does with the keys, the newest message and the detach key while there is
    // room (the message before the keys when only one fits: it is the news).
    const std::string keys = holds_keys_ ? "keys: this console" : "watching: Ctrl-T takes keys";
    const std::string door = describe(info_);
    // The door's word for the role this console has says no more than the keys part.
    const bool new_message = !message_.empty() && message_ != (holds_keys_ ? "holds the keys" : "another console holds the keys");
    const std::string message = new_message ? " | " + message_ : "";
    const std::string detach = " | Ctrl-] detaches";
    // Four short texts, built at each draw (show_status writes the line only when it changed).
    // NOLINTBEGIN(performance-inefficient-string-concatenation)
    const std::array<std::string, 4> choices{keys + detach + message + " | " + door, keys + message + " | " + door,
                                             new_message ? message_ + " | " + door : keys + " | " + door,
                                             keys + " | " + door};
    // NOLINTEND(performance-inefficient-string-concatenation)
    for (const std::string& s : choices)
        if (s.size() <= width) return s;
    return door + " | " + keys;  // cut at the width by the caller
}

// The console's own line: the row below the page, or the title of a terminal without one.
void Session::show_status() {
    std::string text = status_text(rows_ > pc::kRows ? static_cast<size_t>(cols_) : SIZE_MAX);
    if (text == shown_status_ || pty_mode_) return;
    shown_status_ = text;
    std::string out;
    if (rows_ > pc::kRows) {
        // At most cols_ characters, cut between UTF-8 sequences.
        size_t chars = 0, at = 0;
        while (at < text.size() && chars < static_cast<size_t>(cols_)) {
            ++at;
            while (at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80) ++at;
            ++chars;
        }
        text.resize(at);
        // Saved and restored around the line: the renderer's idea of the cursor and colours
        // stays true.
        out = "\x1b" "7\x1b[" + std::to_string(pc::kRows + 1) + ";1H\x1b[0;7m" + text + "\x1b[0m\x1b[K\x1b" "8";
    } else {
        out = "\x1b]2;" + text + "\x07";
    }
    write_all(1, out);
}

void Session::draw() {
    if (!have_page_ || pty_mode_) return;
    write_all(1, renderer_.frame(page_));
    // The frame just drawn cleared the status row too. Without this, show_status() would find its
    // text unchanged and leave the row empty.
    if (redraw_) shown_status_.clear();
    redraw_ = false;
    show_status();
}

void Session::handle_frame(Frame type, const std::string& payload) {
    switch (type) {
    case Frame::info:
        info_ = proto::decode_info(payload);
        show_status();
        break;
    case Frame::role:
        // A first byte of 1 grants the keys; another value, or an empty payload, means watching.
        // The rest is a message.
        holds_keys_ = !payload.empty() && payload[0] == 1;
        // substr(1) on an empty view would throw, hence the 0.
        message_ = printable(std::string_view(payload).substr(payload.empty() ? 0 : 1));
        show_status();
        break;
    case Frame::page:
        if (proto::apply_page(payload, page_)) have_page_ = true;
        draw();
        break;
    case Frame::diff:
        if (have_page_ && proto::apply_diff(payload, page_)) draw();
        break;
    case Frame::message:
        message_ = printable(payload);
        show_status();
        break;
    case Frame::tone:
        write_all(1, "\a");
        break;
    case Frame::pty_begin:
        // Page and diff frames still update page_ in this mode, only draw() holds back, so the
        // copy is current when the program ends.
        pty_mode_ = true;
        // Plain colours, line wrap on, cursor visible, then a cleared screen: the program gets
        // none of the renderer's settings.
        write_all(1, "\x1b[0m\x1b[?7h\x1b[?25h\x1b[H\x1b[2J");
        break;
    case Frame::pty_output:
        if (pty_mode_) write_all(1, payload);
        break;
    case Frame::pty_end:
        pty_mode_ = false;
        // The program left the screen in an unknown state, so the renderer must not rely on what
        // it drew before. The repaint itself comes with the next page, diff or resize.
        renderer_.invalidate();
        redraw_ = true;
        break;
    default:
        break;
    }
}

// False means the door closed the socket or reading failed; run() then reports that the door
// ended. One read may bring several frames or only part of one, so in_ outlives the call.
bool Session::handle_socket() {
    char buf[16384];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    in_.feed(buf, static_cast<size_t>(n));
    Frame type;
    std::string payload;
    while (in_.next(type, payload)) handle_frame(type, payload);
    return true;
}

bool Session::handle_input() {
    uint8_t buf[512];
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    uint64_t t = now_ns();
    std::string raw;
    for (ssize_t i = 0; i < n; ++i) {
        char b = static_cast<char>(buf[i]);
        // Tested before the modes, so it works during a pty program too. Bytes after it in this
        // read are dropped, those before it are still sent: "ab", Ctrl-], "c" sends "ab".
        if (b == kDetachByte) {
            detached_ = true;
            break;
        }
        if (pty_mode_) {
            raw += b;
        } else if (!holds_keys_) {
            // Only a request: holds_keys_ changes when the door answers with a role frame. On a
            // console that holds the keys, Ctrl-T is a key like the others.
            if (b == kTakeByte) send(Frame::take, {});
            else {
                message_ = "this console only watches";
                show_status();
            }
        } else {
            decoder_.feed(&buf[i], 1, t);
        }
    }
    if (!raw.empty()) send(Frame::pty_input, raw);
    return true;
}

int Session::run(const proto::Info& info) {
    info_ = info;
    termios saved{};
    if (!isatty(0) || !isatty(1) || tcgetattr(0, &saved) != 0) {
        std::fprintf(stderr, "quin-console: standard input and output must be a terminal to attach\n");
        return 1;
    }
    if (pipe2(g_winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return 1;
    host::install_restore_on_exit();
    const int slot = host::remember_state(0, &saved, -1, host::Renderer::leave_sequence());
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_winch;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = on_end_signal;
    for (int s : {SIGTERM, SIGHUP, SIGINT}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("quin-console: attaching to %s. Ctrl-] detaches.\r\n", describe(info_).c_str());
    std::fflush(stdout);
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &raw);
    write_all(1, host::Renderer::enter_sequence());
    query_size();

    std::string hello(1, static_cast<char>(proto::kVersion));
    proto::append_u16(hello, static_cast<uint16_t>(rows_));
    proto::append_u16(hello, static_cast<uint16_t>(cols_));
    send(Frame::hello, hello);

    int status = 0;
    bool door_ended = false;
    while (!detached_) {
        uint64_t deadline = decoder_.deadline_ns();
        int timeout = -1;
        if (deadline) {
            uint64_t t = now_ns();
            timeout = deadline > t ? static_cast<int>((deadline - t) / 1'000'000 + 1) : 0;
        }
        short sock_events = static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT));
        pollfd fds[3] = {{0, POLLIN, 0}, {fd_, sock_events, 0}, {g_winch_pipe[0], POLLIN, 0}};
        int r = poll(fds, 3, timeout);
        if (r < 0 && errno != EINTR) break;
        if (fds[2].revents) {
            char b[16];
            while (::read(g_winch_pipe[0], b, sizeof b) > 0) {
            }
            query_size();
            if (pty_mode_) {
                std::string size;
                proto::append_u16(size, static_cast<uint16_t>(rows_));
                proto::append_u16(size, static_cast<uint16_t>(cols_));
                send(Frame::pty_size, size);
            } else {
                draw();
            }
        }
        if (fds[1].revents & POLLOUT) flush();
        if ((fds[1].revents & ~POLLOUT) && !handle_socket()) {
            door_ended = true;
            break;
        }
        if (fds[0].revents && !handle_input()) break;
        decoder_.advance(now_ns());
        std::string keys;
        uint16_t key = 0;
        while (decoder_.pop(key)) proto::append_u16(keys, key);
        if (!keys.empty() && holds_keys_) send(Frame::keys, keys);
    }
    // Restored once and forgotten: the restore at exit must not leave the alternate screen a
    // second time, which would put the cursor back above the message below.
    host::restore_state(slot);
    tcsetattr(0, TCSANOW, &saved);
    if (door_ended) {
        std::printf("quin-console: the door on %s ended.\n", describe(info_).c_str());
    } else {
        std::printf("quin-console: detached from %s; the door runs on.\n", describe(info_).c_str());
    }
    return status;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<uint8_t>(ch);
        if (b < 0x20 || b == 0x7F) out += '?';
        else if (b < 0x80) out += ch;
        else pc::append_utf8(out, pc::cp437_to_unicode(b));
    }
    return out;
}

int connect_to(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The limit leaves room for the terminating zero, which comes from addr{}.
    if (path.size() >= sizeof addr.sun_path) {
        error = path + ": the path is too long";
        return -1;
    }
    memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The reason is built before close(), which may change errno.
        error = path + ": " + (errno == ECONNREFUSED ? std::string("no door listens there (it ended)") : strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

bool read_info(int fd, proto::Info& info, std::string& error, int timeout_ms) {
    proto::FrameReader in;
    // One fixed end for the whole wait: a door that sends single bytes cannot extend it.
    uint64_t end = now_ns() + static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    for (;;) {
        Frame type;
        std::string payload;
        if (in.next(type, payload)) {
            if (type == Frame::info) {
                info = proto::decode_info(payload);
                return true;
            }
            error = type == Frame::message ? payload : "not a door's console socket";
            return false;
        }
        uint64_t t = now_ns();
        if (t >= end) {
            error = "the door did not answer";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the checks above, where the end time
        // decides.
        if (poll(&p, 1, static_cast<int>((end - t) / 1'000'000 + 1)) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            error = "the door closed the connection";
            return false;
        }
        in.feed(buf, static_cast<size_t>(n));
    }
}

int attach(const std::string& path) {
    std::string error;
    int fd = connect_to(path, error);
    if (fd < 0) {
        std::fprintf(stderr, "quin-console: %s\n", error.c_str());
        return 1;
    }
    proto::Info info;
    if (!read_info(fd, info, error)) {
        std::fprintf(stderr, "quin-console: %s: %s\n", path.c_str(), error.c_str());
        close(fd);
        return 1;
    }
    // Set between the two readers on purpose: read_info() takes any failed read as a closed
    // connection, while handle_socket() takes EAGAIN as no data yet.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Session s(fd);
    int status = s.run(info);
    close(fd);
    return status;
}

}  // namespace quin_console
