// The telnet protocol on a caller's line, with libtelnet: at each new connection the server
// offers binary both ways, suppress-go-ahead both ways and its own echo, asks for the client's
// window size (NAWS) and offers to agree on a character set (CHARSET, RFC 2066: UTF-8 switches
// the line's character set to UTF-8). Commands and negotiation are taken out of what the caller
// sends; a subnegotiation longer than the library's buffer, or one that never ends, is dropped
// whole, and so is every command the filter does not handle: no byte of them reaches the UART.
// Each direction is binary or not on its own, as the client agreed (RFC 856). Where the client
// sends binary (it said WILL BINARY) only IAC is special in what it sends: a CR is a byte like
// any other, so CR LF and CR NUL arrive whole (a ZMODEM receiver ends its hex headers with CR
// LF, and the sender waits for the byte after the CR). Where it does not, CR NUL and CR LF arrive
// as CR, the end of a line. 0FFh going out is always doubled; where the client refused binary
// for what we send (it answered the offers, but not with DO BINARY) a bare CR goes as CR NUL,
// as an NVT reads it: it drops the NUL, where without it it would drop the byte after the CR. A
// peer that answers nothing is sent the bytes as they are. What the descriptor does not accept
// at once is kept, already encoded, and sent before anything new is taken, so a half-sent escape
// never loses a byte.
//
// A line whose options were negotiated before the door got it (the socket a BBS hands a door
// through DOOR32.SYS, with its own telnet session already under way) does not offer
// suppress-go-ahead and echo again (a client that saw them twice might answer twice, or take a
// second WILL ECHO as a change of mind). It asks for binary both ways and for the window size,
// since a board may never have agreed binary: a client that refuses binary in a direction
// gets that direction's line-end rules, and one that stays silent had it agreed already (an
// option in force is not acknowledged again, RFC 1143), so binary stays in force. The library's
// option state answers a client's repeated offer without asking again, so nothing loops.
#include <stddef.h>
// (libtelnet.h uses size_t without including its header)
#include <libtelnet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "host/lines.h"

