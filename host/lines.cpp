// Descriptor lines: stdio, fd:N, tcp:, listen:, serial:, pty.
//
// The machine touches its lines at nearly every safe point, so a line keeps its system calls
// few: once its user has called flush() (the machine does before it waits and every few
// milliseconds while busy), what the UART transmits is gathered and written in pieces of
// kSendAt bytes (a line open_line opens gathers from the start, for the machine, whose flushes
// send it); a user that never flushes gets every write sent at once, as before;
// input is read ahead in blocks; a read that found nothing, and the modem-line and hang-up
// samples, are not repeated within one tick of the coarse clock (a few milliseconds), unless
// the host's poll() saw the descriptor ready meanwhile.
#include "host/lines.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/restore.h"
#include "pc/log.h"

namespace host {
namespace {

bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

uint64_t coarse_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Most calls of a quiet line's read and modem sample are answered from what the line saw last:
// only one call in kLookEvery even reads the clock.
constexpr uint32_t kLookEvery = 64;
bool skip_look(uint32_t& calls) { return (++calls % kLookEvery) != 0; }

// Bytes a line took from the UART that the descriptor has not accepted yet, oldest first.
class OutQueue {
public:
    static constexpr size_t kCapacity = 16384;
    static constexpr size_t kSendAt = 8192;

