// The difference renderer for the sysop's terminal.
#include "host/renderer.h"

#include <algorithm>

#include "pc/cp437.h"

namespace host {
namespace {

// PC colour order (blue is 1, red is 4) to ANSI colour order (red is 1, blue is 4).
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

std::string sgr_for_attribute(uint8_t attr) {
    std::string s = "0";
    int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    if (fg & 8) s += ";1";
    if (attr & 0x80) s += ";5";
    s += ';';
    append_number(s, (fg & 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
    s += ';';
    append_number(s, 40 + kPcToAnsi[bg]);
    return s;
}

const char* Renderer::enter_sequence() {
    // Alternate screen, auto-wrap off, clear.
    return "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
}

const char* Renderer::leave_sequence() {
    return "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
}

void Renderer::resize(int rows, int cols) {
    rows_ = std::max(rows, 0);
    cols_ = std::max(cols, 0);
    const int lines = std::min(rows_, pc::kRows);
    // The status rows on the bottom two lines, a window of the session's rows above them: on a
    // short terminal first the session's last rows.
    const bool split = lines > kStatusRows;
    window_ = split ? lines - kStatusRows : lines;
    window_top_ = split ? pc::kRows - kStatusRows - window_ : pc::kRows - lines;
    valid_ = false;
}

int Renderer::page_row(int line) const {
    if (line < window_) return window_top_ + line;
    return pc::kRows - (std::min(rows_, pc::kRows) - line);  // a status row
}

int Renderer::line_of(int row) const {
    if (row >= window_top_ && row < window_top_ + window_) return row - window_top_;
    const int lines = std::min(rows_, pc::kRows);
    const int from_bottom = pc::kRows - row;
    if (window_ < lines && from_bottom <= lines - window_) return lines - from_bottom;
    return -1;
}

// A short terminal's window follows the cursor: it moves as little as keeps the cursor's row
// in it (a row of the session's, above the status rows).
void Renderer::follow_cursor(int cursor_row) {
    const int lines = std::min(rows_, pc::kRows);
    if (lines >= pc::kRows || window_ == lines || cursor_row >= pc::kRows - kStatusRows) return;
    // (A full terminal's window is the session's rows whole.)
    if (cursor_row < window_top_) window_top_ = cursor_row;
    else if (cursor_row >= window_top_ + window_) window_top_ = cursor_row - window_ + 1;
}

// Lines the page scrolled up by within the window, when scrolling the terminal and drawing the
// new lines costs fewer lines than drawing every changed one; 0 otherwise.
int Renderer::scrolled_by(const pc::VideoPage& page, int cols) const {
    auto same = [&](int line, int shown_line) {
        const int r = page_row(line);
        for (int c = 0; c < cols; ++c)
            if (!(page.at(r, c) == shown_[static_cast<size_t>(shown_line) * pc::kCols + static_cast<size_t>(c)])) return false;
        return true;
    };
    int changed = 0;
    for (int line = 0; line < window_; ++line)
        if (!same(line, line)) ++changed;
    for (int k = 1; k < changed && k < window_; ++k) {
        bool all = true;
        for (int line = 0; line + k < window_ && all; ++line) all = same(line, line + k);
        if (all) return k;
    }
    return 0;
}
void Renderer::move_to(std::string& out, int row, int col) {
    if (row == cur_row_ && col == cur_col_) return;
    if (row == cur_row_ && col == 0) {
        out += '\r';
    } else {
        out += "\x1b[";
        append_number(out, row + 1);
        if (col > 0) {
            out += ';';
            append_number(out, col + 1);
        }
        out += 'H';
    }
    cur_row_ = row;
    cur_col_ = col;
}

void Renderer::set_attr(std::string& out, uint8_t attr) {
    if (attr_ == attr) return;
    out += "\x1b[";
    if (attr_ < 0) {
        out += sgr_for_attribute(attr);
    } else {
        // Only what differs from the attribute the terminal has.
        auto old = static_cast<uint8_t>(attr_);
        std::string p;
        auto add = [&p](int n) {
            if (!p.empty()) p += ';';
            append_number(p, n);
        };
        int fg = attr & 0x0F, old_fg = old & 0x0F;
        if ((fg & 8) != (old_fg & 8)) add(fg & 8 ? 1 : 22);
        if ((attr & 0x80) != (old & 0x80)) add(attr & 0x80 ? 5 : 25);
        if (fg != old_fg) add((fg & 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
        if ((attr & 0x70) != (old & 0x70)) add(40 + kPcToAnsi[(attr >> 4) & 7]);
        out += p;
    }
    out += 'm';
    attr_ = attr;
}

std::string Renderer::frame(const pc::VideoPage& page) {
    std::string out;
    int rows = std::min(rows_, pc::kRows), cols = std::min(cols_, pc::kCols);
    if (!valid_) {
        out += "\x1b[0m\x1b[?7l\x1b[H\x1b[2J";
        attr_ = -1;
        cur_row_ = cur_col_ = 0;
        cursor_shown_ = -1;
        // A cleared terminal shows blanks in its default colours, which no PC attribute names:
        // every cell is drawn.
        shown_.assign(static_cast<size_t>(pc::kRows) * pc::kCols, pc::Cell{0, 0xFF});
        valid_ = true;
    }
    follow_cursor(page.cursor_row);
    if (const int k = scrolled_by(page, cols); k > 0) {
        // The terminal scrolls its window's lines itself; what moved is not sent again.
        out += "\x1b[1;";
        append_number(out, window_);
        out += "r\x1b[";
        append_number(out, window_);
        out += "H\x1b[0m";
        attr_ = -1;
        for (int i = 0; i < k; ++i) out += '\n';
        out += "\x1b[r";  // the whole terminal again; the cursor goes home
        cur_row_ = cur_col_ = 0;
        const auto cells = [](int lines) { return static_cast<std::ptrdiff_t>(lines) * pc::kCols; };
        std::move(shown_.begin() + cells(k), shown_.begin() + cells(window_), shown_.begin());
        std::fill(shown_.begin() + cells(window_ - k), shown_.begin() + cells(window_), pc::Cell{0, 0xFF});
    }
    for (int line = 0; line < rows; ++line) {
        const int r = page_row(line);
        for (int c = 0; c < cols; ++c) {
            const pc::Cell& want = page.at(r, c);
            pc::Cell& have = shown_[static_cast<size_t>(line) * pc::kCols + static_cast<size_t>(c)];
            if (want == have) continue;
            if (cursor_shown_ != 0) {
                // Keep the cursor out of sight while cells change under it.
                out += "\x1b[?25l";
                cursor_shown_ = 0;
            }
            move_to(out, line, c);
            set_attr(out, want.attr);
            pc::append_utf8(out, pc::cp437_to_unicode(want.ch));
            have = want;
            // With auto-wrap off the cursor stays on the last column after writing there.
            cur_col_ = c + 1 < cols_ ? c + 1 : -1;
        }
    }
    const int cursor_line = line_of(page.cursor_row);
    bool visible = cursor_line >= 0 && cursor_line < rows && page.cursor_col < cols;
    if (visible) {
        move_to(out, cursor_line, page.cursor_col);
        if (cursor_shown_ != 1) {
            out += "\x1b[?25h";
            cursor_shown_ = 1;
        }
    } else if (cursor_shown_ != 0) {
        out += "\x1b[?25l";
        cursor_shown_ = 0;
    }
    return out;
}

}  // namespace host
