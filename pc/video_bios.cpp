// The video BIOS: see video_bios.h. Functions beyond the five the door uses (07h, 08h, 0Ah,
// 0Fh) are here because programs run from a DOS shell expect them.
#include "pc/video_bios.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "pc/machine_impl.h"

namespace pc::video {
namespace {

void touch(VideoPage& page) { ++page.generation; }

void put(VideoPage& page, int row, int col, Cell c) {
    Cell& cell = page.at(row, col);
    if (cell == c) return;
    cell = c;
    touch(page);
}

// Cells are two plain bytes, so rows compare and copy as memory. Rows of text mostly differ in
// their first cells, which are compared here before the library call.
static_assert(sizeof(Cell) == 2);
bool same_cells(const Cell* a, const Cell* b, size_t n) {
    if (n >= 4) {
        uint64_t head_a = 0, head_b = 0;
        std::memcpy(&head_a, a, sizeof head_a);
        std::memcpy(&head_b, b, sizeof head_b);
        if (head_a != head_b) return false;
    }
    return std::memcmp(a, b, n * sizeof(Cell)) == 0;
}

}  // namespace

void set_cursor(VideoPage& page, int row, int col) {
    row = std::clamp(row, 0, kRows - 1);
    col = std::clamp(col, 0, kCols - 1);
    if (page.cursor_row == row && page.cursor_col == col) return;
    page.cursor_row = static_cast<uint8_t>(row);
    page.cursor_col = static_cast<uint8_t>(col);
    ++page.generation;
}

namespace {
// One row's cells left..right become those of row `from` (or blanks when `from` is outside the
// window); the row is marked only when something in it changed.
void move_row(VideoPage& page, int row, int from, bool inside, uint8_t attr, int left, int right) {
    Cell* dst = &page.at(row, left);
    const auto width = static_cast<size_t>(right - left + 1);  // NOLINT(bugprone-misplaced-widening-cast): at most 80 columns
    bool changed = false;
    if (inside) {
        const Cell* src = &page.at(from, left);
        changed = !same_cells(src, dst, width);
        if (changed) std::memcpy(dst, src, width * sizeof(Cell));
    } else {
        const Cell blank{' ', attr};
        changed = std::any_of(dst, dst + width, [&](const Cell& c) { return !(c == blank); });
        if (changed) std::fill(dst, dst + width, blank);
    }
    if (changed) touch(page);
}

// A full-width window: its rows lie one after the other, so the rows that move go in one block.
// Each row that receives another is compared first, to mark only the rows that change; `lines`
// is positive to scroll up, negative to scroll down, and below the window's height.
void shift_full_rows(VideoPage& page, int top, int bottom, int lines, uint8_t attr) {
    const int moved = bottom - top + 1 - std::abs(lines);
    const int first = lines > 0 ? top : top - lines;  // first row that receives another
    for (int row = first; row < first + moved; ++row) {
        if (!same_cells(&page.at(row, 0), &page.at(row + lines, 0), kCols)) touch(page);
    }
    std::memmove(&page.at(first, 0), &page.at(first + lines, 0),
                 static_cast<size_t>(moved) * kCols * sizeof(Cell));
    const int blank_from = lines > 0 ? top + moved : top;
    for (int row = blank_from; row < blank_from + std::abs(lines); ++row) {
        move_row(page, row, row, false, attr, 0, kCols - 1);
    }
}
}  // namespace

void scroll_up(VideoPage& page, int lines, uint8_t attr, int top, int left, int bottom,
               int right) {
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;  // 0: clear the window
    if (left == 0 && right == kCols - 1 && lines < height) {
        shift_full_rows(page, top, bottom, lines, attr);
        return;
    }
    for (int row = top; row <= bottom; ++row) {
        const int from = row + lines;
        move_row(page, row, from, from <= bottom, attr, left, right);
    }
}

void scroll_down(VideoPage& page, int lines, uint8_t attr, int top, int left, int bottom,
                 int right) {
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;
    if (left == 0 && right == kCols - 1 && lines < height) {
        shift_full_rows(page, top, bottom, -lines, attr);
        return;
    }
    for (int row = bottom; row >= top; --row) {
        const int from = row - lines;
        move_row(page, row, from, from >= top, attr, left, right);
    }
}

namespace {
// Cells from (row, col) on, running on into the next rows and stopping at the page's end; a row
// counts as changed (and bumps the generation once) only when one of its cells did.
[[gnu::noinline]] void write_run(VideoPage& page, int row, int col, uint8_t ch, uint8_t attr,
                                 bool keep_attr, int count) {
    while (count > 0 && row < kRows) {
        const int n = std::min(count, kCols - col);
        Cell* cell = &page.at(row, col);
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            const Cell c{ch, keep_attr ? cell[i].attr : attr};
            if (!(cell[i] == c)) {
                cell[i] = c;
                changed = true;
            }
        }
        if (changed) touch(page);
        count -= n;
        col = 0;
        ++row;
    }
}
}  // namespace