    size_t pending() const { return buf_.size() - at_; }
    size_t take(const uint8_t* p, size_t n) {
        n = std::min(n, kCapacity - pending());
        if (at_ == buf_.size()) {
            buf_.clear();
            at_ = 0;
        } else if (at_ >= kCapacity / 2) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        if (buf_.capacity() == 0) buf_.reserve(kCapacity);
        buf_.insert(buf_.end(), p, p + n);
        return n;
    }
    // Writes with put(data, size) (-1: would block, -2: the line is dead) until it blocks.
    template <typename Put>
    void send(Put put) {
        while (pending() > 0) {
            ssize_t w = put(buf_.data() + at_, pending());
            if (w == -2) {
                clear();
                return;
            }
            if (w <= 0) return;
            at_ += static_cast<size_t>(w);
        }
        clear();
    }
    void clear() {
        buf_.clear();
        at_ = 0;
    }
    // A line's write(): straight to the descriptor with put() until the line's user first
    // flushes (start_gathering), then gathered and sent in pieces of kSendAt.
    template <typename Put>
    size_t write(const uint8_t* p, size_t n, Put put) {
        if (!gathering_) {
            ssize_t w = put(p, n);
            return w >= 0 ? static_cast<size_t>(w) : w == -1 ? 0 : n;
        }
        if (pending() + n > kCapacity) send(put);
        size_t taken = take(p, n);
        if (pending() >= kSendAt) send(put);
        return taken;
    }
    void start_gathering() { gathering_ = true; }
    void release() {
        if (pending() == 0) {
            std::vector<uint8_t>().swap(buf_);
            at_ = 0;
        }
    }

private:
    std::vector<uint8_t> buf_;
    size_t at_ = 0;
    bool gathering_ = false;  // the user flushes: writes are gathered
};

// Input read ahead from a descriptor, handed out as the UART asks for it.
class InQueue {
public:
    static constexpr size_t kBlock = 4096;
    size_t size() const { return end_ - at_; }
    uint8_t* fill_area() {
        if (!buf_) buf_ = std::make_unique<uint8_t[]>(kBlock);
        at_ = end_ = 0;
        return buf_.get();
    }
    void filled(size_t n) { end_ = n; }
    void release() {
        if (size() == 0) buf_.reset();
    }
    size_t give(uint8_t* out, size_t max) {
        size_t n = std::min(max, size());
        std::copy_n(buf_.get() + at_, n, out);
        at_ += n;
        return n;
    }

private:
    std::unique_ptr<uint8_t[]> buf_;
    size_t at_ = 0, end_ = 0;
};

// Waits up to timeout_ms for fd to take what q holds (closing, hanging up, running a program),
// and gives up sooner on a far side that has taken nothing for kDrainPatienceMs: a caller who
// stopped reading must not hold the door's end.
constexpr uint64_t kDrainPatienceMs = 200;
template <typename Put>
void drain_blocking(OutQueue& q, int fd, int timeout_ms, Put put) {
    uint64_t now = coarse_now_ns();
    const uint64_t end = now + static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    uint64_t patience_end = now + kDrainPatienceMs * 1'000'000u;
    for (;;) {
        const size_t before = q.pending();
        q.send(put);
        now = coarse_now_ns();
        if (q.pending() != before) patience_end = now + kDrainPatienceMs * 1'000'000u;
        if (q.pending() == 0 || fd < 0 || now >= end || now >= patience_end) return;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) < 0 && errno != EINTR) return;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
}

constexpr int kDrainOnCloseMs = 2000;

// A tty that carries a caller: raw, its character format as the BBS set it.
termios caller_raw(const termios& t) { return raw_mode_of(t, RawMode{}); }

// One connection on one or two descriptors.
class FdLine : public HostLine {
public:
    FdLine(int in_fd, int out_fd, bool owned) : in_(in_fd), out_(out_fd), owned_(owned) {
        socket_ = is_socket(in_);
        out_socket_ = is_socket(out_);
        prepare(in_);
        if (out_ != in_) prepare(out_);
        if (out_socket_) send_at_once();
        int bits = 0;
        modem_ioctl_ = isatty(in_) && ioctl(in_, TIOCMGET, &bits) == 0;
    }
    ~FdLine() override {
        drain(kDrainOnCloseMs);
        release();
    }

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        if (max == 0) return 0;
        if (in_q_.size() == 0) {
            if (gone_) return 0;
            if (empty_read_ns_ != 0 && skip_look(read_calls_)) return 0;
            uint64_t t = coarse_now_ns();
            if (t == empty_read_ns_) return 0;  // found nothing a moment ago
            uint8_t* area = in_q_.fill_area();
            ssize_t r = socket_ ? recv(in_, area, InQueue::kBlock, MSG_DONTWAIT)
                                : ::read(in_, area, InQueue::kBlock);
            if (r > 0) {
                in_q_.filled(static_cast<size_t>(r));
            } else {
                // The end of the line, or ECONNRESET, EIO (the other end of a pty closed), ...
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) hang_up();
                empty_read_ns_ = t;
                return 0;
            }
        }
        return in_q_.give(buf, max);
    }
    bool holds_input() const override { return in_q_.size() > 0; }
    void release_buffers() override {
        out_q_.release();
        in_q_.release();
    }

    size_t write(const uint8_t* buf, size_t n) override {
        if (gone_) return n;  // nobody listens: the bytes go where a dead line's bytes go
        if (n == 0) return 0;
        return out_q_.write(buf, n, [this](const uint8_t* p, size_t k) { return put(p, k); });
    }

    void flush() override {
        out_q_.start_gathering();
        if (gone_ || out_q_.pending() == 0) return;
        out_q_.send([this](const uint8_t* p, size_t n) { return put(p, n); });
    }
    bool wants_write() const override { return !gone_ && out_q_.pending() > 0; }

    pc::ModemLines modem() override { return sample(); }
    // Without modem lines the host is certain of a hang-up it saw; on a tty with modem lines a
    // lost carrier is the modem's word, sampled by the kit.
    pc::LineFacts facts() override {
        check_hangup(false);
        return {.modem_control = modem_ioctl_, .gone = gone_ && !modem_ioctl_, .rows = 0};
    }

    void set_dtr(bool on) override {
        if (gone_) return;
        if (modem_ioctl_) {
            int bit = TIOCM_DTR;
            ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
            sampled_ns_ = 0;
            return;
        }
        if (!on) {
            drain(kDrainOnCloseMs);
            if (socket_) shutdown(in_, SHUT_RDWR);
            if (out_socket_ && out_ != in_) shutdown(out_, SHUT_RDWR);
            hang_up();
        }
    }

    void set_rts(bool on) override {
        if (gone_ || !modem_ioctl_) return;
        int bit = TIOCM_RTS;
        ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
    }

    int read_fd() const override { return gone_ ? -1 : in_; }
    int write_fd() const override { return gone_ ? -1 : out_; }
    void after_poll(short revents) override {
        if (revents & POLLIN) empty_read_ns_ = 0;
        if (revents & POLLOUT) flush();
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) check_hangup(true);
    }
    std::vector<int> descriptors() const override {
        if (gone_) return {};
        return in_ == out_ ? std::vector<int>{in_} : std::vector<int>{in_, out_};
    }
    PlainFds plain_fds() const override {
        if (gone_ || out_q_.pending() > 0 || in_q_.size() > 0) return {};
        return {in_, out_};
    }
    void set_program_running(bool on) override {
        if (gone_ || !out_socket_) return;
        if (on) {
            int nodelay = 0;
            socklen_t len = sizeof nodelay;
            if (getsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) != 0) return;  // no TCP
            nodelay_before_ = nodelay;
            corked_ = set_cork(true);
        } else if (corked_) {
            corked_ = false;
            set_cork(false);
            setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &nodelay_before_, sizeof nodelay_before_);
        }
    }
    void push() override {
        if (corked_ && !gone_) {
            set_cork(false);
            set_cork(true);
        }
    }
    // Bytes taken and not yet written go out, waiting up to timeout_ms for the far side.
    void drain(int timeout_ms) {
        if (gone_) return;
        drain_blocking(out_q_, out_, timeout_ms, [this](const uint8_t* p, size_t n) { return put(p, n); });
    }

