// A scenario of the door: the command line, the files of the working directory (the drop file,
// the configuration records, the text files), the caller's input and the sysop's keys at given
// moments of virtual time, and what must come out. The format is described in docs/scenarios.md;
// this header holds the parsed form.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scenario {

// Something the script does at a moment: the caller sends bytes, hangs up, reports its screen
// rows, stops reading (the connection stays open, the line takes no more bytes); a host signal
// arrives (text: TERM, HUP or INT); the sysop types text or presses a named key; a screen snapshot is taken.
struct Event {
    enum class Kind { caller, hangup, rows, stop_reading, signal, type, key, snapshot, console_leaves };
    Kind kind;
    uint64_t at_ms = 0;
    std::string text;  // bytes, text typed or the key's name
};

// A program the door may run (the transfer driver): its DOS name, run time, exit code and what
// it sends the caller.
struct Program {
    std::string name;
    uint64_t run_ms = 0;
    int exit_code = 0;
    std::string sends;
};

struct Expect {
    enum class Kind {
        exit_status,  // number
        sent,         // raw bytes received by the caller contain text
        text,         // received, colour and cursor sequences removed, contains text
        no_text,      // ... does not contain text
        text_count,   // ... contains text exactly number times
        order,        // ... contains the texts of list in this order
        stdout_is,    // standard output is exactly text
        screen,       // the screen snapshot `name` (a time or "end") contains text
        screen_count, // ... contains text exactly number times
        cells,        // ... shows text at row, col (1-based), each cell in attr when attr >= 0
        file_is,      // file `name` afterwards holds exactly text
        no_file,      // file `name` does not exist afterwards
        run,          // a program ran with this command line (name and arguments)
        no_run,       // no program ran
        hung_up,      // the caller's line was hung up (number 1) or not (0)
        log,          // a line of the door's log contains text
        no_log,       // no line of the door's log contains text
        log_count,    // exactly number lines of the door's log contain text
        ended_by,     // the door had ended at or before number ms of virtual time
    };
    Kind kind;
    int line = 0;  // in the scenario file, for messages
    std::string text;
    std::string name;
    long number = 0;
    std::vector<std::string> list;
    int row = 0, col = 0, attr = -1;
};

struct Scenario {
    std::string path;
    std::string name;  // of the case, empty for a file without cases
    std::vector<std::string> args;  // after the program name
    bool has_args = false;
    std::map<std::string, std::string> files;
    // Files of the working directory that are not regular files: name and kind (fifo,
    // directory, device: a link to /dev/zero, socket).
    std::vector<std::pair<std::string, std::string>> specials;
    // Fields of the configuration records, applied over the defaults; empty name: omitted file.
    std::vector<std::pair<std::string, std::string>> system_fields;
    std::map<int, std::vector<std::pair<std::string, std::string>>> partition_fields;
    bool write_user_file = true, write_part_file = true;
    std::vector<Event> events;
    std::vector<Program> programs;
    uint64_t limit_ms = 600'000;
    int com = 0;  // 0-based port of the caller
    uint32_t line_cps = 0;  // bytes a second the caller's line takes; 0: no limit
    bool modem_line = true;  // "line socket": no modem control lines, a hang-up is certain
    bool utf8 = false;       // "charset utf8": the caller's terminal speaks UTF-8
    bool fossil = false;     // "fossil": a FOSSIL driver answers on the caller's port
    std::vector<Expect> expects;
};

// Parses a scenario file into its runs: one per "case", each made of the lines before the first
// case and the case's own lines; a file without cases is one run. False with "file:line: reason".
bool parse_file(const std::string& path, std::vector<Scenario>& runs, std::string& error);
// C-style escapes: \r \n \t \a \e \\ \" \xHH.
std::string unescape(const std::string& s);
// Shows bytes readably: printable text as it is, the rest as escapes.
std::string escape(const std::string& s);
// The caller's bytes without ANSI control sequences (ESC [ ... final byte).
std::string strip_ansi(const std::string& s);

}  // namespace scenario