void write_cells(VideoPage& page, uint8_t ch, uint8_t attr, bool keep_attr, int count) {
    int row = page.cursor_row, col = page.cursor_col;
    if (col >= kCols) [[unlikely]] {  // only a page set by hand: the cells follow in memory
        row += col / kCols;
        col %= kCols;
    }
    if (row >= kRows) return;
    if (count == 1) [[likely]] {  // the console driver's and the kit's one cell a byte
        put(page, row, col, Cell{ch, keep_attr ? page.at(row, col).attr : attr});
        return;
    }
    write_run(page, row, col, ch, attr, keep_attr, count);
}

bool teletype(VideoPage& page, uint8_t ch) {
    int row = page.cursor_row, col = page.cursor_col;
    switch (ch) {
        case '\r':
            col = 0;
            break;
        case '\n':
            ++row;
            break;
        case '\b':
            if (col > 0) --col;
            break;
        case 0x07:
            return true;
        default:
            put(page, row, col, Cell{ch, page.at(row, col).attr});
            if (++col == kCols) {
                col = 0;
                ++row;
            }
    }
    if (row == kRows) {
        // The BIOS fills the new bottom row with the attribute under the cursor.
        uint8_t attr = page.at(kRows - 1, std::min(col, kCols - 1)).attr;
        scroll_up(page, 1, attr, 0, 0, kRows - 1, kCols - 1);
        row = kRows - 1;
    }
    set_cursor(page, row, col);
    return false;
}

}  // namespace pc::video

namespace pc {
namespace {

// The functions a text display does not call for every byte: out of line, so the hot path of
// video_bios below stays a few instructions without register saves.
[[gnu::noinline]] void video_bios_other(Regs& r, Machine::Impl& m) {
    VideoPage& page = m.video;
    switch (r.ah()) {
        case 0x06:
            video::scroll_up(page, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
            break;
        case 0x07:
            video::scroll_down(page, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
            break;
        case 0x08: {
            const Cell& c = page.at(page.cursor_row, page.cursor_col);
            r.ax = static_cast<uint16_t>((c.attr << 8) | c.ch);
            break;
        }
        case 0x0A:
            video::write_cells(page, r.al(), 0, true, r.cx);
            break;
        case 0x0E:
            if (video::teletype(page, r.al())) m.bios_beep();
            break;
        case 0x0F:
            r.ax = 0x5003;  // 80 columns, mode 3
            r.set_bh(0);
            break;
        default:
            break;
    }
}

}  // namespace

namespace {

// The functions of a text display, one per byte: the cell (09h), the cursor (03h) and the next
// column (02h); found by a table, so that each is a load and a jump away.
// video::set_cursor for a row and column that cannot be negative.
void set_cursor_function(Regs& r, Machine::Impl& m) {
    VideoPage& page = m.video;
    const uint8_t row = std::min<uint8_t>(r.dh(), kRows - 1);
    const uint8_t col = std::min<uint8_t>(r.dl(), kCols - 1);
    if (page.cursor_row == row && page.cursor_col == col) return;
    page.cursor_row = row;
    page.cursor_col = col;
    ++page.generation;
}

void get_cursor_function(Regs& r, Machine::Impl& m) {
    r.dx = static_cast<uint16_t>((m.video.cursor_row << 8) | m.video.cursor_col);
    r.cx = 0x0607;
}

void write_cells_function(Regs& r, Machine::Impl& m) {
    video::write_cells(m.video, r.al(), r.bl(), false, r.cx);
}

using VideoFunction = void (*)(Regs&, Machine::Impl&);
constexpr std::array<VideoFunction, 256> kVideoFunctions = [] {
    std::array<VideoFunction, 256> t{};
    t.fill(video_bios_other);
    t[0x02] = set_cursor_function;
    t[0x03] = get_cursor_function;
    t[0x09] = write_cells_function;
    return t;
}();

}  // namespace

void video_bios(Regs& r) {
    r.carry = false;
    kVideoFunctions[r.ah()](r, current_impl());
}

}  // namespace pc