private:
    // One write to the descriptor: the count, -1 when it would block, -2 when the line is dead.
    ssize_t put(const uint8_t* p, size_t n) {
        ssize_t w = out_socket_ ? send(out_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_, p, n);
        if (w >= 0) return w;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
        hang_up();
        return -2;
    }

    // Every TCP connection the door writes to, its own or one it was given (fd:N, a DOOR32.SYS
    // handle, stdio from inetd or socat), sends each write at once (TCP_NODELAY): otherwise
    // the last short segment of a screen waits for the caller's delayed acknowledgement. A
    // connection the door was given gets its setting back when the door lets go of it.
    void send_at_once() {
        int nodelay = 0;
        socklen_t len = sizeof nodelay;
        if (getsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) != 0 || nodelay != 0) return;  // no TCP
        const int one = 1;
        if (setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 && !owned_) nodelay_given_ = 0;
    }

    bool set_cork(bool on) {
        const int v = on ? 1 : 0;
        return setsockopt(out_, IPPROTO_TCP, TCP_CORK, &v, sizeof v) == 0;
    }

    // Non-blocking use of a descriptor, and raw mode if it is a tty; both undone on release.
    void prepare(int fd) {
        int flags = fcntl(fd, F_GETFL);
        termios saved{};
        bool tty = isatty(fd) && tcgetattr(fd, &saved) == 0;
        if (tty) {
            const termios raw = caller_raw(saved);
            tcsetattr(fd, TCSANOW, &raw);
        }
        bool set_nonblock = !is_socket(fd) && flags >= 0 && !(flags & O_NONBLOCK);
        if (set_nonblock) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (tty || set_nonblock)
            slots_.push_back(remember_state(fd, tty ? &saved : nullptr, set_nonblock ? flags : -1, nullptr));
    }

    // The hang-up test of modem(): at most once a clock tick, as the UART asks often.
    void check_hangup(bool now) {
        if (gone_) return;
        if (!now && last_check_ns_ != 0 && skip_look(check_calls_)) return;
        uint64_t t = coarse_now_ns();
        if (!now && t == last_check_ns_) return;
        last_check_ns_ = t;
        pollfd p{in_, static_cast<short>(POLLIN | (socket_ ? POLLRDHUP : 0)), 0};
        if (poll(&p, 1, 0) <= 0) return;
        if (p.revents & (POLLERR | POLLNVAL)) {
            hang_up();
        } else if (p.revents & (POLLHUP | POLLRDHUP)) {
            // The far end is gone; bytes it sent before that are still taken first.
            int waiting = 0;
            if (ioctl(in_, FIONREAD, &waiting) != 0 || waiting <= 0) hang_up();
        }
    }

    pc::ModemLines sample() {
        check_hangup(false);
        if (gone_) return {};
        if (modem_ioctl_) {
            uint64_t t = sampled_ns_ != 0 && skip_look(sample_calls_) ? sampled_ns_ : coarse_now_ns();
            if (t != sampled_ns_) {
                sampled_ns_ = t;
                int bits = 0;
                if (ioctl(in_, TIOCMGET, &bits) != 0) bits = 0;
                lines_ = {(bits & TIOCM_CD) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CTS) != 0};
            }
            return lines_;
        }
        return {true, true, true};
    }

    void hang_up() {
        if (gone_) return;
        gone_ = true;
        out_q_.clear();
        release();
    }

    void release() {
        for (int s : slots_) restore_state(s);
        slots_.clear();
        if (nodelay_given_ >= 0 && out_ >= 0) {
            setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &nodelay_given_, sizeof nodelay_given_);
            nodelay_given_ = -1;
        }
        if (owned_) {
            if (in_ >= 0) close(in_);
            if (out_ >= 0 && out_ != in_) close(out_);
            in_ = out_ = -1;
            owned_ = false;
        }
    }

    int in_, out_;
    bool owned_;
    bool socket_ = false, out_socket_ = false, modem_ioctl_ = false, gone_ = false;
    bool corked_ = false;  // set_program_running(true) set TCP_CORK
    int nodelay_before_ = 0;
    int nodelay_given_ = -1;  // TCP_NODELAY as a given connection had it; -1: nothing to give back
    uint64_t last_check_ns_ = 0;
    uint64_t empty_read_ns_ = 0;  // coarse time of the last read that found nothing
    uint64_t sampled_ns_ = 0;     // coarse time of the last modem-line sample
    uint32_t read_calls_ = 0, check_calls_ = 0, sample_calls_ = 0;
    pc::ModemLines lines_{};
    std::vector<int> slots_;
    OutQueue out_q_;
    InQueue in_q_;
};

