// The text file display of ANSI art: every byte of the file reaches the caller and the local
// screen as it stands, NULs (an artist's blank cells) included, with and without the pauses.
#include <fstream>
#include <string>

#include "tests/kitio/rig.h"

namespace {

using namespace std::string_literals;

// The art's file lives in a scratch directory, the current one while the test runs.
class Art : public KitIoInScratchDir {
protected:
    static void write_file(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
};

// A small piece in the artists' manner: colour changes around NUL cells, a NUL right before an
// escape, a tab, and a Ctrl-Z with a record behind it that is never shown.
const std::string kArt =
    "\x1b[37m\0\x1b[31mX\0\0Y\x1b[40m\0\x1b[1;33mZ\tW\r\n"s
    "\0\0\x1b[0m\0END\r\n"s
    "\x1a" "SAUCE00 behind the art"s;
// What the caller gets: the display's newline, then the file up to the Ctrl-Z, the tab a blank.
const std::string kAtCaller =
    "\r\n"
    "\x1b[37m\0\x1b[31mX\0\0Y\x1b[40m\0\x1b[1;33mZ W\r\n"s
    "\0\0\x1b[0m\0END\r\n"s;

TEST_F(Art, NulCellsReachTheCallerAndTheScreenWithAndWithoutPauses) {
    for (const uint8_t page_length : {uint8_t{23}, uint8_t{0}}) {
        SCOPED_TRACE(page_length == 0 ? "no pauses (pieces)" : "pauses (byte by byte)");
        SetUp();
        write_file("ART.ANS", kArt);
        (void)take_caller();
        cursor_to(0, 0);
        tw_page_length = page_length;
        EXPECT_EQ(tw_display_file("ART.ANS"), 0);
        const std::string got = take_caller();
        EXPECT_EQ(got, kAtCaller) << "the caller's bytes, byte by byte";

        // Row 1 (0-based) cell by cell: a NUL is the PC's glyph 0 in the colour in force.
        struct Cell {
            int col;
            uint8_t ch, attr;
        };
        const Cell row1[] = {{0, 0x00, 0x07}, {1, 'X', 0x04}, {2, 0x00, 0x04}, {3, 0x00, 0x04},
                             {4, 'Y', 0x04},  {5, 0x00, 0x04}, {6, 'Z', 0x0E}, {7, ' ', 0x0E},
                             {8, 'W', 0x0E}};
        for (const Cell& c : row1) {
            EXPECT_EQ(page().at(1, c.col).ch, c.ch) << "row 2, column " << c.col + 1;
            EXPECT_EQ(page().at(1, c.col).attr, c.attr) << "row 2, column " << c.col + 1;
        }
        EXPECT_EQ(page().at(2, 0).ch, 0x00);
        EXPECT_EQ(page().at(2, 1).ch, 0x00);
        EXPECT_EQ(page().at(2, 2).ch, 0x00);
        EXPECT_EQ(page().at(2, 2).attr, 0x07) << "after ESC[0m";
        EXPECT_EQ(row_text(2).substr(3), "END");
        // No half sequence shows as text, and nothing behind the Ctrl-Z.
        for (int r = 0; r < 23; ++r) {
            EXPECT_EQ(row_text(r).find('['), std::string::npos) << "row " << r + 1 << ": " << row_text(r);
            EXPECT_EQ(row_text(r).find("SAUCE"), std::string::npos) << "row " << r + 1;
        }
        EXPECT_EQ(page().cursor_row, 3);
        EXPECT_EQ(page().cursor_col, 0);
    }
}

// Art written for a 25-row screen draws on rows 24 and 25: on the sysop's screen those land on
// the text area's last row, over each other, and nothing above them scrolls; the status rows keep
// what they hold. The caller gets the file as it stands.
TEST_F(Art, RowsBelowTheTextAreaLandOnItsLastRowWithoutScrollingIt) {
    for (int r = 0; r <= 22; ++r) fill_row(r, '.', 0x07);
    fill_row(23, '=', 0x70);
    fill_row(24, '#', 0x70);
    const std::string art =
        "\x1b[1;1HTOP\x1b[23;1Hrow 23"
        "\x1b[24;1Hrow 24\x1b[25;1Hrow 25\x1b[25;75Hfin"  // rows 24 and 25 by position
        "\x1b[24;1HLINE 24\r\nLINE 25";                    // and by a line feed from row 24
    write_file("TALL.ANS", art);
    (void)take_caller();
    cursor_to(0, 0);
    tw_page_length = 0;
    EXPECT_EQ(tw_display_file("TALL.ANS"), 0);
    EXPECT_EQ(take_caller(), "\r\n" + art);
    EXPECT_EQ(row_text(0), "TOP" + std::string(77, '.'));
    EXPECT_EQ(row_text(1), std::string(80, '.'));
    EXPECT_EQ(row_text(22), "LINE 25" + std::string(67, '.') + "fin...");
    EXPECT_EQ(row_text(23), std::string(80, '='));
    EXPECT_EQ(row_text(24), std::string(80, '#'));
    EXPECT_EQ(page().cursor_row, 22);
}

}  // namespace
