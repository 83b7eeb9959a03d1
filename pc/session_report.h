// What the kit tells the host about its session, for the sysop's tools outside the door (the
// list of running doors of an attachable console): who is on, at which node and port, and the
// minutes left. Nothing the door does depends on it; a host may ignore it.
#pragma once
#include <cstdint>
#include <string_view>

namespace pc {

// Once the session is open. Trailing blanks of the fixed-width texts are dropped.
void report_session(std::string_view node, int com_port, std::string_view caller);
// At every time check; cheap when nothing changed.
void report_minutes_left(int minutes);
// Before the port is opened: the caller's line as a DOOR32.SYS names it, its comm type (0
// local, 1 serial, 2 telnet) and handle (a descriptor the BBS left open in the door's process,
// or -1). The door asks for COM port com_port (1..4); a host may put that port's line on the
// descriptor. board is the file's BBS-software line (what the line is may depend on the board).
// Unlike the reports above the session depends on it: the caller may be there.
void report_dropfile_line(int com_port, int comm_type, int32_t handle, std::string_view board);

}  // namespace pc