// listen:HOST:PORT: waits for one caller and serves it. A door run serves exactly one caller, so
// the listening socket is closed as soon as the caller is accepted: a second connection attempt
// is refused by the kernel, never queued into the session, and after the caller has gone the
// line reads as no carrier for good.
class ListenLine : public HostLine {
public:
    ListenLine(int listen_fd, std::string com) : lfd_(listen_fd), com_(std::move(com)) {}
    ~ListenLine() override { stop_listening(); }

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        accept_caller();
        return conn_ ? conn_->read(buf, max) : 0;
    }
    bool holds_input() const override { return conn_ && conn_->holds_input(); }
    void release_buffers() override {
        if (conn_) conn_->release_buffers();
    }
    size_t write(const uint8_t* buf, size_t n) override {
        accept_caller();
        return conn_ ? conn_->write(buf, n) : n;
    }
    void flush() override {
        flushed_ = true;
        if (conn_) conn_->flush();
    }
    bool wants_write() const override { return conn_ && conn_->wants_write(); }
    pc::ModemLines modem() override {
        accept_caller();
        return conn_ ? conn_->modem() : pc::ModemLines{};
    }
    pc::LineFacts facts() override {
        accept_caller();
        if (!conn_) return {.modem_control = false, .gone = false, .rows = 0};
        return conn_->facts();
    }
    void set_dtr(bool on) override {
        if (conn_) conn_->set_dtr(on);
    }
    void set_rts(bool on) override {
        if (conn_) conn_->set_rts(on);
    }
    int read_fd() const override { return conn_ ? conn_->read_fd() : lfd_; }
    int write_fd() const override { return conn_ ? conn_->write_fd() : -1; }
    void after_poll(short revents) override {
        if (conn_) conn_->after_poll(revents);
        else accept_caller();
    }
    uint32_t connection() const override { return conn_ ? 1 : 0; }
    std::vector<int> descriptors() const override {
        return conn_ ? conn_->descriptors() : std::vector<int>{};
    }
    PlainFds plain_fds() const override { return conn_ ? conn_->plain_fds() : PlainFds{}; }
    void set_program_running(bool on) override {
        if (conn_) conn_->set_program_running(on);
    }
    void push() override {
        if (conn_) conn_->push();
    }

