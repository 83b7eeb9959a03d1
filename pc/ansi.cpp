// The console ANSI driver: see ansi.h. Colours: ANSI numbers the colours black, red, green,
// yellow, blue, magenta, cyan, white; the PC attribute numbers them black, blue, green, cyan,
// red, magenta, brown, light grey, hence the table.
#include "pc/ansi.h"

#include <algorithm>
#include <cstdio>

#include "pc/log.h"
#include "pc/pc.h"
#include "pc/video_page.h"

namespace pc {
namespace {

constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

void bios_cursor(uint8_t& row, uint8_t& col) { bios::get_cursor(row, col); }

// The bytes the driver acts on instead of showing their glyphs: tab, and the teletype's CR, LF,
// back space and bell.
constexpr uint32_t kControls =
    (1u << '\t') | (1u << '\r') | (1u << '\n') | (1u << '\b') | (1u << 0x07);

}  // namespace

uint8_t AnsiDriver::attribute() const { return attr_; }

int AnsiDriver::param(int i, int fallback) const {
    if (i >= count_ || params_[static_cast<size_t>(i)] == 0) return fallback;
    return params_[static_cast<size_t>(i)];
}

void AnsiDriver::put(uint8_t ch) {
    if (state_ == State::kText && ch != 0x1B) [[likely]] {
        text(ch);
        return;
    }
    sequence(ch);
}

// The escape byte and what follows it, out of line: most bytes are text.
[[gnu::noinline]] void AnsiDriver::sequence(uint8_t ch) {
    switch (state_) {
        case State::kText:
            if (ch == 0x1B) {
                state_ = State::kEscape;
                return;
            }
            text(ch);
            return;
        case State::kEscape:
            if (ch == '[') {
                state_ = State::kCsi;
                params_.fill(0);
                count_ = 0;
                private_ = false;
                marker_ = 0;
                return;
            }
            state_ = State::kText;
            if (ch != 0x1B) {  // a lone Esc is dropped
                unknown(Unknown::kEscape, ch);
                text(ch);
            } else {
                state_ = State::kEscape;
            }
            return;
        case State::kCsi:
            if (ch >= '0' && ch <= '9') {
                if (count_ == 0) count_ = 1;
                int& p = params_[static_cast<size_t>(count_ - 1)];
                p = std::min(p * 10 + (ch - '0'), 9999);
                return;
            }
            if (ch == ';') {
                if (count_ == 0) count_ = 1;
                if (count_ < static_cast<int>(params_.size())) ++count_;
                return;
            }
            if (ch == '=' || ch == '?') {
                private_ = true;
                marker_ = ch;
                return;
            }
            if (ch >= 0x40 && ch <= 0x7E) {
                state_ = State::kText;
                dispatch(ch);
                return;
            }
            if (ch >= 0x20 && ch < 0x40) return;  // other parameter bytes: swallowed
            state_ = State::kText;  // a control byte ends a malformed sequence
            unknown(Unknown::kBrokenOff, ch);
            put(ch);
            return;
    }
}

void AnsiDriver::text(uint8_t ch) {
    if (ch < 0x20 && ((kControls >> ch) & 1u) != 0) [[unlikely]] {
        control(ch);
        return;
    }
    // One register block for the three calls, as the driver's code would keep its registers:
    // each call loads the registers its function takes.
    Regs r;
    r.ax = static_cast<uint16_t>(0x0900 | ch);  // the cell
    r.bx = attr_;                               // BH: page 0
    r.cx = 1;
    int86(0x10, r);
    r.ax = 0x0300;  // the cursor
    r.bx = 0;
    int86(0x10, r);
    const uint8_t row = r.dh(), col = r.dl();
    if (col + 1 < kCols) {
        r.ax = 0x0200;  // the next column
        r.set_dl(static_cast<uint8_t>(col + 1));
        r.set_dh(row);
        int86(0x10, r);
    } else {
        bios::teletype('\r');
        bios::teletype('\n');
    }
}

[[gnu::noinline]] void AnsiDriver::control(uint8_t ch) {
    if (ch == '\t') {
        uint8_t row = 0, col = 0;
        bios_cursor(row, col);
        int next = std::min((col / 8 + 1) * 8, kCols);
        for (int c = col; c < next; ++c) text(' ');
        return;
    }
    bios::teletype(ch);
}

void AnsiDriver::dispatch(uint8_t final_byte) {
    uint8_t row = 0, col = 0;
    if (private_) {  // ESC[=7h and friends: screen modes, nothing to do in text mode
        if (final_byte != 'h' && final_byte != 'l') unknown(Unknown::kFinal, final_byte);
        return;
    }
    switch (final_byte) {
        case 'H':
        case 'f':  // CUP, HVP
            bios::set_cursor(static_cast<uint8_t>(std::clamp(param(0, 1), 1, kRows) - 1),
                             static_cast<uint8_t>(std::clamp(param(1, 1), 1, kCols) - 1));
            return;
        case 'A':  // CUU
            bios_cursor(row, col);
            bios::set_cursor(static_cast<uint8_t>(std::max(0, row - param(0, 1))), col);
            return;
        case 'B':  // CUD
            bios_cursor(row, col);
            bios::set_cursor(static_cast<uint8_t>(std::min(kRows - 1, row + param(0, 1))), col);
            return;
        case 'C':  // CUF
            bios_cursor(row, col);
            bios::set_cursor(row, static_cast<uint8_t>(std::min(kCols - 1, col + param(0, 1))));
            return;
        case 'D':  // CUB
            bios_cursor(row, col);
            bios::set_cursor(row, static_cast<uint8_t>(std::max(0, col - param(0, 1))));
            return;
        case 'J':  // ED: the driver clears the whole display and homes the cursor
            bios::scroll_up(0, attribute(), 0, 0, kRows - 1, kCols - 1);
            bios::set_cursor(0, 0);
            return;
        case 'K':  // EL: cursor to the end of the line
            bios_cursor(row, col);
            bios::write_char_attr(' ', attribute(), static_cast<uint16_t>(kCols - col));
            return;
        case 's':  // SCP
            bios_cursor(saved_row_, saved_col_);
            return;
        case 'u':  // RCP
            bios::set_cursor(saved_row_, saved_col_);
            return;
        case 'm':
            sgr();
            return;
        default:
            unknown(Unknown::kFinal, final_byte);
            return;
    }
}

[[gnu::noinline]] void AnsiDriver::unknown(Unknown kind, int key) {
    ++unknown_;
    if (!log_unknown_) return;
    bool seen = false;
    switch (kind) {
        case Unknown::kFinal: {
            const size_t i = static_cast<size_t>(key - 0x40) + (private_ ? 64 : 0);
            seen = final_seen_[i];
            final_seen_[i] = true;
            break;
        }
        case Unknown::kSgr: {
            const size_t i = static_cast<size_t>(std::min(key, 127));
            seen = sgr_seen_[i];
            sgr_seen_[i] = true;
            break;
        }
        case Unknown::kEscape:
            seen = escape_seen_[static_cast<size_t>(key)];
            escape_seen_[static_cast<size_t>(key)] = true;
            break;
        case Unknown::kBrokenOff:
            seen = broken_seen_[static_cast<size_t>(key)];
            broken_seen_[static_cast<size_t>(key)] = true;
            break;
    }
    if (seen) return;
    // The sequence as it came: its parameters, and its final byte where it had one.
    std::array<char, 96> text{};
    size_t n = 0;
    auto add = [&](const char* fmt, int v) {
        if (n < text.size()) {
            const int w = std::snprintf(text.data() + n, text.size() - n, fmt, v);
            if (w > 0) n = std::min(text.size() - 1, n + static_cast<size_t>(w));
        }
    };
    if (marker_ != 0 && private_) add("%c", marker_);
    for (int i = 0; i < count_; ++i) add(i == 0 ? "%d" : ";%d", params_[static_cast<size_t>(i)]);
    const char* printable = key >= 0x20 && key < 0x7F ? "%c" : "<%02Xh>";
    switch (kind) {
        case Unknown::kFinal:
            add("%c", key);
            log("ansi: left out ESC[%s, a sequence not known (the first of its kind; %u unknown so far)",
                text.data(), unknown_);
            return;
        case Unknown::kSgr:
            log("ansi: left out SGR %d in ESC[%sm, a parameter not known (the first of its kind; %u "
                "unknown so far)", key, text.data(), unknown_);
            return;
        case Unknown::kEscape:
            n = 0;
            add(printable, key);
            log("ansi: left out ESC %s, a sequence not known (the first of its kind; %u unknown so far)",
                text.data(), unknown_);
            return;
        case Unknown::kBrokenOff:
            log("ansi: left out ESC[%s, broken off by byte %02Xh (the first of its kind; %u unknown "
                "so far)", text.data(), static_cast<unsigned>(key), unknown_);
            return;
    }
}

void AnsiDriver::sgr() {
    int n = std::max(count_, 1);
    for (int i = 0; i < n; ++i) {
        int p = params_[static_cast<size_t>(i)];
        if (p == 0) {
            fg_ = 7;
            bg_ = 0;
            bold_ = blink_ = reverse_ = conceal_ = false;
        } else if (p == 1) {
            bold_ = true;
        } else if (p == 5) {
            blink_ = true;
        } else if (p == 7) {
            reverse_ = true;
        } else if (p == 8) {
            conceal_ = true;
        } else if (p >= 30 && p <= 37) {
            fg_ = kAnsiToPc[static_cast<size_t>(p - 30)];
        } else if (p >= 40 && p <= 47) {
            bg_ = kAnsiToPc[static_cast<size_t>(p - 40)];
        } else {
            unknown(Unknown::kSgr, p);
        }
    }
    uint8_t fg = fg_, bg = bg_;
    if (reverse_) std::swap(fg, bg);
    if (conceal_) fg = bg;
    attr_ = static_cast<uint8_t>((blink_ ? 0x80 : 0) | (bg << 4) | (bold_ ? 0x08 : 0) | fg);
}

}  // namespace pc
