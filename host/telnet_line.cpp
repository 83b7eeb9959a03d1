// The telnet protocol on a caller's line, with libtelnet: at each new connection the server
// offers binary both ways, suppress-go-ahead both ways and its own echo; commands and
// negotiation are taken out of what the caller sends; CR NUL and CR LF from the client arrive as
// CR; 0FFh going out is doubled. What the descriptor does not accept at once is kept, already
// encoded, and sent before anything new is taken, so a half-sent escape never loses a byte.
#include <stddef.h>
// (libtelnet.h uses size_t without including its header)
#include <libtelnet.h>

#include <algorithm>
#include <string>

#include "host/lines.h"

namespace host {
namespace {

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

constexpr size_t kMaxTake = 4096;  // bytes taken from the UART per write once the queue is empty

class TelnetLine : public HostLine {
public:
    explicit TelnetLine(std::unique_ptr<HostLine> inner) : inner_(std::move(inner)) { sync(); }
    ~TelnetLine() override {
        if (t_) telnet_free(t_);
    }

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        sync();
        flush_out();
        if (in_.empty()) {
            uint8_t raw[512];
            size_t n = inner_->read(raw, sizeof raw);
            sync();  // a listening line may have just taken a new caller
            if (n > 0 && t_) telnet_recv(t_, reinterpret_cast<const char*>(raw), n);
            flush_out();
        }
        size_t n = std::min(max, in_.size());
        std::copy_n(in_.begin(), n, buf);
        in_.erase(0, n);
        return n;
    }

    size_t write(const uint8_t* buf, size_t n) override {
        sync();
        flush_out();
        if (!out_.empty()) return 0;
        if (!t_) return inner_->write(buf, n);  // no caller: the inner line decides
        size_t take = std::min(n, kMaxTake);
        telnet_send(t_, reinterpret_cast<const char*>(buf), take);
        flush_out();
        return take;
    }

    pc::ModemLines modem() const override {
        auto* self = const_cast<TelnetLine*>(this);
        self->sync();
        self->flush_out();
        return inner_->modem();
    }
    void set_dtr(bool on) override {
        if (!on) flush();
        inner_->set_dtr(on);
    }
    void set_rts(bool on) override { inner_->set_rts(on); }
    int read_fd() const override { return inner_->read_fd(); }
    int write_fd() const override { return inner_->write_fd(); }
    bool wants_write() const override { return !out_.empty() || inner_->wants_write(); }
    void flush() override {
        flush_out();
        inner_->flush();
    }
    void after_poll(short revents) override {
        inner_->after_poll(revents);
        sync();
        flush_out();
    }
    uint32_t connection() const override { return inner_->connection(); }
    std::vector<int> descriptors() const override { return inner_->descriptors(); }

private:
    // A new connection gets a fresh protocol state and the server's offers.
    void sync() {
        uint32_t c = inner_->connection();
        if (c == connection_seen_) return;
        if (!inner_->modem().dcd) return;
        connection_seen_ = c;
        if (t_) telnet_free(t_);
        out_.clear();
        in_.clear();
        cr_ = false;
        t_ = telnet_init(kOptions, &TelnetLine::on_event, 0, this);
        if (!t_) return;
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_BINARY);
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_ECHO);
        flush_out();
    }

    void flush_out() {
        while (!out_.empty()) {
            size_t w = inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
            if (w == 0) break;
            out_.erase(0, w);
        }
    }

    void data(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char b = p[i];
            if (cr_ && (b == '\0' || b == '\n')) {
                cr_ = false;
                continue;
            }
            cr_ = b == '\r';
            in_ += b;
        }
    }

    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetLine*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA: self->data(ev->data.buffer, ev->data.size); break;
            case TELNET_EV_SEND: self->out_.append(ev->data.buffer, ev->data.size); break;
            default: break;  // commands, negotiation and sub-negotiation: libtelnet answers
        }
    }

    std::unique_ptr<HostLine> inner_;
    telnet_t* t_ = nullptr;
    uint32_t connection_seen_ = 0;
    std::string out_, in_;
    bool cr_ = false;
};

}  // namespace

std::unique_ptr<HostLine> make_telnet_line(std::unique_ptr<HostLine> inner) {
    return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace host