private:
    void accept_caller() {
        if (conn_ || lfd_ < 0) return;
        int fd = accept4(lfd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        conn_ = std::make_unique<FdLine>(fd, fd, true);
        if (flushed_) conn_->flush();  // its user flushes: the caller's line gathers from the start
        // Whoever connected in the same moment waits in the backlog: turned away, never served.
        for (int extra; (extra = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            close(extra);
            pc::log("%s: a second caller was refused (the line serves one caller)", com_.c_str());
        }
        stop_listening();
    }
    void stop_listening() {
        if (lfd_ >= 0) close(lfd_);
        lfd_ = -1;
    }

    int lfd_;
    std::string com_;
    std::unique_ptr<FdLine> conn_;
    bool flushed_ = false;  // the line's user has flushed: it will again
};

// pty: the master side of a new pseudo-terminal. The peer is there while the other end is open
// (the master then stops reporting POLLHUP). It takes one terminal program: once one has it, the
// terminal is made exclusive (further opens fail, except for root), and when that program lets go
// the master is closed, so the name is gone and the session is never handed to the next opener.
class PtyLine : public HostLine {
public:
    PtyLine(int master, std::string name) : master_(master), name_(std::move(name)) {}
    ~PtyLine() override {
        if (refresh()) drain_blocking(out_q_, master_, kDrainOnCloseMs, [this](const uint8_t* p, size_t n) { return put(p, n); });
        if (master_ >= 0) close(master_);
    }

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        if (max == 0) return 0;
        if (in_q_.size() == 0) {
            if (empty_read_ns_ != 0 && skip_look(read_calls_)) return 0;
            uint64_t t = coarse_now_ns();
            if (t == empty_read_ns_ || !refresh()) return 0;
            uint8_t* area = in_q_.fill_area();
            ssize_t r = ::read(master_, area, InQueue::kBlock);
            if (r <= 0) {
                if (r < 0 && errno != EAGAIN && errno != EINTR) detach();
                empty_read_ns_ = t;
                return 0;
            }
            in_q_.filled(static_cast<size_t>(r));
        }
        return in_q_.give(buf, max);
    }
    bool holds_input() const override { return in_q_.size() > 0; }
    void release_buffers() override {
        out_q_.release();
        in_q_.release();
    }
    size_t write(const uint8_t* buf, size_t n) override {
        if (!refresh()) {
            out_q_.clear();
            return n;
        }
        return out_q_.write(buf, n, [this](const uint8_t* p, size_t k) { return put(p, k); });
    }
    void flush() override {
        out_q_.start_gathering();
        if (out_q_.pending() == 0 || !refresh()) return;
        out_q_.send([this](const uint8_t* p, size_t n) { return put(p, n); });
    }
    bool wants_write() const override { return attached_ && out_q_.pending() > 0; }
    pc::ModemLines modem() override {
        bool up = refresh();
        return {up, up, up};
    }
    pc::LineFacts facts() override {
        refresh();
        return {.modem_control = false, .gone = gone_, .rows = 0};
    }
    void set_dtr(bool on) override {
        if (!on && master_ >= 0) {  // hang up: the other end sees the terminal go away
            if (refresh()) drain_blocking(out_q_, master_, kDrainOnCloseMs, [this](const uint8_t* p, size_t n) { return put(p, n); });
            close_master();
        }
    }
    void set_rts(bool) override {}
    // While nobody is attached the master reports POLLHUP all the time: not a descriptor to
    // wait on then (the machine's timer tick brings the next look).
    int read_fd() const override { return attached_ ? master_ : -1; }
    int write_fd() const override { return attached_ ? master_ : -1; }
    void after_poll(short revents) override {
        if (revents & POLLIN) empty_read_ns_ = 0;
        if ((revents & POLLHUP) && !(revents & POLLIN)) detach();
        if (revents & POLLOUT) flush();
        refreshed_ns_ = 0;
    }
    uint32_t connection() const override { return connection_; }
    std::vector<int> descriptors() const override {
        return master_ >= 0 ? std::vector<int>{master_} : std::vector<int>{};
    }
    PlainFds plain_fds() const override {
        if (!attached_ || out_q_.pending() > 0 || in_q_.size() > 0) return {};
        return {master_, master_};
    }

private:
    ssize_t put(const uint8_t* p, size_t n) {
        ssize_t w = ::write(master_, p, n);
        if (w >= 0) return w;
        if (errno == EAGAIN || errno == EINTR) return -1;
        detach();
        return -2;
    }
    // Whether a terminal is attached: looked at once a coarse tick at most.
    bool refresh() {
        if (master_ < 0) return false;
        // The skip is for the busy session's many samples; a line still waiting for its
        // terminal program looks each time it is asked (the door asks ten times a second).
        if (attached_ && refreshed_ns_ != 0 && skip_look(refresh_calls_)) return attached_;
        uint64_t t = coarse_now_ns();
        if (t == refreshed_ns_) return attached_;
        refreshed_ns_ = t;
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 0);
        bool up = !(p.revents & POLLHUP) || (p.revents & POLLIN);
        if (up && !attached_) attach();
        else if (!up && attached_) detach();
        return attached_;
    }
    void attach() {
        attached_ = true;
        connection_ = 1;
        int s = open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (s >= 0) {
            ioctl(s, TIOCEXCL);
            close(s);
        }
    }
    // The terminal program let go: the caller is gone for good.
    void detach() {
        if (!attached_) return;
        close_master();
    }
    void close_master() {
        out_q_.clear();
        if (master_ >= 0) close(master_);
        master_ = -1;
        attached_ = false;
        gone_ = true;
    }

    int master_;
    std::string name_;
    bool attached_ = false, gone_ = false;
    uint32_t connection_ = 0;
    uint64_t refreshed_ns_ = 0;
    uint64_t empty_read_ns_ = 0;
    uint32_t read_calls_ = 0, refresh_calls_ = 0;
    OutQueue out_q_;
    InQueue in_q_;
};

