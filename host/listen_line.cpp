// The listening line (listen:HOST:PORT), which accepts one caller and serves it on a descriptor
// line: make_listen_line.
#include "host/line_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include "pc/log.h"

namespace host {
namespace {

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
        conn_ = make_fd_line(fd, fd, true);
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
    std::unique_ptr<HostLine> conn_;
    bool flushed_ = false;  // the line's user has flushed: it will again
};

}  // namespace

std::unique_ptr<HostLine> make_listen_line(int listen_fd, std::string com) {
    return std::make_unique<ListenLine>(listen_fd, std::move(com));
}

}  // namespace host
