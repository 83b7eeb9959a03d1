// Keyboard and line input: the key poll from both sides, the line editor's echo and limits,
// function keys that end a line, words typed ahead, the Enter prompt and the default prompts.
#include <cstring>

#include "pc/key_queue.h"
#include "tests/kitio/rig.h"

namespace {

using Input = KitIo;
namespace key = pc::key;

// Both helpers read the kit's buffers as C strings, so a comparison ends at the first NUL and says
// nothing about the bytes behind it.
std::string cmdline() { return tw_cmdline.data(); }
std::string par() { return tw_par.data(); }

TEST_F(Input, KeyPollReportsWhereEachKeyCameFrom) {
    // A key word carries the scan code in its high byte and the character in its low one: 1E61h is
    // scan 1Eh with 'a' (61h), and the poll returns the 61h. Both sides have a key waiting here,
    // and the local one is handed out first.
    press({0x1E61});  // a
    caller_sends("b");
    EXPECT_EQ(tw_inkey(), 'a');
    EXPECT_EQ(tw_key_source, 1);
    EXPECT_EQ(tw_inkey(), 'b');
    EXPECT_EQ(tw_key_source, 2);
    EXPECT_EQ(tw_inkey(), 0);
    EXPECT_EQ(tw_key_source, 0);
    // A local extended key that no sysop function takes comes back as its scan code.
    press({key::kF1});
    EXPECT_EQ(tw_inkey(), 0x3B00);
    EXPECT_EQ(tw_fkey_pending, 1);
    EXPECT_EQ(tw_scan_code, 0x3B00);
    // The next local poll forgets it.
    EXPECT_EQ(tw_getkey(), 0);
    EXPECT_EQ(tw_scan_code, 0);
    EXPECT_EQ(tw_fkey_pending, 0);
}

TEST_F(Input, CallersFunctionKeyPrefix) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<uint16_t> keys;
        uint16_t scan;
    };
    // The lengths are given because a literal with a NUL in it would otherwise be cut there. In
    // "NUL scan after CR NUL" the first NUL belongs to the CR and only the second is a prefix, so
    // 3Bh becomes scan code 3B00h.
    const Case cases[] = {
        {"NUL scan", std::string("\0\x3B", 2), {0, 13}, 0x3B00},
        {"NUL 0Eh scan", std::string("\0\x0E\x3C", 3), {0, 0, 13}, 0x3C00},
        {"NUL 0Eh 0Eh scan", std::string("\0\x0E\x0E\x3D", 4), {0, 0, 0, 13}, 0x3D00},
        {"plain bytes", "\x7F\x0E", {0x7F, 0x0E}, 0},
        // A telnet client's Enter passed on by a board's relay: the NUL ends the line with the
        // CR, and the key after it arrives as itself.
        {"CR NUL key", std::string("\r\0x\r\0\r", 6), {13, 0, 'x', 13, 0, 13}, 0},
        {"NUL scan after CR NUL", std::string("\r\0\0\x3B", 4), {13, 0, 0, 13}, 0x3B00},
        // A CR that was a scan code is no Enter of the caller's: the NUL after it is a prefix.
        {"NUL CR NUL scan", std::string("\0\r\0\x3B", 4), {0, 13, 0, 13}, 0x3B00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        caller_sends(c.bytes);
        // Prefix bytes come back as 0 and the scan byte as 13, so a line reader sees an Enter and
        // finds the real key in tw_scan_code. For 00h 0Eh 3Ch the calls give 0, 0, 13 and leave
        // 3C00h.
        for (uint16_t expected : c.keys) EXPECT_EQ(tw_sio_getbyte(), expected);
        EXPECT_EQ(tw_scan_code, c.scan);
        EXPECT_EQ(tw_remote_prefix, 0);
    }
}

TEST_F(Input, LineFromTheCallerIsEchoedToBothScreens) {
    caller_sends("3 ns\r");
    tw_get_cmdline();
    // The line is stored in capitals while the echo keeps the case typed; the CR ends the line and
    // is not echoed.
    EXPECT_EQ(cmdline(), "3 NS");
    EXPECT_EQ(take_caller(), "3 ns");
    EXPECT_EQ(row_text(0), "3 ns");
    EXPECT_EQ(tw_get_nextpar(), 1);
    EXPECT_EQ(par(), "3");
    // Once splitting has begun, the line's first byte is a 01h marker, so the line no longer reads
    // as its text. Only the call that finds no further word clears both the marker and tw_par.
    EXPECT_EQ(cmdline(), "\x01");
    EXPECT_EQ(tw_get_nextpar(), 1);
    EXPECT_EQ(par(), "NS");
    EXPECT_EQ(tw_get_nextpar(), 0);
    EXPECT_EQ(par(), "");
    EXPECT_EQ(cmdline(), "");
}