// Resolves the host and port of spec and offers each address to open_one, which returns a
// descriptor or -1 with errno set, until one opens. On failure the error says what could not be
// done ("listen on", "connect to") and why the last address failed.
template <typename OpenOne>
int first_socket(const LineSpec& spec, bool passive, const char* what, std::string& error,
                 OpenOne open_one) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(spec.host.c_str(), spec.port.c_str(), &hints, &res);
    if (rc != 0) {
        error = spec.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string why = "no address";
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = open_one(*a);
        if (fd < 0) why = strerror(errno);
    }
    freeaddrinfo(res);
    if (fd < 0) error = std::string("cannot ") + what + " " + spec.host + ":" + spec.port + ": " + why;
    return fd;
}

// A socket for the address, or -1 with errno from the step that failed.
int address_socket(const addrinfo& a, int flags) {
    return socket(a.ai_family, a.ai_socktype | flags | SOCK_CLOEXEC, a.ai_protocol);
}

int close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

int listen_socket(const LineSpec& spec, const std::string& com, std::string& error) {
    int fd = first_socket(spec, true, "listen on", error, [](const addrinfo& a) {
        int s = address_socket(a, SOCK_NONBLOCK);
        if (s < 0) return -1;
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(s, a.ai_addr, a.ai_addrlen) == 0 && ::listen(s, 1) == 0) return s;
        return close_keeping_errno(s);
    });
    if (fd < 0) return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char hostbuf[NI_MAXHOST] = "?", portbuf[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostbuf, sizeof hostbuf, portbuf, sizeof portbuf,
                NI_NUMERICHOST | NI_NUMERICSERV);
    std::fprintf(stderr, "doorkit: %s is listening on %s port %s\n", com.c_str(), hostbuf, portbuf);
    return fd;
}

int connect_socket(const LineSpec& spec, std::string& error) {
    int fd = first_socket(spec, false, "connect to", error, [](const addrinfo& a) {
        int s = address_socket(a, 0);
        if (s < 0) return -1;
        if (connect(s, a.ai_addr, a.ai_addrlen) == 0) return s;
        return close_keeping_errno(s);
    });
    return fd;
}

