// The local screen: the writers, the attribute, and the window that the video and DOS hooks keep
// above the two status rows.
#include "pc/check.h"
#include "pc/pc.h"
#include "tests/kitio/rig.h"

namespace {

using Screen = KitIo;

// Rows 23 and 24 hold a status line; the window's rows are numbered so a scroll shows.
class Window : public KitIo {
protected:
    void SetUp() override {
        // Must come first: it creates the machine whose page the fills below write to.
        KitIo::SetUp();
        // Row 0 holds A and row 22 holds W, so the letter found in a row tells how far it has
        // moved.
        for (int r = 0; r <= 22; ++r) fill_row(r, static_cast<char>('A' + r), 0x07);
        fill_row(23, '=', 0x70);
        fill_row(24, '#', 0x70);
    }
    void expect_status_rows_untouched() {
        EXPECT_EQ(row_text(23), std::string(80, '='));
        EXPECT_EQ(row_text(24), std::string(80, '#'));
        EXPECT_EQ(attr_at(23, 0), 0x70);
        EXPECT_EQ(attr_at(24, 79), 0x70);
    }
    // One scroll drops the A row, moves W from row 22 to 21 and leaves row 22 blank in attribute
    // 07h.
    void expect_scrolled_once() {
        EXPECT_EQ(row_text(0), std::string(80, 'B'));
        EXPECT_EQ(row_text(21), std::string(80, 'W'));
        EXPECT_EQ(row_text(22), "");
        EXPECT_EQ(attr_at(22, 0), 0x07);
    }
};

// Five routes to a line feed must end in the same place. The column stays at 5 because a line feed
// moves only the row.
TEST_F(Window, LineFeedOnTheBottomRowScrollsTheWindowOnly) {
    struct Way {
        const char* name;
        void (*line_feed)();
    };
    const Way ways[] = {
        {"BIOS teletype", [] { pc::bios::teletype('\n'); }},
        {"kit writer", [] { tw_local_putc('\n'); }},
        {"DOS character output", [] { pc::dos::put_char('\n'); }},
        {"DOS write to standard output", [] { pc::dos::write(1, "\n", 1); }},
        {"DOS write to standard error", [] { pc::dos::write(2, "\n", 1); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Redraws the lettered rows as well, since the previous route has already scrolled them.
        SetUp();
        cursor_to(22, 5);
        way.line_feed();
        expect_scrolled_once();
        expect_status_rows_untouched();
        EXPECT_EQ(page().cursor_row, 22);
        EXPECT_EQ(page().cursor_col, 5);
    }
}

// Columns count from 0, so 79 is the last valid right edge. The death test runs the write in a
// child process, and the abort there does not end the test program.
TEST_F(Window, AWindowOffThePageIsCaughtAtItsFirstScroll) {
    if (!pc::kChecks) GTEST_SKIP() << "invariant checks are off in this build";
    tw_text_window.right = 80;  // one column past the page
    cursor_to(22, 5);
    EXPECT_DEATH(tw_local_putc('\n'), "the text window lies inside the page");
}

// One line feed goes through DOS and one through the kit's writer, taking the cursor from row 10
// to 12 without a scroll.
TEST_F(Window, LineFeedAboveTheBottomRowMovesTheCursorDown) {
    cursor_to(10, 3);
    pc::dos::put_char('\n');
    tw_local_putc('\n');
    EXPECT_EQ(page().cursor_row, 12);
    EXPECT_EQ(row_text(0), std::string(80, 'A'));
}

TEST_F(Window, HandleWritesOfStandardOutputAndErrorGoThroughCharacterOutput) {
    cursor_to(21, 0);
    const std::string text = "out\r\nerr\r\n";
    // Each half is five bytes. The first ends by moving from row 21 to 22 without a scroll; the
    // second ends on row 22 and scrolls once.
    EXPECT_EQ(pc::dos::write(1, text.data(), 5), 5);
    EXPECT_EQ(pc::dos::write(2, text.data() + 5, 5), 5);
    // The last line feed, on the bottom row, was taken by the hook before it reached DOS.
    EXPECT_EQ(take_console(), "out\r\nerr\r");
    // Row 21 scrolled up to row 20, row 22 up to 21; the status rows kept.
    EXPECT_EQ(row_text(20), "out" + std::string(77, 'V'));
    EXPECT_EQ(row_text(21), "err" + std::string(77, 'W'));
    EXPECT_EQ(page().cursor_row, 22);
    expect_status_rows_untouched();
}

// Art drawn for all 25 rows addresses rows 24 and 25: such a request lands on the window's bottom
// row and scrolls nothing; line feeds there move the row it stands for down to the screen's last
// row, and only a line feed on that one scrolls the window (as the whole screen would scroll).
TEST_F(Window, CursorRequestBelowTheWindowLandsOnItsBottomRowWithoutScrolling) {
    cursor_to(4, 0);
    pc::bios::set_cursor(23, 7);
    EXPECT_EQ(page().cursor_row, 22);
    EXPECT_EQ(page().cursor_col, 7);
    EXPECT_EQ(tw_last_clamped_row, 23);
    pc::bios::set_cursor(24, 9);
    EXPECT_EQ(page().cursor_row, 22);
    EXPECT_EQ(page().cursor_col, 9);
    pc::bios::set_cursor(23, 0);
    EXPECT_EQ(row_text(0), std::string(80, 'A')) << "nothing scrolled";
    EXPECT_EQ(row_text(22), std::string(80, 'W'));
    tw_local_putc('\n');  // row 24 to row 25: no scroll
    EXPECT_EQ(row_text(0), std::string(80, 'A'));
    EXPECT_EQ(tw_last_clamped_row, 24);
    pc::dos::put_char('\n');  // on row 25 the screen scrolls, so the window does, once
    expect_scrolled_once();
    EXPECT_EQ(page().cursor_row, 22);
    // A request inside the window passes unchanged and ends the stand-in.
    pc::bios::set_cursor(3, 1);
    EXPECT_EQ(page().cursor_row, 3);
    EXPECT_EQ(tw_last_clamped_row, 0);
    expect_status_rows_untouched();
}

TEST_F(Window, ScrollRequestsAreCutAtTheBottomRow) {
    // A count of 0 asks for the whole rectangle to be cleared; its bottom row of 24 is cut to 22,
    // so the status rows survive.
    pc::bios::scroll_up(0, 0x07, 0, 0, 24, 79);  // a program's clear screen
    for (int r = 0; r <= 22; ++r) EXPECT_EQ(row_text(r), "") << r;
    expect_status_rows_untouched();
}

TEST_F(Window, FullWindowScrollsTheWholeScreenUntilTheGuardIsBack) {
    tw_window_full();
    EXPECT_EQ(tw_text_window.bottom, 24);
    EXPECT_EQ(page().cursor_row, 22);
    EXPECT_EQ(page().cursor_col, 0);
    // With the window open to row 24 this request is neither cut nor scrolled; bringing the text
    // window back then lifts the cursor to row 22 and keeps column 12.
    pc::bios::set_cursor(24, 12);
    EXPECT_EQ(page().cursor_row, 24);
    tw_window_text();
    EXPECT_EQ(page().cursor_row, 22);
    EXPECT_EQ(page().cursor_col, 12);
    EXPECT_EQ(tw_text_window.bottom, 22);
    expect_status_rows_untouched();
}

TEST_F(Window, LetterInColumn80WrapsAndScrollsAtTheBottom) {
    cursor_to(22, 79);
    tw_set_attribute(0x1E);
    tw_local_putc('Q');
    EXPECT_EQ(page().cursor_row, 22);
    EXPECT_EQ(page().cursor_col, 0);
    // The letter is written on row 22 first and the wrap then scrolls, so it is found one row
    // higher, together with its attribute.
    EXPECT_EQ(row_text(21), std::string(79, 'W') + "Q");
    EXPECT_EQ(attr_at(21, 79), 0x1E);
    expect_status_rows_untouched();
}

TEST_F(Screen, WriterShowsControlGlyphsAndActsOnLineControls) {
    cursor_to(0, 0);
    tw_local_putc(0x01);  // the page holds 01h: the smiling face
    tw_local_putc(0x07);
    tw_local_putc(0xDB);
    tw_local_putc(0x20);
    EXPECT_EQ(page().at(0, 0).ch, 0x01);
    // The bell rings without using a cell, so the next glyph lands in column 1.
    EXPECT_EQ(bells(), 1);
    EXPECT_EQ(page().at(0, 1).ch, 0xDB);
    EXPECT_EQ(page().at(0, 1).attr, 0x07);
    EXPECT_EQ(page().cursor_col, 3);
    // Back to column 0, then a and b, one step back, and c replaces b. The cursor ends in page
    // column 2, which the kit reports as 3 because its rows and columns count from 1.
    tw_local_puts("\rab\bc");
    EXPECT_EQ(row_text(0), "ac");
    EXPECT_EQ(tw_cursor_row(), 1);
    EXPECT_EQ(tw_cursor_col(), 3);
}

// The direct BIOS call changes the attribute the kit uses for its own later text, so the k appears
// in 4Eh.
TEST_F(Screen, AnyWriteCharacterAndAttributeSetsTheKitsAttribute) {
    tw_set_attribute(0x07);
    pc::bios::write_char_attr('z', 0x4E, 1);  // a program run from a shell
    EXPECT_EQ(tw_get_attribute(), 0x4E);
    tw_local_putc('k');
    EXPECT_EQ(attr_at(0, 0), 0x4E);
}

// The escape sequence must arrive unchanged, since the console driver is what interprets it.
TEST_F(Screen, DosStringGoesThroughCharacterOutput) {
    tw_dos_puts("x\x1b[1;31my");
    EXPECT_EQ(take_console(), "x\x1b[1;31my");
}

TEST_F(Screen, VectorsThroughDos) {
    const pc::Isr before = tw_get_vector(0x10);
    EXPECT_EQ(before, &tw_video_hook);
    // The handler is only stored and compared here, not called. Reading it back both ways shows
    // that the kit and the PC layer use the same table.
    tw_set_vector(0x61, &tw_dos_hook);
    EXPECT_EQ(pc::get_vector(0x61), &tw_dos_hook);
    EXPECT_EQ(tw_get_vector(0x61), &tw_dos_hook);
}

}  // namespace
