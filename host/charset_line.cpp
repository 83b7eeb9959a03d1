// The character set of a caller's line: the door speaks code page 437, most callers' terminals
// today speak UTF-8. On a UTF-8 line the bytes going out become the UTF-8 form of their code
// page 437 glyphs, and the caller's UTF-8 comes back as code page 437 before the UART sees it.
//
// Going out, printable ASCII is left alone and so are the control codes a terminal must act on:
// NUL, BEL, BS, TAB, LF, FF, CR and ESC (so ANSI sequences, which are ESC and ASCII, pass
// untouched). Every other byte shows its glyph: 80h-FFh, DEL (7Fh, a house) and the other
// control codes 01h-1Fh that the door's files use as pictures (faces, suits, arrows; SO and SI
// would otherwise switch a terminal's character set).
//
// Coming in, a character that code page 437 has above 7Fh becomes that code; one it lacks
// becomes "?"; ASCII stays; a glyph of a control code is not turned into the control code (a
// typed "‼" must not pause the output as Ctrl-S would). A byte that is not UTF-8 passes as it is
// (a client that sends code page 437 after all).
#include <algorithm>
#include <array>
#include <string>

#include "host/lines.h"
#include "pc/cp437.h"

namespace host {
namespace {

constexpr size_t kMaxTake = 4096;  // bytes taken from the UART per write once nothing waits

bool kept_as_control(uint8_t b) {
    switch (b) {
        case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1B:
            return true;
        default:
            return false;
    }
}

bool translated_out(uint8_t b) { return b >= 0x7F || (b < 0x20 && !kept_as_control(b)); }

class CharsetLine : public HostLine {
public:
    CharsetLine(std::unique_ptr<HostLine> inner, bool utf8) : inner_(std::move(inner)), utf8_(utf8) {}

    size_t read(uint8_t* buf, size_t max) override {
        ++reads_;
        if (!active()) {
            flush_partial();
            return in_.empty() ? inner_->read(buf, max) : give(buf, max);
        }
        if (in_.empty()) {
            std::array<uint8_t, 512> raw{};
            size_t n = inner_->read(raw.data(), raw.size());
            for (size_t i = 0; i < n; ++i) decode(raw[i]);
        }
        return give(buf, max);
    }

    size_t write(const uint8_t* buf, size_t n) override {
        send_pending();
        if (!out_.empty()) return 0;
        if (!active()) return inner_->write(buf, n);
        size_t take = std::min(n, kMaxTake);
        for (size_t i = 0; i < take; ++i) {
            if (translated_out(buf[i])) pc::append_utf8(out_, pc::cp437_to_unicode(buf[i]));
            else out_ += static_cast<char>(buf[i]);
        }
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

    // One byte of the caller's UTF-8; a character is complete when its last byte came.
    void decode(uint8_t b) {
        if (partial_n_ > 0 && (b & 0xC0) != 0x80) flush_partial();  // a sequence cut short
        if (partial_n_ == 0) {
            const int len = pc::utf8_length(b);
            if (len == 1 || len == 0) {
                in_ += static_cast<char>(b);
                return;
            }
            partial_[0] = b;
            partial_n_ = 1;
            want_ = len;
            return;
        }
        partial_[static_cast<size_t>(partial_n_++)] = b;
        if (partial_n_ < want_) return;
        const char32_t cp = pc::decode_utf8(partial_.data(), want_);
        uint8_t code = 0;
        const bool known = cp >= 0x80 && pc::unicode_to_cp437(cp, code) && code >= 0x80;
        in_ += static_cast<char>(known ? code : '?');
        partial_n_ = 0;
    }
    // Bytes that began a sequence and were not followed by the rest: passed on as they came.
    void flush_partial() {
        in_.append(reinterpret_cast<const char*>(partial_.data()), static_cast<size_t>(partial_n_));
        partial_n_ = 0;
    }

    std::unique_ptr<HostLine> inner_;
    bool utf8_;
    bool translating_ = true;
    std::string out_, in_;
    std::array<uint8_t, 4> partial_{};
    int partial_n_ = 0, want_ = 0;
};

}  // namespace

std::unique_ptr<HostLine> make_charset_line(std::unique_ptr<HostLine> inner, bool utf8) {
    return std::make_unique<CharsetLine>(std::move(inner), utf8);
}

}  // namespace host
