// The line on descriptors that are already open (stdio, fd:N, a connected socket, a tty or
// serial device): make_fd_line.
#include "host/line_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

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

}  // namespace

std::unique_ptr<HostLine> make_fd_line(int in_fd, int out_fd, bool owned) {
    return std::make_unique<FdLine>(in_fd, out_fd, owned);
}

}  // namespace host
