// What the kit tells the host about its session, for the sysop's tools outside the door (the
// list of running doors of an attachable console): who is on, at which node and port, and the
// minutes left. Nothing the door does depends on it; a host may ignore it.
#pragma once
#include <string_view>

namespace pc {

// Once the session is open. Trailing blanks of the fixed-width texts are dropped.
void report_session(std::string_view node, int com_port, std::string_view caller);
// At every time check; cheap when nothing changed.
void report_minutes_left(int minutes);

}  // namespace pc
