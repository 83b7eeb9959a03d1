// The character set of a caller's line: the door speaks code page 437, most callers' terminals
// today speak UTF-8. On a UTF-8 line the bytes going out become the UTF-8 form of their code
// page 437 glyphs and the caller's UTF-8 comes back as code page 437 before the UART sees it,
// by the rules of pc::append_caller_utf8 and pc::Utf8ToCp437 (pc/cp437.h): printable ASCII,
// the control codes a terminal acts on and so ANSI sequences pass untouched; 80h-FFh, DEL and
// the picture control codes show their glyphs.
#include <algorithm>
#include <array>
#include <string>

#include "host/lines.h"
#include "pc/cp437.h"

namespace host {
namespace {

constexpr size_t kMaxTake = 4096;  // bytes taken from the UART per write once nothing waits

class CharsetLine : public HostLine {
public:
    CharsetLine(std::unique_ptr<HostLine> inner, bool utf8) : inner_(std::move(inner)), utf8_(utf8) {}

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        if (!active()) {
            decoder_.flush(in_);
            return in_.empty() ? inner_->read(buf, max) : give(buf, max);
        }
        if (in_.empty()) {
            std::array<uint8_t, 512> raw{};
            size_t n = inner_->read(raw.data(), raw.size());
            for (size_t i = 0; i < n; ++i) decoder_.feed(raw[i], in_);
        }
        return give(buf, max);
    }
    bool holds_input() const override { return !in_.empty() || inner_->holds_input(); }
    void release_buffers() override { inner_->release_buffers(); }

    size_t write(const uint8_t* buf, size_t n) override {
        send_pending();
        if (!out_.empty()) return 0;
        if (!active()) return inner_->write(buf, n);
        size_t take = std::min(n, kMaxTake);
        for (size_t i = 0; i < take; ++i) pc::append_caller_utf8(out_, buf[i]);
        send_pending();
        return take;
    }

    void flush() override {
        send_pending();
        inner_->flush();
    }
    bool wants_write() const override { return !out_.empty() || inner_->wants_write(); }
    pc::ModemLines modem() override {
        send_pending();
        return inner_->modem();
    }
    pc::LineFacts facts() override { return inner_->facts(); }
    bool caller_agreed_utf8() const override { return inner_->caller_agreed_utf8(); }
    void set_translation(bool on) override {
        send_pending();
        translating_ = on;
    }
    // A program on the line talks to the caller in raw bytes, beneath the translation.
    HostLine& relay_line() override {
        send_pending();
        return inner_->relay_line();
    }
    void set_dtr(bool on) override {
        if (!on) send_pending();
        inner_->set_dtr(on);
    }
    void set_rts(bool on) override { inner_->set_rts(on); }
    int read_fd() const override { return inner_->read_fd(); }
    int write_fd() const override { return inner_->write_fd(); }
    void after_poll(short revents) override {
        inner_->after_poll(revents);
        send_pending();
    }
    uint32_t connection() const override { return inner_->connection(); }
    std::vector<int> descriptors() const override { return inner_->descriptors(); }

private:
    bool active() const { return translating_ && (utf8_ || inner_->caller_agreed_utf8()); }

    void send_pending() {
        while (!out_.empty()) {
            size_t w = inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
            if (w == 0) return;
            out_.erase(0, w);
        }
    }

    size_t give(uint8_t* buf, size_t max) {
        size_t n = std::min(max, in_.size());
        std::copy_n(in_.begin(), n, buf);
        in_.erase(0, n);
        return n;
    }

    std::unique_ptr<HostLine> inner_;
    bool utf8_;
    bool translating_ = true;
    std::string out_, in_;
    pc::Utf8ToCp437 decoder_;
};

}  // namespace

std::unique_ptr<HostLine> make_charset_line(std::unique_ptr<HostLine> inner, bool utf8) {
    return std::make_unique<CharsetLine>(std::move(inner), utf8);
}

}  // namespace host
