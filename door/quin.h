// The door program: its globals, start-up and sign-on, the menu loop with the partition tasks,
// the password check, the time block before every prompt and the protocol download. Everything
// the caller sees goes through the door kit's output; the door ends through exit(), and the exit
// handler shut_down closes the session exactly once.
#pragma once
#include <array>
#include <cstdint>

#include "config/config.h"

namespace quin {

// 1 once the session is open; 1 once the exit handler has closed it.
extern int16_t OPENED, CLOSED;
// The name the kit shows on the sysop status line.
extern std::array<char, 21> progname;
// Messages for the error codes 1..9 of tw_open_door; room for the argument appended.
extern std::array<char, 128> error1, error2, error3, error4, error5, error6, error7, error8, error9;
extern std::array<char*, 9> tollway_errors;
// The configuration, read once at start-up and never written.
extern config::TOTAL gen;
extern config::M3 pt;
// The protocol driver's option string chosen by proto_pick.
extern std::array<char, 256> zmodem_cmds;

// One of the door's questions: asked again while the caller answers with an empty line and no
// function key; the door ends (errorlevel 1) when the session must end meanwhile.
struct Prompt {
    const char* text;
    bool timed = false;          // the time block and colour 10 before the text
    bool counted = false;        // each asking counts against the limit on empty answers
    bool masked = false;         // the answer echoed as '*'
    bool newline_after = false;  // a fresh line after each answer
};
void ask(const Prompt& prompt);

// Ends the door with this errorlevel (the exit handler logs it with the end of the session).
[[noreturn]] void leave(int errorlevel);

// The door's main, with its presets: returns only when started without arguments; every other
// way out ends the program with exit().
int quin_main(int argc, char** argv);
// Writes table[index] to standard output as it stands (never as a format), no line end added.
void print_error(int index, char* const* table);
// The exit handler: closes the session once, when it was opened.
void shut_down();
// Reads QUINUSER.DAT and QUINPART.DAT through DOS (names in any case); a file that cannot be
// opened or whose size is not its record's ends the door with errorlevel 1 and a log line.
void loadcfg();
// Sign-on, the ANSI question and the welcome file.
void flashbegin();
// The menu loop; it never returns.
[[noreturn]] void nexus();
// "[N used, M left] " in colour, before every prompt.
void display_time();
// 0 when the caller may enter partition n, -1 when not.
int pass_check(int n);
// Prints the partition's exiting string and ends with its errorlevel.
[[noreturn]] void hyperjump(int n);
// printf into 256 bytes (cut at 255), then to the caller and the local screen.
void s_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Shows STEM.ANS when the caller has ANSI and it exists, else STEM.ASC when it exists; with
// no_pauses the display runs with tw_page_length 0. False when neither file was shown.
bool show_pair(const std::array<char, 9>& stem, bool no_pauses);
// Protocol choice and download of fname for partition n through the external driver.
void download(int n, const char* fname);
void proto_pick(int16_t choice);

}  // namespace quin
