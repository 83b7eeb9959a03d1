// sz's ZMODEM stream escaped for the line: see zmodem_escape.h.
#include "dsz/zmodem_escape.h"

namespace dsz {
namespace {

constexpr char kZpad = '*';
constexpr char kCan = 0x18;  // the abort's byte, the same as ZDLE
constexpr char kXon = 0x11;
constexpr char kZcrce = 'h';
constexpr char kZcrcw = 'k';
constexpr uint8_t kZack = 3;
constexpr uint8_t kZfin = 8;

// The frame types that a data subpacket follows.
bool opens_data(uint8_t type) {
    return type == 2 /* ZSINIT */ || type == 4 /* ZFILE */ || type == 10 /* ZDATA */ || type == 18 /* ZCOMMAND */;
}

bool is_control(char c) { return (static_cast<unsigned char>(c) & 0x60) == 0; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The byte after `seen` bytes of a hex header's trailer that belongs to it: CR and LF (either
// with its top bit set), then an XON (sent except after ZFIN and ZACK).
bool trails_hex_header(int seen, char c, bool escaped) {
    const unsigned char u = static_cast<unsigned char>(c) & 0x7F;
    return !escaped && ((seen == 0 && u == '\r') || (seen == 1 && u == '\n') || (seen == 2 && c == kXon));
}

}  // namespace

void ZmodemOutput::header_done() {
    state_ = opens_data(type_) ? State::data : State::idle;
    after_pad_ = false;
}

// One byte of sz's stream that sz did not escape itself, or (escaped) the second half of one of
// its escapes, which the caller has already passed on.
void ZmodemOutput::take(char c, bool escaped, std::string& out) {
    // A byte that is not the trailer's ends the header: it belongs to the state that follows.
    if (state_ == State::hex_trailer && !trails_hex_header(trailer_, c, escaped)) header_done();
    const bool in_frame = state_ == State::binary || state_ == State::data || state_ == State::crc;
    if (!escaped) {
        if (c == '\xFF' && settings_.ff) {
            ++escaped_ff_;
            out += kZdle;
            out += kZrub1;
        } else if (in_frame && settings_.controls && is_control(c)) {
            ++escaped_controls_;
            out += kZdle;
            out += static_cast<char>(c ^ 0x40);
        } else {
            out += c;
        }
    }
    switch (state_) {
        case State::idle:
            after_pad_ = !escaped && c == kZpad;
            if (escaped && c == kCan) state_ = State::aborted;
            break;
        case State::format:
            if (c == 'A' || c == 'C' || c == 'D') {
                state_ = State::binary;
                crc32_ = c != 'A';
                left_ = crc32_ ? 9 : 7;  // the type, four bytes of flags or position, the CRC
            } else if (c == 'B') {
                state_ = State::hex;
                crc32_ = false;
                left_ = 14;  // the same seven bytes as hexadecimal digits
            } else {
                state_ = State::idle;
            }
            break;
        case State::binary:
            if (escaped && c == kCan) {
                state_ = State::aborted;
                break;
            }
            if (left_ == (crc32_ ? 9 : 7)) type_ = static_cast<uint8_t>(escaped ? c ^ 0x40 : c);
            if (--left_ == 0) header_done();
            break;
        case State::hex:
            if (left_ == 14) type_ = static_cast<uint8_t>(hex_digit(c) << 4);
            if (left_ == 13) type_ = static_cast<uint8_t>(type_ | hex_digit(c));
            if (--left_ == 0) {
                state_ = State::hex_trailer;
                trailer_ = 0;
            }
            break;
        case State::hex_trailer:
            ++trailer_;
            if (trailer_ == 3 || (trailer_ == 2 && (type_ == kZfin || type_ == kZack))) header_done();
            break;
        case State::data:
            if (escaped && c == kCan) state_ = State::aborted;
            else if (escaped && c >= kZcrce && c <= kZcrcw) {
                frame_end_ = c;
                state_ = State::crc;
                left_ = crc32_ ? 4 : 2;
            }
            break;
        case State::crc:
            if (escaped && c == kCan) {
                state_ = State::aborted;
                break;
            }
            if (--left_ == 0) state_ = frame_end_ == kZcrce || frame_end_ == kZcrcw ? State::idle : State::data;
            break;
        case State::aborted:
            break;
    }
}

void ZmodemOutput::feed(std::string_view piece, std::string& out) {
    out.reserve(out.size() + piece.size() + piece.size() / 4);
    for (size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        // The bulk of a transfer: a subpacket's bytes that pass as they are, taken as one run.
        if (state_ == State::data && !after_zdle_) {
            size_t end = i;
            while (end < piece.size() && piece[end] != kZdle && !(settings_.ff && piece[end] == '\xFF') &&
                   !(settings_.controls && is_control(piece[end]))) {
                ++end;
            }
            if (end > i) {
                out.append(piece.substr(i, end - i));
                i = end - 1;
                continue;
            }
        }
        if (after_zdle_) {
            after_zdle_ = false;
            out += c;
            take(c, true, out);
        } else if (c == kZdle && state_ == State::idle && after_pad_) {
            out += c;  // ZPAD ZDLE: a header's start, its format letter next
            state_ = State::format;
            after_pad_ = false;
        } else if (c == kZdle) {
            out += c;
            after_zdle_ = true;
        } else {
            take(c, false, out);
        }
    }
}

}  // namespace dsz
