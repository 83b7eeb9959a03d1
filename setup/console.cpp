// The setup program's console on Linux. On a terminal it runs in raw mode, reads one key per key
// press (an Esc, arrow or function-key sequence is consumed as one key) and edits lines itself;
// the terminal's mode is restored on every way out, signals included. With input from a pipe or
// a file one key is one byte and a line ends at LF. Output is converted from code page 437 to
// UTF-8 when the locale's character set is UTF-8, typed text the other way.
#include "setup/console.h"

#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "pc/cp437.h"

namespace qntsetup {

namespace {

// The code page 437 byte for a typed code point: ASCII as it is, the upper half by its glyph,
// anything else (the control codes' glyphs included: they are not text here) as '?'.
char cp437_of(char32_t cp) {
    uint8_t code = 0;
    if (cp >= 0x80 && (!pc::unicode_to_cp437(cp, code) || code < 0x80)) return '?';
    return static_cast<char>(cp < 0x80 ? cp : code);
}

using pc::utf8_length;

// Decodes one complete sequence (as sized by utf8_length); U+FFFD when it is malformed.
char32_t decode_utf8(const uint8_t* s, int len) {
    char32_t cp = 0;
    return pc::decode_utf8(s, len, cp) ? cp : 0xFFFD;
}

bool locale_is_utf8() {
    std::setlocale(LC_CTYPE, "");
    const char* set = nl_langinfo(CODESET);
    return set != nullptr && std::strcmp(set, "UTF-8") == 0;
}

// What the signal handlers need to give the terminal back; written before they are installed.
struct termios g_saved_mode {};
struct termios g_raw_mode {};
volatile sig_atomic_t g_raw_active = 0;
int g_tty_fd = -1;
int g_out_fd = 1;

constexpr std::array<int, 5> fatal_signals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void restore_terminal_from_signal() {
    if (g_raw_active) {
        ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_mode);
        static const char reset[] = "\x1b[0m\r\n";
        ssize_t ignored = ::write(g_out_fd, reset, sizeof reset - 1);
        (void)ignored;
    }
}

extern "C" void on_fatal_signal(int sig) {
    restore_terminal_from_signal();
    g_raw_active = 0;
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void on_stop_signal(int sig) {
    restore_terminal_from_signal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void on_continue(int) {
    if (g_raw_active) ::tcsetattr(g_tty_fd, TCSANOW, &g_raw_mode);
    std::signal(SIGTSTP, on_stop_signal);
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80)
            out += c;
        else
            pc::append_utf8(out, pc::cp437_to_unicode(b));
    }
    return out;
}

std::string glyphs_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) pc::append_utf8(out, pc::cp437_to_unicode(static_cast<uint8_t>(c)));
    return out;
}

std::string utf8_to_cp437(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        int len = utf8_length(s[i]);
        if (len == 0 || i + len > text.size()) {
            out += '?';
            ++i;
            continue;
        }
        out += cp437_of(decode_utf8(s + i, len));
        i += len;
    }
    return out;
}

std::string ansi_colours(int fg, int bg) {
    // PC colour numbers run blue-green-cyan-red, ANSI ones red-green-yellow-blue.
    static constexpr std::array<int, 8> ansi_of_pc = {0, 4, 2, 6, 1, 5, 3, 7};
    if (fg == 7 && bg == 0) return "\x1b[0m";
    std::string seq = "\x1b[0;";
    if (fg & 8) seq += "1;";
    seq += std::to_string(30 + ansi_of_pc[fg & 7]);
    seq += ';';
    seq += std::to_string(40 + ansi_of_pc[bg & 7]);
    seq += 'm';
    return seq;
}

TerminalConsole::TerminalConsole(int in_fd, int out_fd)
    : in_fd_(in_fd), out_fd_(out_fd), tty_(::isatty(in_fd) == 1), utf8_(locale_is_utf8()) {}

TerminalConsole::~TerminalConsole() { close(); }

void TerminalConsole::open() {
    if (opened_) return;
    opened_ = true;
    if (!tty_ || ::tcgetattr(in_fd_, &g_saved_mode) != 0) {
        tty_ = false;
        return;
    }
    g_raw_mode = g_saved_mode;
    // Keys arrive as typed, Enter as CR, nothing echoed by the terminal; Ctrl-C still signals.
    g_raw_mode.c_lflag &= ~(ICANON | ECHO | IEXTEN);
    g_raw_mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    g_raw_mode.c_cc[VMIN] = 1;
    g_raw_mode.c_cc[VTIME] = 0;
    g_tty_fd = in_fd_;
    g_out_fd = out_fd_;
    for (int sig : fatal_signals) std::signal(sig, on_fatal_signal);
    std::signal(SIGTSTP, on_stop_signal);
    std::signal(SIGCONT, on_continue);
    if (::tcsetattr(in_fd_, TCSANOW, &g_raw_mode) == 0) g_raw_active = 1;
}

