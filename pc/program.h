// How a host program is run: on the sysop's side, or "on COM n" with the caller's line as its
// standard input and output. Shared by the DOS program services (pc.h) and the hosts (host.h).
#pragma once

namespace pc {

struct ProgramRun {
    // 0..3: the program runs on that COM port's line: while it runs, its standard input and
    // output are the caller's byte stream (the host relays them, through the telnet filter on
    // a telnet line, never translated), its standard error goes to the door's log, and it runs
    // in its own process group, ended when the line is gone or a signal ends the session.
    // -1: it runs on the sysop's side (the door's own standard input and output, the sysop's
    // terminal when the console has one).
    int com = -1;
    // The sysop's command shell: runs only on the sysop's own terminal, as its foreground job;
    // without one it is not run (-1).
    bool sysop_shell = false;
    // A sysop's shell that COMSPEC did not name (the sysop's SHELL, /bin/sh): runs only on an
    // attached console, whose peer the host has checked, never on the door's own terminal (which
    // may be a remote caller's in a local session).
    bool unnamed_interpreter = false;
    // A program on a COM port's line: the sysop's F8 ends it (and then the session) as a hang-up
    // does; false when the door has turned its function keys off. Ctrl-Break always does.
    bool exit_key = true;
};

}  // namespace pc
