// Frames and page payloads of the door-to-console protocol.
#include "host/sysop_protocol.h"

#include <cstdlib>

namespace host::sysop_protocol {

void append_u16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

uint16_t read_u16(std::string_view s, size_t at) {
    if (at + 2 > s.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

void append_frame(std::string& out, Frame type, std::string_view payload) {
    if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
    out += static_cast<char>(type);
    append_u16(out, static_cast<uint16_t>(payload.size()));
    out.append(payload);
}

bool FrameReader::next(Frame& type, std::string& payload) {
    std::string_view rest(buffer_.data() + start_, buffer_.size() - start_);
    if (rest.size() < kHeaderBytes) return false;
    size_t n = read_u16(rest, 1);
    if (rest.size() < kHeaderBytes + n) return false;
    type = static_cast<Frame>(rest[0]);
    payload.assign(rest.substr(kHeaderBytes, n));
    start_ += kHeaderBytes + n;
    // Keep the buffer from growing: drop what was taken once it is most of it.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 4096) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return true;
}

namespace {

constexpr size_t kCellCount = static_cast<size_t>(pc::kRows) * pc::kCols;

void append_cell(std::string& out, const pc::Cell& c) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
}

// The cursor may be anywhere a byte reaches (a program hides it below the last row).
bool cursor_ok(std::string_view p) { return p.size() >= 2; }

}  // namespace

std::string encode_page(const pc::VideoPage& page) {
    std::string out;
    out.reserve(2 + 2 * kCellCount);
    out += static_cast<char>(page.cursor_row);
    out += static_cast<char>(page.cursor_col);
    for (const pc::Cell& c : page.cells) append_cell(out, c);
    return out;
}

bool apply_page(std::string_view p, pc::VideoPage& page) {
    if (p.size() != 2 + 2 * kCellCount || !cursor_ok(p)) return false;
    page.cursor_row = static_cast<uint8_t>(p[0]);
    page.cursor_col = static_cast<uint8_t>(p[1]);
    for (size_t i = 0; i < kCellCount; ++i)
        page.cells[i] = pc::Cell{static_cast<uint8_t>(p[2 + 2 * i]), static_cast<uint8_t>(p[3 + 2 * i])};
    ++page.generation;
    return true;
}

std::string encode_diff(const pc::VideoPage& before, const pc::VideoPage& after) {
    std::string out;
    out += static_cast<char>(after.cursor_row);
    out += static_cast<char>(after.cursor_col);
    for (int r = 0; r < pc::kRows; ++r) {
        int c = 0;
        while (c < pc::kCols) {
            if (before.at(r, c) == after.at(r, c)) {
                ++c;
                continue;
            }
            // A run of changed cells; gaps of up to 3 equal cells are sent along (cheaper than
            // a new run header).
            int end = c + 1, last = c;
            while (end < pc::kCols && end - last <= 3) {
                if (!(before.at(r, end) == after.at(r, end))) last = end;
                ++end;
            }
            int count = last - c + 1;
            out += static_cast<char>(r);
            out += static_cast<char>(c);
            out += static_cast<char>(count);
            for (int k = c; k <= last; ++k) append_cell(out, after.at(r, k));
            c = last + 1;
        }
    }
    if (out.size() == 2 && after.cursor_row == before.cursor_row && after.cursor_col == before.cursor_col)
        return {};
    return out;
}

bool apply_diff(std::string_view p, pc::VideoPage& page) {
    if (!cursor_ok(p)) return false;
    // Check the whole payload before touching the page.
    size_t at = 2;
    while (at < p.size()) {
        if (at + 3 > p.size()) return false;
        auto r = static_cast<uint8_t>(p[at]), c = static_cast<uint8_t>(p[at + 1]), n = static_cast<uint8_t>(p[at + 2]);
        if (r >= pc::kRows || n == 0 || c + n > pc::kCols || at + 3 + size_t{2} * n > p.size()) return false;
        at += 3 + size_t{2} * n;
    }
    page.cursor_row = static_cast<uint8_t>(p[0]);
    page.cursor_col = static_cast<uint8_t>(p[1]);
    at = 2;
    while (at < p.size()) {
        auto r = static_cast<uint8_t>(p[at]), c = static_cast<uint8_t>(p[at + 1]), n = static_cast<uint8_t>(p[at + 2]);
        for (int k = 0; k < n; ++k)
            page.at(r, c + k) = pc::Cell{static_cast<uint8_t>(p[at + 3 + size_t{2} * k]),
                                         static_cast<uint8_t>(p[at + 4 + size_t{2} * k])};
        at += 3 + size_t{2} * n;
    }
    ++page.generation;
    return true;
}

namespace {

// Texts in an info frame are single lines.
std::string one_line(std::string_view s) {
    std::string out;
    for (char ch : s) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
    return out;
}

}  // namespace

std::string encode_info(const Info& info) {
    std::string out;
    out += "version=" + std::to_string(info.version) + "\n";
    out += "node=" + one_line(info.node) + "\n";
    out += "com=" + std::to_string(info.com) + "\n";
    out += "caller=" + one_line(info.caller) + "\n";
    out += "minutes_left=" + std::to_string(info.minutes_left) + "\n";
    out += "since=" + std::to_string(info.since) + "\n";
    out += "pid=" + std::to_string(info.pid) + "\n";
    return out;
}

Info decode_info(std::string_view payload) {
    Info info;
    size_t pos = 0;
    while (pos < payload.size()) {
        size_t end = payload.find('\n', pos);
        if (end == std::string_view::npos) end = payload.size();
        std::string_view line = payload.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        if (key == "version") info.version = std::atoi(value.c_str());
        else if (key == "node") info.node = value;
        else if (key == "com") info.com = std::atoi(value.c_str());
        else if (key == "caller") info.caller = value;
        else if (key == "minutes_left") info.minutes_left = std::atoi(value.c_str());
        else if (key == "since") info.since = std::atoll(value.c_str());
        else if (key == "pid") info.pid = std::atoi(value.c_str());
    }
    return info;
}

}  // namespace host::sysop_protocol
