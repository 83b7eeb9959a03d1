// The setup program's console: the handful of operations its dialogue needs (text out, one key
// with or without echo, a line, clear screen, cursor position, colours), behind a small interface
// so the dialogue can be driven by a script in tests. TerminalConsole is the real one on a Linux
// terminal or on a pipe; its behaviour is described in docs/setup.md.
//
// Text crossing this interface is in the program's own character set, code page 437.
#pragma once

#include <string>
#include <string_view>

namespace qntsetup {

// Ends the program with `status`: thrown by the dialogue for a fatal error and by a console when
// its input has ended, caught by run(), so every way out passes the console's restore.
struct ProgramExit {
    int status;
};

// Key values besides the code page 437 bytes 0 to 255.
inline constexpr int key_enter = '\r';
inline constexpr int key_escape = 27;
inline constexpr int key_special = 0x100;  // an arrow, function or other multi-byte key

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view text) = 0;
    // A text of the configuration files: its control bytes are shown as their code page 437
    // glyphs (as the door's screen shows them), never sent as controls.
    virtual void write_text(std::string_view text) { write(text); }
    virtual int getch() = 0;                // one key, not echoed
    virtual int getche() = 0;               // one key, echoed when printable
    virtual std::string getline() = 0;      // one line without its end, echoed as typed
    virtual void clrscr() = 0;
    virtual void gotoxy(int col, int row) = 0;  // counted from 1
    virtual void textcolor(int colour) = 0;      // PC colour 0 to 15
    virtual void textbackground(int colour) = 0; // PC colour 0 to 7
};

// Code page 437 <-> UTF-8. Bytes below 0x80 pass unchanged (control codes stay control codes);
// a character without a code page 437 form becomes '?'. glyphs_to_utf8 converts every byte to
// its glyph, the control codes included (00h shows blank).
std::string cp437_to_utf8(std::string_view text);
std::string utf8_to_cp437(std::string_view text);
std::string glyphs_to_utf8(std::string_view text);

// The ANSI sequence that selects a PC text and background colour; light grey on black, the PC's
// normal colours, is the terminal's own default.
std::string ansi_colours(int fg, int bg);

class TerminalConsole final : public Console {
public:
    // in_fd and out_fd: usually 0 and 1. Whether input is a terminal and whether the locale's
    // character set is UTF-8 are decided here.
    TerminalConsole(int in_fd, int out_fd);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Enters raw mode on a terminal and installs the handlers that restore it on a signal.
    void open();
    // Restores the terminal (mode and colours) and flushes what is pending. Safe to call twice.
    void close();

    void write(std::string_view text) override;
    void write_text(std::string_view text) override;
    int getch() override;
    int getche() override;
    std::string getline() override;
    void clrscr() override;
    void gotoxy(int col, int row) override;
    void textcolor(int colour) override;
    void textbackground(int colour) override;

    void flush();

private:
    int read_byte(int timeout_ms);  // -1: nothing within the time-out; throws at end of input
    int read_key();
    void echo_key(int key);

    int in_fd_;
    int out_fd_;
    bool tty_;
    bool utf8_;
    bool opened_ = false;
    bool coloured_ = false;
    int fg_ = 7;
    int bg_ = 0;
    int pushback_ = -1;
    std::string out_;
};

}  // namespace qntsetup