TEST_F(Input, LineFromTheLocalKeyboard) {
    press({0x2F76, 0x1769, key::kEnter});  // v, i
    tw_get_cmdline();
    EXPECT_EQ(cmdline(), "VI");
    EXPECT_EQ(take_caller(), "vi");
}

TEST_F(Input, EditorDropsControlsAndErasesWithBackSpace) {
    // Back space on the empty line sends nothing; tab, escape, line feed and Ctrl-K are ignored;
    // DEL (127, what most terminals send for Backspace) erases as back space does.
    caller_sends(std::string("\b\t\x1b\n\x0b" "ab\bc\x7f" "d\x7f\x7f\x7f" "e\r"));
    char buf[11];
    // The filler shows that tw_input zeroes the whole buffer: with a limit of 10 it writes 11
    // bytes, the last for the terminating NUL.
    std::memset(buf, 'x', sizeof buf);
    tw_input(buf, 10);
    EXPECT_STREQ(buf, "e");
    EXPECT_EQ(std::string(buf + 1, buf + 11), std::string(10, '\0'));
    // After "ad" the three DELs erase 'd', then 'a', then find the line empty, so only two
    // erasures are sent before the 'e'.
    EXPECT_EQ(take_caller(), "ab\b \bc\b \bd\b \b\b \be");
}

TEST_F(Input, FullLineRingsAndDropsTheCharacter) {
    // The line holds 127 characters; 'r' and 's' are each answered with a bell instead of an echo,
    // and the CR still ends the line.
    caller_types(std::string(127, 'q') + "rs\r");
    tw_get_cmdline();
    EXPECT_EQ(cmdline(), std::string(127, 'Q'));
    EXPECT_EQ(take_caller(), std::string(127, 'q') + "\a\a");
}

TEST_F(Input, MaskedEchoWithDots) {
    // A nonzero tw_DOTS replaces the echo on both screens, but the line itself keeps the
    // characters typed.
    tw_DOTS = '*';
    press_text("abc\r");
    tw_get_cmdline();
    EXPECT_EQ(cmdline(), "ABC");
    EXPECT_EQ(take_caller(), "***");
    EXPECT_EQ(row_text(0), "***");
}

TEST_F(Input, FunctionKeysEndTheLineKeepingWhatWasTyped) {
    struct Case {
        const char* name;
        bool local;
        std::string bytes;  // caller bytes, or local key words by character code
        uint16_t scan;
    };
    const Case cases[] = {
        {"caller NUL scan", false, std::string("ab\0\x3B", 4), 0x3B00},
        {"caller NUL 0Eh scan", false, std::string("ab\0\x0E\x3C", 5), 0x3C00},
        {"sysop F1", true, "ab", 0x3B00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.local) {
            press_text(c.bytes);
            press({key::kF1});
        } else {
            caller_sends(c.bytes);
        }
        caller_sends("zz\r");  // must stay unread
        tw_get_cmdline();
        EXPECT_EQ(cmdline(), "AB");
        EXPECT_EQ(tw_scan_code, c.scan);
        EXPECT_EQ(take_caller(), "ab");
    }
}

TEST_F(Input, EndOfSessionCutsTheLineShort) {
    caller_sends("ab");
    // The session is already over when the read starts, with both characters waiting.
    tw_end_session(doorkit::EndSource::door, doorkit::kKeepReason);
    tw_get_cmdline();
    EXPECT_EQ(cmdline(), "A");  // every wait checks the flag after each key
    EXPECT_EQ(tw_wait_keypress(), 1);
}