void TerminalConsole::close() {
    if (coloured_) {
        out_ += "\x1b[0m";
        coloured_ = false;
    }
    // Leave the shell's prompt on a line of its own after the last answer.
    if (g_raw_active && g_tty_fd == in_fd_) out_ += "\n";
    flush();
    if (g_raw_active && g_tty_fd == in_fd_) {
        g_raw_active = 0;
        ::tcsetattr(in_fd_, TCSANOW, &g_saved_mode);
        for (int sig : fatal_signals) std::signal(sig, SIG_DFL);
        std::signal(SIGTSTP, SIG_DFL);
        std::signal(SIGCONT, SIG_DFL);
    }
}

void TerminalConsole::flush() {
    const char* p = out_.data();
    std::size_t n = out_.size();
    while (n > 0) {
        ssize_t w = ::write(out_fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;  // nowhere to show it; the dialogue goes on
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    out_.clear();
}

void TerminalConsole::write(std::string_view text) {
    if (utf8_)
        out_ += cp437_to_utf8(text);
    else
        out_ += text;
}

// Without UTF-8 the terminal has no glyph for a control code: it shows as '?'.
void TerminalConsole::write_text(std::string_view text) {
    if (utf8_) {
        out_ += glyphs_to_utf8(text);
        return;
    }
    for (char c : text) out_ += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
}

int TerminalConsole::read_byte(int timeout_ms) {
    if (pushback_ >= 0) {
        int b = pushback_;
        pushback_ = -1;
        return b;
    }
    flush();
    for (;;) {
        if (timeout_ms >= 0) {
            pollfd p{in_fd_, POLLIN, 0};
            int r = ::poll(&p, 1, timeout_ms);
            if (r == 0) return -1;
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
        }
        unsigned char b = 0;
        ssize_t n = ::read(in_fd_, &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{in_fd_, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // End of input (or a terminal that hung up): nothing more will come.
        throw ProgramExit{1};
    }
}

int TerminalConsole::read_key() {
    int b = read_byte(-1);
    if (!tty_) return b;
    if (b == key_escape) {
        // A terminal sends a special key as Esc and more bytes at once; a lone Esc is Esc.
        constexpr int sequence_gap_ms = 50;
        int next = read_byte(sequence_gap_ms);
        if (next < 0) return key_escape;
        if (next == '[') {
            // CSI: parameter bytes up to a final byte 0x40 to 0x7E.
            for (int i = 0; i < 32; ++i) {
                int c = read_byte(sequence_gap_ms);
                if (c < 0 || (c >= 0x40 && c <= 0x7E)) break;
            }
            return key_special;
        }
        if (next == 'O') {
            read_byte(sequence_gap_ms);
            return key_special;
        }
        pushback_ = next;  // Esc followed by an ordinary key: both count
        return key_escape;
    }
    if (b >= 0x80 && utf8_) {
        int len = utf8_length(static_cast<uint8_t>(b));
        if (len < 2) return '?';
        uint8_t seq[4] = {static_cast<uint8_t>(b), 0, 0, 0};
        for (int i = 1; i < len; ++i) {
            int c = read_byte(50);
            if (c < 0) return '?';
            seq[i] = static_cast<uint8_t>(c);
        }
        return static_cast<uint8_t>(cp437_of(decode_utf8(seq, len)));
    }
    return b;
}

void TerminalConsole::echo_key(int key) {
    if (key >= 0x20 && key <= 0xFF && key != 0x7F) write(std::string(1, static_cast<char>(key)));
}

int TerminalConsole::getch() { return read_key(); }

int TerminalConsole::getche() {
    int key = read_key();
    echo_key(key);
    return key;
}

std::string TerminalConsole::getline() {
    // Longer than any field, so a line cut here is still refused as too long.
    constexpr std::size_t line_max = 255;
    std::string line;
    if (!tty_) {
        std::string raw;
        for (;;) {
            int b;
            try {
                b = read_byte(-1);
            } catch (const ProgramExit&) {
                if (raw.empty()) throw;
                break;  // a last line without its LF still counts
            }
            if (b == '\n') break;
            if (raw.size() < 4 * line_max) raw += static_cast<char>(b);
        }
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        line = utf8_ ? utf8_to_cp437(raw) : raw;
        if (line.size() > line_max) line.resize(line_max);
        write(line);
        write("\n");
        return line;
    }
    for (;;) {
        int key = read_key();
        if (key == '\r' || key == '\n') break;
        if (key == 0x08 || key == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                out_ += "\b \b";
            }
            continue;
        }
        if (key < 0x20 || key > 0xFF) continue;
        if (line.size() >= line_max) continue;
        line += static_cast<char>(key);
        echo_key(key);
    }
    write("\n");
    return line;
}

void TerminalConsole::clrscr() { out_ += "\x1b[2J\x1b[H"; }

void TerminalConsole::gotoxy(int col, int row) {
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

void TerminalConsole::textcolor(int colour) {
    fg_ = colour & 15;
    coloured_ = true;
    out_ += ansi_colours(fg_, bg_);
}

void TerminalConsole::textbackground(int colour) {
    bg_ = colour & 7;
    coloured_ = true;
    out_ += ansi_colours(fg_, bg_);
}

}  // namespace qntsetup
