// The output family: the bytes each operation sends to the caller and writes to the local
// console, under the settings that change them, and what lands on the local page.
#include <functional>

#include "tests/kitio/rig.h"

namespace {

// One row of the table: the three settings in force, the call made under them, and the exact bytes
// expected on each side. The call is kept as a function so that it runs inside the test, after the
// settings are in place, and not while the table is built.
struct OutputCase {
    const char* name;
    int16_t graphics, ansi, display;
    std::function<void()> act;
    std::string to_caller;
    std::string to_console;  // DOS character output (the ANSI driver's input)
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
    // raw dump of the struct.
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

// KitIo already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OutputBytes : public KitIo, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputBytes, CallerAndConsoleGetExactlyTheListedBytes) {
    const OutputCase& c = GetParam();
    // The settings go in after SetUp has opened the session and before the call that reads them.
    tw_graphics = c.graphics;
    tw_ansi_enabled = c.ansi;
    tw_display = c.display;
    c.act();
    EXPECT_EQ(take_caller(), c.to_caller);
    EXPECT_EQ(take_console(), c.to_console);
}

// An empty console column does not mean that nothing showed locally: plain text reaches the page
// without passing through DOS character output, while escape sequences go through it to the ANSI
// driver. In "putc", 0x141 is cut to its low byte, 0x41, which is "A".
const OutputCase kOutputCases[] = {
    {"puts", 1, 1, 1, [] { tw_s_puts("Hi\r\n"); }, "Hi\r\n", ""},
    {"puts_display_off", 1, 1, 0, [] { tw_s_puts("Hi"); }, "Hi", ""},
    {"putstd", 1, 1, 1, [] { tw_s_putstd("\x1b[K"); }, "\x1b[K", "\x1b[K"},
    {"putstd_display_off", 1, 1, 0, [] { tw_s_putstd("\x1b[K"); }, "\x1b[K", ""},
    {"putc", 1, 1, 1, [] { tw_s_putc(0x141); }, "A", ""},
    {"putsn_local_only", 1, 1, 1, [] { tw_s_putsn("abc"); }, "", ""},
    {"transmit_caller_only", 1, 1, 1, [] { tw_transmit_data("abc"); }, "abc", ""},
    {"putv", 1, 1, 1, [] { tw_s_putv("a", "bc", "", "d", nullptr); }, "abcd", ""},
    {"color_12", 1, 1, 1, [] { tw_color(12); }, "\x1b[1;31m", "\x1b[1;31m"},
    {"color_12_no_graphics", 0, 1, 1, [] { tw_color(12); }, "", "\x1b[0;37m"},
    {"color_12_no_graphics_display_off", 0, 1, 0, [] { tw_color(12); }, "", "\x1b[0;37m"},
    {"color_18_is_7", 1, 1, 1, [] { tw_color(18); }, "\x1b[0;37m", "\x1b[0;37m"},
    {"color_minus_1_is_7", 1, 1, 1, [] { tw_color(-1); }, "\x1b[0;37m", "\x1b[0;37m"},
    {"color_16", 1, 1, 1, [] { tw_color(16); }, "\x1b[0;30;47m", "\x1b[0;30;47m"},
    {"color_0", 1, 1, 1, [] { tw_color(0); }, "\x1b[0m", "\x1b[0m"},
    {"pos_cursor_5_80", 1, 1, 1, [] { tw_pos_cursor(5, 80); }, "\x1b[5;80H", "\x1b[5;80H"},
    {"pos_cursor_25_1", 1, 1, 0, [] { tw_pos_cursor(25, 1); }, "\x1b[25;1H", ""},
    {"pos_cursor_out_of_range", 1, 1, 1,
     [] {
         // Each call has just one coordinate outside rows 1 to 25 or columns 1 to 80, so every
         // bound is tried by itself.
         tw_pos_cursor(26, 1);
         tw_pos_cursor(0, 5);
         tw_pos_cursor(5, 81);
         tw_pos_cursor(5, 0);
     },
     "", ""},
    {"pos_cursor_ansi_off", 1, 0, 1, [] { tw_pos_cursor(5, 5); }, "", ""},
    {"clr_screen", 1, 1, 1, [] { tw_clr_screen(); }, "\x1b[2J\x1b[H", "\x1b[2J"},
    {"clr_screen_ansi_off", 1, 0, 1, [] { tw_clr_screen(); }, "\f", "\x1b[2J"},
    {"clr_screen_ansi_off_display_off", 1, 0, 0, [] { tw_clr_screen(); }, "\f", "\x1b[2J"},
    {"clr_screen_display_off", 1, 1, 0, [] { tw_clr_screen(); }, "\x1b[2J\x1b[H", ""},
    {"clear_eol", 1, 1, 1, [] { tw_clear_eol(); }, "\x1b[K", "\x1b[K"},
    {"clear_eol_ansi_off", 1, 0, 1, [] { tw_clear_eol(); }, "", ""},
    {"clear_row", 1, 1, 1, [] { tw_clear_row(3); }, "\x1b[3;1H\x1b[K", "\x1b[3;1H\x1b[K"},
    {"clear_row_ansi_off", 1, 0, 1, [] { tw_clear_row(3); }, "", ""},
    {"back_space_3", 1, 1, 1, [] { tw_back_space(3); }, "\b \b\b \b\b \b", ""},
    {"back_space_0_and_negative", 1, 1, 1,
     [] {
         tw_back_space(0);
         tw_back_space(-2);
     },
     "", ""},
    {"newline", 1, 1, 1, [] { tw_newline(); }, "\r\n", ""},
    {"no_translation", 1, 1, 1, [] { tw_s_puts("\n\x1b[5m\x01\xff\r"); },
     "\n\x1b[5m\x01\xff\r", ""},
};

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Output, OutputBytes, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Output = KitIo;

TEST_F(Output, ClearScreenDoesNothingWhileTheSessionEnds) {
    tw_end_session(doorkit::EndSource::door, doorkit::kKeepReason);
    // Both settings are tried because a clear takes a different path under each: a form feed with
    // ANSI off, the escape sequence with it on.
    for (int16_t ansi : {0, 1}) {
        tw_ansi_enabled = ansi;
        tw_clr_screen();
    }
    EXPECT_EQ(take_caller(), "");
    EXPECT_EQ(take_console(), "");
}

TEST_F(Output, NewlineCountsLinesButPutsOfALineEndDoesNot) {
    tw_newline();
    tw_newline();
    // This line end goes out as plain text, so the count stays at the 2 left by the two calls
    // above.
    tw_s_puts("\r\n");
    EXPECT_EQ(tw_linenum, 2);
}

TEST_F(Output, AfterCarrierLossTextStillShowsLocally) {
    tw_end_session(doorkit::EndSource::hang_up, kLogoffCarrierLost);
    tw_s_puts("gone");
    tw_color(12);
    EXPECT_EQ(take_caller(), "");
    EXPECT_EQ(row_text(0), "gone");
    // The text went straight to the page, so only the colour sequence is recorded here.
    EXPECT_EQ(take_console(), "\x1b[1;31m");
}

// The colour number is the local attribute, whatever the caller's sequence means.
TEST_F(Output, ColourSetsTheAttributeOfLaterLocalText) {
    struct Case {
        int16_t graphics, colour;
        uint8_t attr;
    };
    // Colours 18 and -1 are out of range and fall back to 07h, as does colour 12 with graphics
    // off; 16 stays 10h.
    const Case cases[] = {{1, 12, 0x0C}, {1, 16, 0x10}, {1, 17, 0x11}, {0, 12, 0x07},
                          {1, 18, 0x07}, {1, -1, 0x07}, {1, 0, 0x00}};
    // Column of the next "x": each pass writes one letter on row 0, so this keeps step with the
    // cursor and picks the cell just written.
    int col = 0;
    for (const Case& c : cases) {
        tw_graphics = c.graphics;
        tw_color(c.colour);
        EXPECT_EQ(tw_get_attribute(), c.attr) << "colour " << c.colour;
        tw_s_putc('x');
        EXPECT_EQ(attr_at(0, col), c.attr) << "colour " << c.colour;
        ++col;
    }
}

TEST_F(Output, DisplayOffLeavesThePageAlone) {
    tw_display = 0;
    tw_s_puts("abc\r\n");
    tw_s_putc('d');
    tw_s_putsn("e");
    tw_back_space(1);
    EXPECT_EQ(row_text(0), "");
    // The cursor is checked as well, since a line end or a blank could move it and still leave the
    // row looking empty.
    EXPECT_EQ(page().cursor_row, 0);
    EXPECT_EQ(page().cursor_col, 0);
    // The "e" is missing because tw_s_putsn writes only locally.
    EXPECT_EQ(take_caller(), "abc\r\nd\b \b");
}

TEST_F(Output, TextOnThePageFollowsTheCursorAndLineEnds) {
    tw_s_puts("one\r\ntwo");
    // "two" leaves the cursor in column 3; the backspace takes it to column 2, where "!" replaces
    // the "o" and moves it back to 3.
    tw_back_space(1);
    tw_s_putc('!');
    EXPECT_EQ(row_text(0), "one");
    EXPECT_EQ(row_text(1), "tw!");
    EXPECT_EQ(page().cursor_row, 1);
    EXPECT_EQ(page().cursor_col, 3);
}

}  // namespace