TEST_F(Input, RawCommandLineErasesAnswerAndPrompt) {
    tw_s_puts("Pw: ");
    caller_sends("sec\r");
    // The argument is the width of the prompt to erase along with the answer: 4 cells of "Pw: "
    // and 3 typed characters make the 7 erasures below.
    tw_get_cmdline_raw(4);
    EXPECT_EQ(cmdline(), "SEC");
    std::string erase;
    for (int i = 0; i < 7; ++i) erase += "\b \b";
    EXPECT_EQ(take_caller(), "Pw: sec" + erase);
    EXPECT_EQ(row_text(0), "");
    EXPECT_EQ(page().cursor_col, 0);
}

TEST_F(Input, WordsTypedAheadAreHandedOutOneByOne) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"3 NS", {"3", "NS"}},
        {"3;;NS;", {"3", "NS"}},
        {"  A  B;C ", {"A", "B", "C"}},
        {";; ;", {}},
        {"X", {"X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line is put in place without a read, so the splitting state of the case before must
        // be reset by hand.
        tw_nextpar_active = 0;
        tw_cmdline.fill(0);
        std::strcpy(tw_cmdline.data(), c.line);
        for (const std::string& w : c.words) {
            EXPECT_EQ(tw_get_nextpar(), 1);
            EXPECT_EQ(par(), w);
            EXPECT_EQ(tw_cmdline[0], 1);  // words may remain
        }
        // Even after the last word the marker stays, so it takes one more call to learn that the
        // line is used up.
        EXPECT_EQ(tw_get_nextpar(), 0);
        EXPECT_EQ(par(), "");
        EXPECT_EQ(cmdline(), "");
        EXPECT_EQ(tw_nextpar_active, 0);
    }
}

TEST_F(Input, NextWordOfAnEmptyLineKeepsTheLastWord) {
    std::strcpy(tw_par.data(), "OLD");
    // An empty line that was never split leaves tw_par alone, unlike the end of a split line,
    // which empties it.
    EXPECT_EQ(tw_get_nextpar(), 0);
    EXPECT_EQ(par(), "OLD");
}

TEST_F(Input, NewLineRestartsTheSplitting) {
    caller_sends("a b\rc d\r");
    tw_get_cmdline();
    EXPECT_EQ(tw_get_nextpar(), 1);
    EXPECT_EQ(par(), "A");
    // The second read drops the untaken "B", so the next word is "C".
    tw_get_cmdline();
    EXPECT_EQ(tw_get_nextpar(), 1);
    EXPECT_EQ(par(), "C");
    EXPECT_EQ(tw_get_nextpar(), 1);
    EXPECT_EQ(par(), "D");
}

TEST_F(Input, EnterPromptIsErasedCellByCell) {
    struct Case {
        int16_t ansi;
        const char* step;
        std::string console_step;
    };
    // Each step blanks a cell and goes back two, a net move of one column left; without ANSI it
    // uses back spaces, and nothing goes to the console.
    const Case cases[] = {{1, " \x1b[2D", " \x1b[2D"}, {0, " \b\b", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ansi);
        SetUp();
        tw_ansi_enabled = c.ansi;
        caller_sends("x\r");
        tw_force_enter();
        const std::string prompt = " Press (Enter) to continue: ";
        std::string steps, console;
        // The 28-character prompt takes 29 steps, since the first blanks the cell behind it. The
        // last starts at column 0, where the cursor then stays.
        for (size_t i = 0; i < prompt.size() + 1; ++i) {
            steps += c.step;
            console += c.console_step;
        }
        EXPECT_EQ(take_caller(), prompt + steps);
        EXPECT_EQ(take_console(), console);
        EXPECT_EQ(row_text(0), "");
        EXPECT_EQ(page().cursor_col, 0);
        EXPECT_EQ(cmdline(), "");
    }
}

TEST_F(Input, EnterPromptFollowsAReplacedText) {
    char text[] = "Go:";
    char* saved = tw_gen_msgs[2];
    tw_gen_msgs[2] = text;
    tw_ansi_enabled = 0;
    tw_s_puts("ab");
    caller_sends("\r");
    tw_force_enter();
    // The table is global and the replacement is a local array, so the old pointer must go back
    // before the test returns.
    tw_gen_msgs[2] = saved;
    // Three characters make four steps, starting at columns 5, 4, 3 and 2; the last blanks the 'G'
    // and leaves the 'b' in column 1 untouched.
    EXPECT_EQ(take_caller(), "abGo: \b\b \b\b \b\b \b\b");
    // The prompt's cells are blank; the cursor stands one column left of where it began.
    EXPECT_EQ(row_text(0), "ab");
    EXPECT_EQ(page().cursor_col, 1);
}