namespace host {
namespace {

constexpr unsigned char kTeloptCharset = 42;  // RFC 2066
constexpr char kCharsetRequest = 1, kCharsetAccepted = 2, kCharsetRejected = 3;

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {kTeloptCharset, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr size_t kMaxTake = 4096;  // bytes taken from the UART per write once the queue is empty
// Input is read only when the last read's bytes are taken, so this bound only guards.
constexpr size_t kMaxInput = 4096;
constexpr size_t kMaxPendingOut = 2 * kMaxTake + 1024;

// A charset name as a client writes it: "UTF-8", "utf8", "UTF-8 " ...
bool names_utf8(std::string_view name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return n == "UTF8";
}

class TelnetLine : public HostLine {
public:
    TelnetLine(std::unique_ptr<HostLine> inner, bool negotiated)
        : inner_(std::move(inner)), negotiated_(negotiated) {
        sync();
    }
    ~TelnetLine() override {
        if (t_) telnet_free(t_);
    }

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        sync();
        flush_out();
        // A client that does not read the answers it asks for is not read either.
        if (in_.empty() && out_.size() < kMaxPendingOut) {
            uint8_t raw[512];
            size_t n = inner_->read(raw, sizeof raw);
            sync();  // a listening line may have just taken its caller
            if (n > 0 && t_) receive(raw, n);
            flush_out();
        }
        size_t n = std::min(max, in_.size());
        std::copy_n(in_.begin(), n, buf);
        in_.erase(0, n);
        return n;
    }
    bool holds_input() const override { return !in_.empty() || inner_->holds_input(); }
    void release_buffers() override { inner_->release_buffers(); }

    size_t write(const uint8_t* buf, size_t n) override {
        sync();
        flush_out();
        if (!out_.empty()) return 0;
        if (!t_) return inner_->write(buf, n);  // no caller: the inner line decides
        size_t take = std::min(n, kMaxTake);
        if (answered_ && !binary_out_) {
            std::string nvt = to_nvt(buf, take);
            telnet_send(t_, nvt.data(), nvt.size());
        } else {
            telnet_send(t_, reinterpret_cast<const char*>(buf), take);
        }
        flush_out();
        return take;
    }

    pc::ModemLines modem() override {
        sync();
        flush_out();
        return inner_->modem();
    }
    pc::LineFacts facts() override {
        pc::LineFacts f = inner_->facts();
        f.rows = rows_;
        return f;
    }
    bool binary_out() const override { return !answered_ || binary_out_; }
    bool binary_in() const override { return binary_in_; }
    bool caller_agreed_utf8() const override { return utf8_; }
    bool is_telnet() const override { return true; }
    void set_dtr(bool on) override {
        if (!on) flush();
        inner_->set_dtr(on);
    }
    void set_rts(bool on) override { inner_->set_rts(on); }
    void set_program_running(bool on) override { inner_->set_program_running(on); }
    void push() override {
        flush();
        inner_->push();
    }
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
        answered_ = false;
        binary_out_ = false;
        binary_in_ = false;
        scan_ = Scan::data;
        cr_out_ = false;
        skipping_sb_ = false;
        utf8_ = false;
        rows_ = 0;
        t_ = telnet_init(kOptions, &TelnetLine::on_event, 0, this);
        if (!t_) return;
        if (negotiated_) {
            answered_ = true;
            binary_out_ = true;
            binary_in_ = true;
            telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_BINARY);
            telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_BINARY);
            telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_NAWS);
            flush_out();
            return;
        }
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_BINARY);
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_NAWS);
        telnet_negotiate(t_, TELNET_WILL, kTeloptCharset);
        flush_out();
    }

    void flush_out() {
        while (!out_.empty()) {
            size_t w = inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
            if (w == 0) break;
            out_.erase(0, w);
        }
    }

    // A bare CR as CR NUL; the CR that ended the last piece gets its NUL before this one's
    // first byte unless that is LF.
    std::string to_nvt(const uint8_t* p, size_t n) {
        std::string out;
        out.reserve(n + n / 16);
        for (size_t i = 0; i < n; ++i) {
            char b = static_cast<char>(p[i]);
            if (cr_out_ && b != '\n') out += '\0';
            out += b;
            cr_out_ = b == '\r';
        }
        return out;
    }

    // The client's bytes to the library, cut after each negotiation of BINARY so that the bytes
    // before it are read in the mode they were sent in. The library reports no event for a
    // refusal of what we asked for, so the commands are followed here: a small copy of the
    // protocol's grammar (data, IAC, a negotiation's option, a subnegotiation).
    void receive(const uint8_t* p, size_t n) {
        size_t from = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b = p[i];
            if (scan_ == Scan::sb_iac) {
                if (b == TELNET_SE || b == TELNET_IAC) {
                    scan_ = b == TELNET_SE ? Scan::data : Scan::sb;
                    continue;
                }
                scan_ = Scan::iac;  // the library ends the subnegotiation and takes a command
            }
            switch (scan_) {
                case Scan::data: scan_ = b == TELNET_IAC ? Scan::iac : Scan::data; break;
                case Scan::iac:
                    scan_cmd_ = b;
                    scan_ = b >= TELNET_WILL && b <= TELNET_DONT ? Scan::option
                            : b == TELNET_SB                     ? Scan::sb
                                                                 : Scan::data;
                    break;
                case Scan::option:
                    scan_ = Scan::data;
                    if (b != TELNET_TELOPT_BINARY) break;
                    telnet_recv(t_, reinterpret_cast<const char*>(p + from), i + 1 - from);
                    from = i + 1;
                    binary_said(scan_cmd_);
                    break;
                case Scan::sb: scan_ = b == TELNET_IAC ? Scan::sb_iac : Scan::sb; break;
                case Scan::sb_iac: break;
            }
        }
        if (from < n) telnet_recv(t_, reinterpret_cast<const char*>(p + from), n - from);
    }

    // The client said WILL, WONT, DO or DONT BINARY. (The library has answered it from the
    // option table: both directions are supported, so a WILL or DO stands.)
    void binary_said(uint8_t cmd) {
        answered_ = true;
        if (cmd == TELNET_WILL || cmd == TELNET_WONT) {
            binary_in_ = cmd == TELNET_WILL;
            cr_ = false;
        } else {
            binary_out_ = cmd == TELNET_DO;
            cr_out_ = false;
        }
    }

    void data(const char* p, size_t n) {
        if (skipping_sb_) return;  // the rest of an over-long subnegotiation
        if (binary_in_) {
            in_.append(p, std::min(n, kMaxInput - std::min(kMaxInput, in_.size())));
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            char b = p[i];
            if (cr_ && (b == '\0' || b == '\n')) {
                cr_ = false;
                continue;
            }
            cr_ = b == '\r';
            if (in_.size() < kMaxInput) in_ += b;
        }
    }

    // RFC 2066: the client agrees to our request, or asks us to choose from its list.
    void charset(const char* p, size_t n) {
        if (n == 0) return;
        std::string_view rest(p + 1, n - 1);
        if (p[0] == kCharsetAccepted) {
            utf8_ = names_utf8(rest);
        } else if (p[0] == kCharsetRequest) {
            if (rest.starts_with("[TTABLE]") && rest.size() > 9) rest.remove_prefix(9);
            if (rest.empty()) return;
            const char sep = rest[0];
            rest.remove_prefix(1);
            while (!rest.empty()) {
                size_t end = rest.find(sep);
                std::string_view name = rest.substr(0, end);
                if (names_utf8(name)) {
                    std::string reply(1, kCharsetAccepted);
                    reply.append(name);
                    telnet_subnegotiation(t_, kTeloptCharset, reply.data(), reply.size());
                    utf8_ = true;
                    return;
                }
                if (end == std::string_view::npos) break;
                rest.remove_prefix(end + 1);
            }
            const char reject = kCharsetRejected;
            telnet_subnegotiation(t_, kTeloptCharset, &reject, 1);
        }
    }

    void subnegotiation(unsigned char telopt, const char* p, size_t n) {
        if (telopt == TELNET_TELOPT_NAWS && n == 4) {
            rows_ = static_cast<uint16_t>((static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]));
        } else if (telopt == kTeloptCharset) {
            charset(p, n);
        }
    }

    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetLine*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA: self->data(ev->data.buffer, ev->data.size); break;
            case TELNET_EV_SEND: self->out_.append(ev->data.buffer, ev->data.size); break;
            case TELNET_EV_WILL:
            case TELNET_EV_WONT:
            case TELNET_EV_DONT:
                // (The library reports no event for a refusal of what we asked for: that the
                // client answers at all is what tells.)
                self->answered_ = true;
                break;
            case TELNET_EV_DO:
                self->answered_ = true;
                if (ev->neg.telopt == kTeloptCharset) {
                    static constexpr char kRequest[] = {kCharsetRequest, ';', 'U', 'T', 'F', '-', '8',
                                                        ';', 'I', 'B', 'M', '4', '3', '7'};
                    telnet_subnegotiation(self->t_, kTeloptCharset, kRequest, sizeof kRequest);
                }
                break;
            case TELNET_EV_SUBNEGOTIATION:
                self->subnegotiation(ev->sub.telopt, ev->sub.buffer, ev->sub.size);
                break;
            case TELNET_EV_IAC:
                // The end of a subnegotiation whose start the library dropped; any other command
                // (a break, an interrupt, ...) is nothing the caller typed.
                if (ev->iac.cmd == TELNET_SE) self->skipping_sb_ = false;
                break;
            case TELNET_EV_WARNING:
            case TELNET_EV_ERROR:
                // Past its buffer the library would hand the rest of a subnegotiation on as
                // data: drop it up to its end instead. (The library reports this as a warning
                // whose code says nothing; its text names the limit.)
                // The code is read as the int it is stored as: the library leaves it unset in
                // some warnings, and an enum holding any other value is undefined behaviour.
                {
                    int code = 0;
                    std::memcpy(&code, &ev->error.errcode, sizeof code);
                    if (code == TELNET_EOVERFLOW || code == TELNET_ENOMEM ||
                        (ev->error.msg != nullptr && std::strstr(ev->error.msg, "buffer size limit") != nullptr))
                        self->skipping_sb_ = true;
                }
                break;
            default: break;  // negotiation: libtelnet answers from the option table
        }
    }

    std::unique_ptr<HostLine> inner_;
    const bool negotiated_;  // the options were agreed before the door got the line
    telnet_t* t_ = nullptr;
    uint32_t connection_seen_ = 0;
    std::string out_, in_;
    bool cr_ = false;
    bool answered_ = false;    // the client has answered a negotiation
    bool binary_out_ = false;  // it agreed to binary for what we send
    bool binary_in_ = false;   // it sends binary
    enum class Scan : uint8_t { data, iac, option, sb, sb_iac };
    Scan scan_ = Scan::data;  // where the client's bytes are in the protocol's grammar
    uint8_t scan_cmd_ = 0;
    bool cr_out_ = false;      // the last byte sent as an NVT was CR
    bool skipping_sb_ = false;
    bool utf8_ = false;
    uint16_t rows_ = 0;
};

}  // namespace

std::unique_ptr<HostLine> make_telnet_line(std::unique_ptr<HostLine> inner, bool negotiated) {
    return std::make_unique<TelnetLine>(std::move(inner), negotiated);
}

}  // namespace host
