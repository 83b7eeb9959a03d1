// The video BIOS's page operations on their own page: which cells a write covers and which rows
// a write or a scroll changes, and that the page counts as newer (its generation) exactly when
// something changed, so a redraw of identical text is not progress.
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>

#include "pc/video_bios.h"

namespace {

using pc::kCols;
using pc::kRows;
using Rows = std::bitset<kRows>;

// The rows whose cells differ between two pages.
Rows changed_rows(const pc::VideoPage& a, const pc::VideoPage& b) {
    Rows rows;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (!(a.at(r, c) == b.at(r, c))) rows.set(static_cast<size_t>(r));
        }
    }
    return rows;
}

std::string row_text(const pc::VideoPage& page, int row) {
    std::string s;
    for (int c = 0; c < kCols; ++c) s += static_cast<char>(page.at(row, c).ch);
    return s;
}

TEST(VideoPage, CellWritesRunOnAndMarkTheRowsTheyChange) {
    struct Case {
        const char* name;
        int row, col, count;
        bool keep_attr;
        Rows dirty;
        int first_row, first_col, last_row, last_col;  // the cells that got 'x'
    };
    const Case cases[] = {
        {"one cell", 3, 10, 1, false, Rows{1u << 3}, 3, 10, 3, 10},
        {"past the row's end", 3, 78, 5, false, Rows{3u << 3}, 3, 78, 4, 2},
        {"over whole rows", 5, 0, 3 * kCols, true, Rows{7u << 5}, 5, 0, 7, 79},
        {"stops at the page's end", 24, 70, 200, false, Rows{1u << 24}, 24, 70, 24, 79},
        {"no cells", 0, 0, 0, false, Rows{}, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::VideoPage page;
        for (int r = 0; r < kRows; ++r) page.at(r, 0).attr = static_cast<uint8_t>(r);
        pc::video::set_cursor(page, c.row, c.col);
        const pc::VideoPage before = page;
        const uint64_t generation = page.generation;
        pc::video::write_cells(page, 'x', 0x1E, c.keep_attr, c.count);
        EXPECT_EQ(changed_rows(before, page), c.dirty);
        EXPECT_EQ(page.generation != generation, c.dirty.any());
        for (int r = 0; r < kRows; ++r) {
            for (int col = 0; col < kCols; ++col) {
                const int at = r * kCols + col;
                const bool in = c.first_row >= 0 && at >= c.first_row * kCols + c.first_col &&
                                at <= c.last_row * kCols + c.last_col;
                ASSERT_EQ(page.at(r, col).ch, in ? 'x' : ' ') << r << "," << col;
                const uint8_t before = col == 0 ? static_cast<uint8_t>(r) : 0x07;
                ASSERT_EQ(page.at(r, col).attr, in && !c.keep_attr ? 0x1E : before);
            }
        }
        EXPECT_EQ(page.cursor_row, c.row);  // function 09h leaves the cursor where it was
        EXPECT_EQ(page.cursor_col, c.col);

        // The same write again changes nothing, so the page is not newer.
        const uint64_t again = page.generation;
        pc::video::write_cells(page, 'x', 0x1E, c.keep_attr, c.count);
        EXPECT_EQ(page.generation, again);
    }
}

// A page whose rows are copies of a few patterns, so that scrolls often move a row onto an equal
// one, which must not count as a change.
pc::VideoPage patterned_page(std::mt19937& rnd) {
    pc::VideoPage page;
    for (int r = 0; r < kRows; ++r) {
        const unsigned pattern = rnd() % 4;  // 0: blank
        for (int c = 0; c < kCols; ++c) {
            if (pattern != 0) page.at(r, c) = {static_cast<uint8_t>('a' + (c + pattern) % 26),
                                               static_cast<uint8_t>(pattern)};
        }
    }
    return page;
}

TEST(VideoPage, FullWidthScrollsMatchTheSameScrollInTwoHalves) {
    // A window of all 80 columns moves whole rows at once; scrolled as a left and a right half
    // instead, the page must end the same, and be newer exactly when a row changed.
    std::mt19937 rnd(11);
    for (int i = 0; i < 400; ++i) {
        const int top = static_cast<int>(rnd() % kRows);
        const int bottom = top + static_cast<int>(rnd() % (kRows - top));
        const int lines = static_cast<int>(rnd() % (bottom - top + 3));  // 0 and too many: clear
        const auto attr = static_cast<uint8_t>(rnd() % 3 == 0 ? 0x1F : 0x07);
        const bool up = rnd() % 2 == 0;
        SCOPED_TRACE(::testing::Message() << (up ? "up " : "down ") << lines << " in rows "
                                          << top << ".." << bottom << " fill " << int{attr});
        pc::VideoPage whole = patterned_page(rnd);
        pc::VideoPage halves = whole;
        const pc::VideoPage before = whole;
        auto scroll = up ? pc::video::scroll_up : pc::video::scroll_down;
        const uint64_t generation = whole.generation;
        scroll(whole, lines, attr, top, 0, bottom, kCols - 1);
        scroll(halves, lines, attr, top, 0, bottom, 39);
        scroll(halves, lines, attr, top, 40, bottom, kCols - 1);
        for (int r = 0; r < kRows; ++r) {
            ASSERT_EQ(row_text(whole, r), row_text(halves, r)) << "row " << r;
            for (int c = 0; c < kCols; ++c) ASSERT_EQ(whole.at(r, c), halves.at(r, c));
        }
        EXPECT_EQ(whole.generation != generation, changed_rows(before, whole).any());
    }
}

TEST(VideoPage, ScrollOfBlankOntoBlankIsNoChange) {
    pc::VideoPage page;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < kCols; ++c) page.at(r, c).ch = static_cast<uint8_t>('A' + r);
    }
    const pc::VideoPage before = page;
    pc::video::scroll_up(page, 1, 0x07, 0, 0, kRows - 1, kCols - 1);
    EXPECT_EQ(row_text(page, 0), std::string(kCols, 'B'));
    EXPECT_EQ(row_text(page, 3), std::string(kCols, ' '));
    EXPECT_EQ(changed_rows(before, page), Rows{0xFu});  // rows 4..24 were blank and stay blank

    const uint64_t generation = page.generation;
    pc::video::scroll_down(page, 2, 0x07, 10, 0, 20, kCols - 1);  // blank onto blank
    EXPECT_EQ(page.generation, generation);
}

}  // namespace
