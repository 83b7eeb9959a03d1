// The console program's two jobs on a door's socket: reading the info a door sends first (for
// the list), and attaching the sysop's terminal (raw mode, the page drawn by the host's
// renderer, keys through the host's key decoder, Ctrl-] to detach, Ctrl-T to take the keys).
#pragma once
#include <string>
#include <string_view>

#include "host/sysop_protocol.h"

namespace quin_console {

constexpr char kDetachByte = 0x1D;  // Ctrl-]
constexpr char kTakeByte = 0x14;    // Ctrl-T, on a watching console

// A text from a door (a caller's name from a drop file, a node) as the terminal may show it:
// code page 437 as UTF-8, control codes as '?' (they would act on the sysop's terminal).
std::string printable(std::string_view text);
// Connects to path; -1 with the reason.
int connect_to(const std::string& path, std::string& error);
// The first frame of a door: its info. False with the reason (a door that refused us says why).
bool read_info(int fd, host::sysop_protocol::Info& info, std::string& error, int timeout_ms = 1500);
// Attaches the terminal on standard input and output to the door at path until the sysop
// detaches or the door ends. Returns the exit status of the program.
int attach(const std::string& path);

}  // namespace quin_console