bool is_dev_null(int fd) {
    struct stat st {}, null {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

// A Unix stream socket's connection (a board that offers the caller's line as one), blocking
// for the connect only, as tcp: does.
int connect_unix_socket(const LineSpec& spec, std::string& error) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (spec.path.size() >= sizeof a.sun_path) {
        error = "cannot connect to " + spec.path + ": the path is too long";
        return -1;
    }
    std::copy(spec.path.begin(), spec.path.end(), a.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    error = "cannot connect to " + spec.path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
}

std::unique_ptr<HostLine> open_stream(const LineSpec& spec, const std::string& com, std::string& error) {
    switch (spec.kind) {
        case LineKind::none:
            error = "no line";
            return nullptr;
        case LineKind::stdio:
            // A board that hands the door its socket (or leaves it open) may give it /dev/null on
            // standard input: there is no caller to wait for there.
            if (is_dev_null(0)) {
                error = "standard input is /dev/null: no caller there; use the BBS's socket with "
                        "DOORKIT_" + com + "=fd:N (N its descriptor, the handle of a DOOR32.SYS)";
                return nullptr;
            }
            return make_fd_line(0, 1, false);
        case LineKind::fd:
            if (fcntl(spec.fd, F_GETFD) < 0) {
                error = "descriptor " + std::to_string(spec.fd) + " is not open";
                return nullptr;
            }
            return make_fd_line(spec.fd, spec.fd, false);
        case LineKind::tcp: {
            int fd = connect_socket(spec, error);
            if (fd < 0) return nullptr;
            return make_fd_line(fd, fd, true);
        }
        case LineKind::unix_socket: {
            int fd = connect_unix_socket(spec, error);
            if (fd < 0) return nullptr;
            return make_fd_line(fd, fd, true);
        }
        case LineKind::listen: {
            int fd = listen_socket(spec, com, error);
            if (fd < 0) return nullptr;
            return std::make_unique<ListenLine>(fd, com);
        }
        case LineKind::serial: {
            int fd = open(spec.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                error = "cannot open " + spec.device + ": " + strerror(errno);
                return nullptr;
            }
            if (!isatty(fd)) {
                close(fd);
                error = spec.device + " is not a terminal device";
                return nullptr;
            }
            return make_fd_line(fd, fd, true);
        }
        case LineKind::pty: {
            int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[128] = "";
            if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
                error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
                if (m >= 0) close(m);
                return nullptr;
            }
            fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
            // Raw mode on the far end, set once through a descriptor of our own (closing it
            // leaves the master reporting POLLHUP until a terminal program opens the name).
            int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (s >= 0) {
                termios t{};
                if (tcgetattr(s, &t) == 0) {
                    const termios raw = caller_raw(t);
                    tcsetattr(s, TCSANOW, &raw);
                }
                close(s);
            }
            std::fprintf(stderr, "doorkit: %s is on the pseudo-terminal %s\n", com.c_str(), name);
            return std::make_unique<PtyLine>(m, name);
        }
    }
    error = "unknown line";
    return nullptr;
}

}  // namespace

const char* descriptor_kind(int fd) {
    struct stat st {};
    if (fd < 0 || fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) return "";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (isatty(fd)) return "terminal";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISDIR(st.st_mode)) return "directory";
    return "device";
}

const char* socket_not_a_caller(int fd) {
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return "socket of no known kind";
    if (type == SOCK_DGRAM) return "datagram socket";
    if (type != SOCK_STREAM) return "socket of another kind than a stream";
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0) return "listening socket";
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "socket with no peer";
    return "";
}

std::unique_ptr<HostLine> make_fd_line(int in_fd, int out_fd, bool owned) {
    return std::make_unique<FdLine>(in_fd, out_fd, owned);
}

std::unique_ptr<HostLine> open_line(const LineSpec& spec, const std::string& com_name, std::string& error) {
    auto line = open_stream(spec, com_name, error);
    if (line && spec.telnet) line = make_telnet_line(std::move(line), spec.negotiated);
    // A telnet client may agree to UTF-8 by itself, so a telnet line always gets the layer.
    if (line && (spec.utf8 || spec.telnet)) line = make_charset_line(std::move(line), spec.utf8);
    // Its user flushes (the machine does before it waits): the line gathers from the start, so
    // the first screen leaves in one write, not in a piece for each time the UART was emptied.
    if (line) line->flush();
    return line;
}

}  // namespace host
