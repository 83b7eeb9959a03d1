// A host program (the sysop's shell) run on a pseudo-terminal whose other side the attached
// consoles show: the program's output goes to every attached console raw, the holder's keys
// come back raw, the holder's terminal size is the pseudo-terminal's. The door waits meanwhile,
// as it does for a program on the tty console.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "host/sysop_socket.h"

namespace host {

// Runs argv (argv[0] with a slash as it stands, otherwise looked up on PATH) on a new
// pseudo-terminal shown on the consoles attached to sysop, and waits for it. Returns the DOS
// return code as run_program does, or -1 when it cannot start or no console holds the keys.
// session_ending, looked at whenever wake_fd (the host's signal pipe, -1: none) is readable and
// at least every 50 ms: once it says so (a SIGTERM or SIGHUP for the door, the caller's hang-up),
// or no attached console holds the keys any more (the console that ran the shell left), the
// program's session is hung up (SIGHUP), and killed if it is still there kEndGraceNs later.
int run_on_sysop_pty(SysopSocket& sysop, const std::vector<std::string>& argv,
                     const std::function<bool()>& session_ending = {}, int wake_fd = -1);

}  // namespace host
