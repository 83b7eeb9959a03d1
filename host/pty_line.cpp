// The pseudo-terminal line (pty), the master side of a terminal one terminal program takes:
// make_pty_line.
#include "host/line_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace host {
namespace {

// pty: the master side of a new pseudo-terminal. The peer is there while the other end is open
// (the master then stops reporting POLLHUP). It takes one terminal program: once one has it, the
// terminal is made exclusive (further opens fail, except for root), and when that program lets go
// the master is closed, so the name is gone and the session is never handed to the next opener.
class PtyLine : public HostLine {
public:
    PtyLine(int master, std::string name) : master_(master), name_(std::move(name)) {}
    ~PtyLine() override {
        drain();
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
            drain();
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
    // Bytes taken and not yet written go out to an attached terminal, waiting up to
    // kDrainOnCloseMs for it.
    void drain() {
        if (refresh()) drain_blocking(out_q_, master_, kDrainOnCloseMs, [this](const uint8_t* p, size_t n) { return put(p, n); });
    }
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

}  // namespace

std::unique_ptr<HostLine> make_pty_line(int master, std::string name) {
    return std::make_unique<PtyLine>(master, std::move(name));
}

}  // namespace host
