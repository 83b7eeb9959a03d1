// The video BIOS: see video_bios.h. Functions beyond the five the door uses (07h, 08h, 0Ah,
// 0Fh) are here because programs run from a DOS shell expect them.
#include "pc/video_bios.h"

#include <algorithm>

#include "pc/machine_impl.h"

namespace pc::video {
namespace {

void touch_row(VideoPage& page, int row) {
    page.dirty.set(static_cast<size_t>(row));
    ++page.generation;
}

void put(VideoPage& page, int row, int col, Cell c) {
    Cell& cell = page.at(row, col);
    if (cell == c) return;
    cell = c;
    touch_row(page, row);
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
    const auto width = static_cast<size_t>(right - left + 1);
    bool changed = false;
    if (inside) {
        const Cell* src = &page.at(from, left);
        changed = !std::equal(src, src + width, dst);
        if (changed) std::copy(src, src + width, dst);
    } else {
        const Cell blank{' ', attr};
        changed = std::any_of(dst, dst + width, [&](const Cell& c) { return !(c == blank); });
        if (changed) std::fill(dst, dst + width, blank);
    }
    if (changed) touch_row(page, row);
}
}  // namespace

void scroll_up(VideoPage& page, int lines, uint8_t attr, int top, int left, int bottom,
               int right) {
    bottom = std::min(bottom, kRows - 1);
    right = std::min(right, kCols - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;  // 0: clear the window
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
    for (int row = bottom; row >= top; --row) {
        const int from = row - lines;
        move_row(page, row, from, from >= top, attr, left, right);
    }
}

void write_cells(VideoPage& page, uint8_t ch, uint8_t attr, bool keep_attr, int count) {
    int pos = page.cursor_row * kCols + page.cursor_col;
    for (int i = 0; i < count && pos < kRows * kCols; ++i, ++pos) {
        int row = pos / kCols, col = pos % kCols;
        put(page, row, col, Cell{ch, keep_attr ? page.at(row, col).attr : attr});
    }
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

void video_bios(Regs& r) {
    Machine::Impl& m = current_impl();
    VideoPage& page = m.video;
    switch (r.ah()) {
        case 0x02:
            video::set_cursor(page, r.dh(), r.dl());
            break;
        case 0x03:
            r.set_dh(page.cursor_row);
            r.set_dl(page.cursor_col);
            r.cx = 0x0607;
            break;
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
        case 0x09:
            video::write_cells(page, r.al(), r.bl(), false, r.cx);
            break;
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
    r.carry = false;
}

}  // namespace pc
