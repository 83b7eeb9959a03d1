// Host programs on Linux: each run in its own process group, either on the sysop's side (the
// door's standard input and output, handed over as the terminal's foreground job when they are
// the terminal) or on a caller's line, with a relay between the program's socket and the line.
// A program is ended (SIGHUP to its process group, then SIGKILL once kEndGraceNs has passed)
// when the session must end while it runs, and on a line also when the caller is gone; when it
// ends, whatever it left in its group is ended the same way before the door goes on. No program
// outlives the door (a forced exit kills the running group first, and each child has the
// parent-death signal set).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class HostLine;

struct ProgramWatch {
    // True while a signal that ends the session (SIGHUP, SIGTERM, SIGINT) waits for the door,
    // or, for a program on the sysop's side, once the caller's line is gone.
    std::function<bool()> session_ending;
    // Readable when a signal arrived (the host's self-pipe); -1 without one.
    int wake_fd = -1;
    // One line of the door's log.
    std::function<void(std::string_view)> log;
    // The door's lines' descriptors: closed in the program (one inherited from the BBS would
    // otherwise keep the caller's connection open after the door let it go).
    std::vector<int> door_fds;
    // A program on the caller's line only: more descriptors that wake the relay (the sysop's
    // consoles), and the question it asks at each wake-up, whether the sysop's keys end the
    // program as a hang-up does (F8, Ctrl-Break). Empty: none.
    std::function<void(std::vector<int>&)> more_wake_fds;
    std::function<bool()> sysop_ends;
};

// The grace between the SIGHUP that ends a program's group and the SIGKILL.
constexpr uint64_t kEndGraceNs = 500'000'000;

// The DOS return code of a wait status: the exit code in the low byte; killed by SIGINT 100h;
// killed by another signal 200h plus the signal number.
int dos_return_code(int wait_status);

// Runs argv (argv[0] with a slash as it stands, else looked up on PATH) on the sysop's side and
// waits. foreground: standard input is the terminal and the door is its foreground job; the
// program's group gets the terminal meanwhile. -1 when it cannot be started.
int run_on_terminal(const std::vector<std::string>& argv, bool foreground, const ProgramWatch& watch);

// Runs argv on line until it exits: with the line's own descriptors as its standard input and
// output when they are a local socket or pipes (program_relay.h's HandedLine), else with a
// socket, relaying between it and line (raw bytes both ways; null: output dropped, nothing to
// read). Its standard error goes to the log line by line. The line's own bytes, read ahead
// before the run, go to the program; what the program wrote last is sent before this returns
// (waiting up to 2 s) unless the door ended it. It wakes for the relay's descriptors (or the
// handed line's end), the program's end, watch.wake_fd (then asks watch.session_ending()) and
// at least every 50 ms. Once the program must end, the door's end of the relay is shut.
int run_on_line(const std::vector<std::string>& argv, HostLine* line, const ProgramWatch& watch);

// The steps that end a program once the session must end or its line is gone: SIGHUP to its
// group, then SIGKILL once kEndGraceNs has passed.
class Ender {
public:
    explicit Ender(int group) : group_(group) {}
    bool started() const { return step_ > 0; }
    void begin() {
        if (step_ == 0) next();
    }
    // Takes the next step when its time has come.
    void tick();
    // Milliseconds until the next step, for a poll; -1 when none is due.
    int wait_ms() const;

private:
    void next();
    int group_;
    int step_ = 0;
    uint64_t next_ns_ = 0;
};

// Empties a descriptor that only wakes a wait (the host's signal pipe); -1: none.
void drain_fd(int fd);

// Async-signal-safe: kills the process group of the program running now, if any (a forced
// exit of the door).
void kill_running_program();

// The start of every host program: fork, then in the child its own process group (or its own
// session, for a program that gets a terminal of its own), the parent-death signal, the door's
// descriptors closed, `setup` (descriptor moves), the default signal dispositions and an empty
// mask, and exec (argv[0] with a slash as it stands, else looked up on PATH). pid -1 when it
// cannot be started (exec's failure comes back through a close-on-exec pipe). While it runs it
// is the program kill_running_program kills; end_program says it is done.
enum class Leader : uint8_t { group, session };
struct StartedProgram {
    int pid = -1;
    int pidfd = -1;  // -1 where the kernel gives none
};
StartedProgram start_program(const std::vector<std::string>& argv, const std::vector<int>& door_fds,
                             Leader leader, const std::function<void()>& setup);
// After the program was reaped: whatever it left running in its group gets SIGHUP, then SIGKILL
// once kEndGraceNs has passed (the call waits for the group to empty, at most that long).
void end_program(StartedProgram& p);
// The same for any process group: SIGHUP, then SIGKILL after the grace unless it emptied.
void end_group(int group);

}  // namespace host
