// The local screen path: the BIOS scroll of a window, the teletype at the bottom row, and the
// console ANSI driver on a table of sequences, all through int 10h so that a video hook sees
// them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pc/debug.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/speaker.h"
#include "sim/sim.h"

namespace {

struct Screen : ::testing::Test {
    sim::Options opts;
    sim::SimHost host{opts};
    pc::Machine m{host, opts.machine};
    void SetUp() override { pc::set_machine(&m); }
    void TearDown() override { pc::set_machine(nullptr); }
    std::string row(int r) {
        std::string s;
        for (int c = 0; c < pc::kCols; ++c) s += static_cast<char>(m.video().at(r, c).ch);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    void dos_puts(std::string_view s) {
        for (char c : s) pc::dos::put_char(static_cast<uint8_t>(c));
    }
    void fill_rows() {
        for (int r = 0; r < pc::kRows; ++r) {
            pc::bios::set_cursor(static_cast<uint8_t>(r), 0);
            pc::bios::write_char_attr(static_cast<uint8_t>('A' + r), 0x07, 3);
        }
    }
};

TEST_F(Screen, ScrollOfAWindowLeavesTheRestAlone) {
    fill_rows();
    pc::bios::scroll_up(1, 0x1F, 0, 0, 22, 79);
    EXPECT_EQ(row(0), "BBB");
    EXPECT_EQ(row(21), "WWW");
    EXPECT_EQ(row(22), "");
    EXPECT_EQ(m.video().at(22, 5).attr, 0x1F);
    EXPECT_EQ(row(23), "XXX");
    EXPECT_EQ(row(24), "YYY");
    pc::bios::scroll_up(0, 0x07, 2, 1, 3, 1);  // 0 lines: clear the (narrow) window
    EXPECT_EQ(row(2), "D D");
    EXPECT_EQ(row(3), "E E");
}

TEST_F(Screen, TeletypeAtTheBottomRowScrollsTheWholeScreen) {
    fill_rows();
    pc::bios::set_cursor(24, 78);
    pc::bios::teletype('x');
    pc::bios::teletype('y');  // column 80: wraps, and the bottom row scrolls
    uint8_t r = 0, c = 0;
    pc::bios::get_cursor(r, c);
    EXPECT_EQ(r, 24);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(row(0), "BBB");
    EXPECT_EQ(row(23), std::string("YYY") + std::string(75, ' ') + "xy");
    pc::bios::teletype('\r');
    pc::bios::teletype('\b');
    pc::bios::teletype(0x01);  // a control byte shows as its glyph
    EXPECT_EQ(m.video().at(24, 0).ch, 0x01);
    EXPECT_TRUE(m.tones().empty());
    pc::bios::teletype(0x07);
    ASSERT_EQ(m.tones().size(), 1u);
    EXPECT_EQ(m.video().at(24, 1).ch, ' ');
}

constexpr const char* kZ =
    "                                                                               Z";

TEST_F(Screen, AnsiDriverSequences) {
    struct Case {
        const char* name;
        const char* text;
        int row, col;     // cursor afterwards
        int check_row;    // a row to compare
        const char* want; // its text
        uint8_t attr;     // attribute of the cell at (check_row, 0)
    };
    const Case cases[] = {
        {"plain text", "hi", 0, 2, 0, "hi", 0x07},
        {"CUP", "\x1b[3;5HX", 2, 5, 2, "    X", 0x07},
        {"CUP defaults home", "\x1b[5;5H\x1b[HY", 0, 1, 0, "Y", 0x07},
        {"HVP clamps, the last cell wraps and scrolls", "\x1b[99;99fZ", 24, 0, 23, kZ, 0x07},
        {"CUU CUD CUF CUB", "\x1b[10;10H\x1b[2A\x1b[B\x1b[3C\x1b[D*", 8, 12, 8,
         "           *", 0x07},
        {"SGR bold blue on red blink", "\x1b[1;34;41;5mQ", 0, 1, 0, "Q", 0xC9},
        {"SGR reset", "\x1b[1;31m\x1b[0mR", 0, 1, 0, "R", 0x07},
        {"SGR reverse", "\x1b[7mV", 0, 1, 0, "V", 0x70},
        {"ED clears and homes", "junk\x1b[2J", 0, 0, 0, "", 0x07},
        {"EL from the cursor", "abcdef\x1b[1;3H\x1b[K", 0, 2, 0, "ab", 0x07},
        {"save and restore", "\x1b[5;5H\x1b[s\x1b[1;1H\x1b[uS", 4, 5, 4, "    S", 0x07},
        {"unknown swallowed", "\x1b[=7h\x1b[6n\x1b[?25lok", 0, 2, 0, "ok", 0x07},
        {"malformed ends at a control byte", "\x1b[3\rT", 0, 1, 0, "T", 0x07},
        {"tab to the next stop", "a\tb", 0, 9, 0, "a       b", 0x07},
        {"CRLF", "one\r\ntwo", 1, 3, 1, "two", 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dos_puts("\x1b[0m\x1b[2J");
        dos_puts(c.text);
        EXPECT_EQ(m.video().cursor_row, c.row);
        EXPECT_EQ(m.video().cursor_col, c.col);
        EXPECT_EQ(row(c.check_row), c.want);
        EXPECT_EQ(m.video().at(c.check_row, 0).attr, c.attr);
    }
}

// What the driver leaves out is counted, and with the debug setting's ansi the first of each
// kind is logged, once.
TEST(AnsiUnknown, FirstOfEachKindLogged) {
    sim::Options opts;
    opts.machine.debug = pc::debug::kAnsi;
    sim::SimHost host{opts};
    pc::Machine m{host, opts.machine};
    pc::set_machine(&m);
    for (char c : std::string_view("\x1b[6n\x1b[6nA\x1b[1;4mB\x1b[4mC\x1b[=7h\x1b[?1c\x1b[3\rD\x1bZE\x1b[1;2H\x1b[5\x9b" "F"))
        pc::dos::put_char(static_cast<uint8_t>(c));
    pc::set_machine(nullptr);
    const std::vector<std::string> want = {
        "ansi: left out ESC[6n, a sequence not known (the first of its kind; 1 unknown so far)",
        "ansi: left out SGR 4 in ESC[1;4m, a parameter not known (the first of its kind; 3 unknown "
        "so far)",
        "ansi: left out ESC[?1c, a sequence not known (the first of its kind; 5 unknown so far)",
        "ansi: left out ESC[3, broken off by byte 0Dh (the first of its kind; 6 unknown so far)",
        "ansi: left out ESC Z, a sequence not known (the first of its kind; 7 unknown so far)",
        "ansi: left out ESC[5, broken off by byte 9Bh (the first of its kind; 8 unknown so far)",
    };
    std::vector<std::string> got;
    for (const std::string& line : host.log_lines())
        if (line.find("ansi:") != std::string::npos) got.push_back(line.substr(line.find("ansi:")));
    EXPECT_EQ(got, want);
    // Without the setting nothing is logged.
    sim::Options quiet;
    sim::SimHost host2{quiet};
    pc::Machine m2{host2, quiet.machine};
    pc::set_machine(&m2);
    for (char c : std::string_view("\x1b[6n")) pc::dos::put_char(static_cast<uint8_t>(c));
    pc::set_machine(nullptr);
    for (const std::string& line : host2.log_lines()) EXPECT_EQ(line.find("ansi:"), std::string::npos);
}

// An ANSI file is outside input: whatever its bytes, the driver keeps the cursor on the page and
// writes only inside it (AddressSanitizer builds watch the second). The streams are random but
// seeded, weighted towards the driver's own bytes: Esc, '[', digits, ';', the final letters,
// huge and empty parameters, control characters, text at the page's last cell.
TEST_F(Screen, AnsiDriverKeepsAnyStreamOnThePage) {
    using namespace std::string_literals;
    const std::string alphabet =
        "\x1b\x1b\x1b[[[;;0123456789999ABCDHJKfmsuhlnJ=?\r\n\b\t\a xyz\xdb\xff\0"s;
    std::mt19937 rng(437);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int stream = 0; stream < 200; ++stream) {
        dos_puts("\x1b[0m\x1b[2J");
        for (int i = 0; i < 2000; ++i) {
            pc::dos::put_char(static_cast<uint8_t>(alphabet[pick(rng)]));
            ASSERT_LT(m.video().cursor_row, pc::kRows) << "stream " << stream << " byte " << i;
            ASSERT_LT(m.video().cursor_col, pc::kCols) << "stream " << stream << " byte " << i;
        }
    }
}

int g_linefeeds = 0;
pc::Isr g_old10 = nullptr;
void video_hook(pc::Regs& r) {
    if (r.ah() == 0x0E && r.al() == '\n') ++g_linefeeds;
    g_old10(r);
}

TEST_F(Screen, DosOutputReachesAVideoHookAndWrapsThroughTeletype) {
    g_linefeeds = 0;
    g_old10 = pc::get_vector(0x10);
    pc::set_vector(0x10, video_hook);
    dos_puts(std::string(80, '-'));  // column 80 wraps with CR LF through the teletype
    dos_puts("\n");
    const char* text = "via handle\n";
    EXPECT_EQ(pc::dos::write(1, text, 11), 11);
    EXPECT_EQ(g_linefeeds, 3);
    EXPECT_EQ(row(2), "via handle");
    pc::set_vector(0x10, g_old10);
}

TEST_F(Screen, SnapshotShowsGlyphsAttributesAndCursor) {
    dos_puts("\x1b[1;33;44m\xC9\xCD\xBB Menu \x01\x1b[0m");
    std::string snap = sim::screen_text(m.video());
    EXPECT_EQ(snap.substr(0, snap.find('\n')), "cursor 0,10");
    EXPECT_NE(snap.find("|╔═╗ Menu ☺"), std::string::npos);
    EXPECT_NE(snap.find("row 0: 0-9 1E, 10-79 07"), std::string::npos);
    EXPECT_EQ(sim::cp437_to_utf8("\xFF\x7F"), "\u00A0⌂");
}

}  // namespace

namespace {

// A caller can ring the local bell without end: the machine keeps only the last few tones (none
// on the Linux host, where nothing reads them) and counts them all, as does the simulator's
// console; ports 42h/43h/61h tones take the same path.
TEST(Speaker, TheRecordOfTonesIsBounded) {
    for (std::size_t history : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(history);
        sim::SimHost host;
        pc::MachineConfig config;
        config.tone_history = history;
        pc::Machine m(host, config);
        pc::set_machine(&m);
        for (int i = 0; i < 1000; ++i) {
            pc::bios::teletype(0x07);
            sim::run_for_ms(1);
        }
        pc::outp(0x43, 0xB6);
        pc::outp(0x42, 0x00);
        pc::outp(0x42, 0x10);
        pc::outp(0x61, 0x03);
        sim::run_for_ms(5);
        pc::outp(0x61, 0x00);
        EXPECT_EQ(m.tone_count(), 1001u);
        ASSERT_EQ(m.tones().size(), history);
        if (history > 0) {
            EXPECT_EQ(m.tones().back().freq_hz, pc::Speaker::kPitHz / 0x1000);
            EXPECT_GT(m.tones().back().length_ns, 0u);
            EXPECT_LT(m.tones().front().start_ns, m.tones().back().start_ns);
        }
        EXPECT_EQ(host.sysop_tone_count(), 1001u);
        EXPECT_LE(host.sysop_tones().size(), sim::SimHost::kSysopToneHistory);
        pc::set_machine(nullptr);
    }
}

}  // namespace
