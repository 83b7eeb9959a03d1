// The terminal console: code page 437 <-> UTF-8, the colour sequences, pipe input (one key per
// byte, lines at LF, end of input), and on a pseudo-terminal raw mode with multi-byte keys as one
// key and the terminal's mode restored on close and on a fatal signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "setup/console.h"

namespace {

using qntsetup::ProgramExit;
using qntsetup::TerminalConsole;

TEST(ConsoleCharset, Cp437AndUtf8BothWays) {
    EXPECT_EQ(qntsetup::cp437_to_utf8(" \xDA\xC4\xC4\xBF\n"), " ┌──┐\n");
    EXPECT_EQ(qntsetup::cp437_to_utf8("\x1b[0m\t\x7F"), "\x1b[0m\t\x7F");  // controls pass
    EXPECT_EQ(qntsetup::cp437_to_utf8("\x80\x9E\xE1\xFF"), "Ç₧ß\u00A0");
    for (int b = 0x80; b <= 0xFF; ++b) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(qntsetup::utf8_to_cp437(qntsetup::cp437_to_utf8(one)), one) << b;
    }
    EXPECT_EQ(qntsetup::utf8_to_cp437("Café €5 ok"), "Caf\x82 ?5 ok");
    EXPECT_EQ(qntsetup::utf8_to_cp437("bad\xC3"), "bad?");     // cut sequence
    EXPECT_EQ(qntsetup::utf8_to_cp437("\xFF" "a"), "?a");      // not UTF-8 at all
}

TEST(ConsoleColours, PcColoursAsAnsi) {
    EXPECT_EQ(qntsetup::ansi_colours(14, 1), "\x1b[0;1;33;44m");  // yellow on blue
    EXPECT_EQ(qntsetup::ansi_colours(4, 2), "\x1b[0;31;42m");
    EXPECT_EQ(qntsetup::ansi_colours(7, 0), "\x1b[0m");
}

struct Pipes {
    Pipes() {
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
    }
    ~Pipes() {
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) ::close(fd);
    }
    void type(const std::string& s) {
        EXPECT_EQ(::write(in[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void end_input() {
        ::close(in[1]);
        in[1] = -1;
    }
    std::string shown() {
        std::string s(4096, '\0');
        ssize_t n = ::read(out[0], s.data(), s.size());
        s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return s;
    }
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
};

TEST(ConsolePipe, OneKeyPerByteLinesEndAtLfAndEndOfInputEnds) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    Pipes p;
    p.type("\x1b[Ax" "first\r\n" "Caf\xC3\xA9\n" "last");
    p.end_input();
    TerminalConsole con(p.in[0], p.out[1]);
    con.open();
    EXPECT_EQ(con.getch(), 0x1b);  // no terminal: no sequences, each byte its own key
    EXPECT_EQ(con.getch(), '[');
    EXPECT_EQ(con.getche(), 'A');
    EXPECT_EQ(con.getch(), 'x');
    EXPECT_EQ(con.getline(), "first");
    EXPECT_EQ(con.getline(), "Caf\x82");
    EXPECT_EQ(con.getline(), "last");
    EXPECT_THROW(con.getline(), ProgramExit);
    EXPECT_THROW(con.getch(), ProgramExit);
    con.write("\xDA\xBF");
    con.close();
    EXPECT_EQ(p.shown(), "Afirst\nCafé\nlast\n┌┐");
    ::unsetenv("LC_ALL");
}

// A configuration text never sends a control byte to the terminal: with UTF-8 each shows as its
// code page 437 glyph, without it as '?'. The program's own output keeps its controls.
TEST(ConsolePipe, ConfigurationTextsShowControlBytesAsGlyphs) {
    for (const auto& [locale, want] : {std::pair<const char*, std::string>{"C.UTF-8", "A\u2190[2J\u2022\u2302\u00e9B\n"},
                                       std::pair<const char*, std::string>{"C", "A?[2J??\x82" "B\n"}}) {
        SCOPED_TRACE(locale);
        ::setenv("LC_ALL", locale, 1);
        Pipes p;
        TerminalConsole con(p.in[0], p.out[1]);
        con.open();
        con.write_text("A\x1b[2J\x07\x7f\x82" "B");
        con.write("\n");
        con.close();
        EXPECT_EQ(p.shown(), want);
        ::unsetenv("LC_ALL");
    }
}

TEST(ConsolePipe, BytesPassUnchangedWhenTheLocaleIsNotUtf8) {
    ::setenv("LC_ALL", "C", 1);
    Pipes p;
    p.type("\xC3\xA9\n");
    TerminalConsole con(p.in[0], p.out[1]);
    con.open();
    EXPECT_EQ(con.getline(), "\xC3\xA9");
    con.write("\xDA");
    con.close();
    EXPECT_EQ(p.shown(), "\xC3\xA9\n\xDA");
    ::unsetenv("LC_ALL");
}

struct Pty {
    Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    void type(const std::string& s) {
        EXPECT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    tcflag_t lflag() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t.c_lflag;
    }
    int master = -1;
    int slave = -1;
};

TEST(ConsoleTerminal, RawModeSpecialKeysAsOneKeyAndModeRestored) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    Pty pty;
    ASSERT_TRUE(pty.lflag() & ICANON);
    {
        TerminalConsole con(pty.slave, pty.slave);
        con.open();
        EXPECT_FALSE(pty.lflag() & ICANON);
        EXPECT_FALSE(pty.lflag() & ECHO);
        pty.type("\x1b[A" "\x1b[15~" "\x1bOP" "q" "\r");
        EXPECT_EQ(con.getch(), qntsetup::key_special);  // arrow
        EXPECT_EQ(con.getch(), qntsetup::key_special);  // F5
        EXPECT_EQ(con.getch(), qntsetup::key_special);  // F1
        EXPECT_EQ(con.getch(), 'q');
        EXPECT_EQ(con.getch(), qntsetup::key_enter);
        pty.type("\x1b");
        EXPECT_EQ(con.getch(), qntsetup::key_escape);  // alone: Esc itself
        pty.type("\xC3\xA9");
        EXPECT_EQ(con.getch(), 0x82);  // é, typed as two bytes, is one key
        pty.type("abx\x7F\x1b[Dc\xE2\x82\xAC\r");
        EXPECT_EQ(con.getline(), "abc?");  // backspace edits, arrows are ignored, € has no form
    }
    EXPECT_TRUE(pty.lflag() & ICANON);
    EXPECT_TRUE(pty.lflag() & ECHO);
    ::unsetenv("LC_ALL");
}

// A fatal signal while the console waits for a key still gives the terminal its mode back.
TEST(ConsoleTerminal, SignalsRestoreTheTerminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Pty pty;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TerminalConsole con(pty.slave, pty.slave);
            con.open();
            ssize_t ignored = ::write(ready[1], "r", 1);
            (void)ignored;
            try {
                con.getch();
            } catch (...) {
            }
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_FALSE(pty.lflag() & ICANON) << sig;
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        EXPECT_TRUE(pty.lflag() & ICANON) << sig;
        EXPECT_TRUE(pty.lflag() & ECHO) << sig;
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

}  // namespace
