// What the door tells a program it runs on the caller's line (the transfer driver) about that
// line, in DSZ_ settings of the program's environment:
//   DSZ_TELNET=1   the line is the door's telnet connection (its filter doubles 0FFh);
//   DSZ_UNCLEAN=1  the line is not binary-clean: the line's name says so (",unclean", a board's
//                  relay that only the sysop knows of), or BINARY is not in force both ways
//                  on the door's telnet line (refused in a direction, or never agreed).
// A setting the sysop gave the door in its environment is the sysop's and wins: the door
// neither sets nor removes it. The ones the door sets hold for the program's run only.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "host/line_spec.h"

namespace host {

class HostLine;

// The line as far as the settings go.
struct ProgramLine {
    bool telnet = false;
    bool binary_out = true;  // BINARY agreed for what the door sends
    bool binary_in = true;   // and for what the caller sends
    bool unclean = false;    // the line's name says ",unclean"
};
ProgramLine program_line(const HostLine* relay, const LineSpec& spec);

// The settings the door gives the program on that line, in order.
std::vector<std::pair<std::string, std::string>> door_settings(const ProgramLine& line);

// The door's settings in the environment while it lives, but for those already there (the
// sysop's); removed again at its end.
class ProgramEnvironment {
public:
    ProgramEnvironment(const HostLine* relay, const LineSpec& spec);
    ~ProgramEnvironment();
    ProgramEnvironment(const ProgramEnvironment&) = delete;
    ProgramEnvironment& operator=(const ProgramEnvironment&) = delete;

private:
    std::vector<std::string> set_;  // the names the door set
};

}  // namespace host