TEST_F(Input, DefaultPromptsShowQuestionAndHintInTheirColours) {
    struct Case {
        const char* name;
        void (*ask)();
        std::string hint;
        std::string tail;  // sent after the prompt
    };
    const Case cases[] = {
        {"yes", [] { tw_get_defyn("Q? ", 1); }, "(Enter=yes) ", ""},
        {"no", [] { tw_get_defyn("Q? ", 0); }, "(Enter=no) ", ""},
        {"none", [] { tw_get_defen("Q? "); }, "(Enter=none)? ", ""},
        {"hint", [] { tw_get_def("Q? ", "[x] "); }, "[x] ", ""},
        {"no read", [] { tw_get_defn("Q? ", "[x] "); }, "[x] ", "(Enter=none)? "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        tw_color(3);
        // This discards the colour sequence sent for tw_color(3), which is also the colour each
        // prompt must restore after its hint.
        take_caller();
        caller_sends("y\r");
        c.ask();
        // An empty tail marks the prompts that read an answer; tw_get_defn leaves the "y" unread
        // and unechoed.
        const bool reads = c.tail.empty();
        EXPECT_EQ(take_caller(), "\x1b[1;33mQ? \x1b[1;32m" + c.hint + "\x1b[0;36m" + c.tail +
                                     (reads ? "y" : ""));
        EXPECT_EQ(tw_get_attribute(), 0x03);
        EXPECT_EQ(attr_at(0, 0), 0x0E);
        EXPECT_EQ(attr_at(0, 3), 0x0A);
        if (reads) {
            EXPECT_EQ(cmdline(), "Y");
        }
    }
}

TEST_F(Input, DefaultAnswerEndedByALocalFunctionKeyIsReadAgain) {
    press_text("n");
    press({key::kF1});
    press_text("y\r");
    tw_get_defyn("Go? ", 1);
    // F1 ends the first read and its "n" is thrown away, so the answer is "Y" and not "NY", though
    // the echo still shows both letters.
    EXPECT_EQ(cmdline(), "Y");
    EXPECT_EQ(take_caller(), "\x1b[1;33mGo? \x1b[1;32m(Enter=yes) \x1b[0;37mny");
}

TEST_F(Input, KeyTestsConsumeWhatTheyPoll) {
    caller_sends("a\r");
    // The first check uses up the 'a' and answers 0, which is why the CR is found only by the
    // second.
    EXPECT_EQ(tw_check_CR(), 0);
    EXPECT_EQ(tw_check_CR(), 1);
    EXPECT_EQ(tw_check_CR(), 0);
    caller_sends("q");
    EXPECT_EQ(tw_wait_keypress(), 'q');
}

TEST_F(Input, CtrlKAbortFromEitherSide) {
    tw_CtrlK_ON();
    EXPECT_EQ(tw_ctrlk_enabled, 1);
    EXPECT_EQ(tw_check_CTRL_K(), 0);
    // The sysop's Ctrl-K is a key; the caller's never reaches the queue, only the flag.
    press({0x250B});
    EXPECT_EQ(tw_check_CTRL_K(), 1);
    EXPECT_EQ(tw_check_CTRL_K(), 0);
    caller_sends("\x0b");
    EXPECT_EQ(tw_r_count(), 0);
    EXPECT_EQ(tw_check_CTRL_K(), 1);
    tw_CtrlK_OFF();
    EXPECT_EQ(tw_ctrlk_enabled, 0);
    EXPECT_EQ(tw_check_CTRL_K(), 0);
}

TEST_F(Input, KeyboardTimeSettingsAndTheIdleCount) {
    tw_idle_seconds = 30;
    tw_idle_minutes = 3;
    // Only the low byte of each argument counts: 101h gives 1 and 205h gives 5. Setting the times
    // also restarts the idle count.
    tw_set_kybd_time(0x101, 0x205);
    EXPECT_EQ(tw_kybd_warn, 1);
    EXPECT_EQ(tw_kybd_limit, 5);
    EXPECT_EQ(tw_idle_seconds, 0);
    EXPECT_EQ(tw_idle_minutes, 0);
    tw_idle_minutes = 2;
    press_text("k");
    tw_inkey();
    EXPECT_EQ(tw_idle_minutes, 0);
}

}  // namespace
