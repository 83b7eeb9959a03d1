// What a machine needs from the world it runs in. host/ binds it to Linux, sim/ to a
// deterministic simulation. One clock for everything that waits: the machine never reads time
// except through its host.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"
#include "pc/program.h"

namespace pc {

struct VideoPage;
class KeyQueue;

struct WallClock {
    uint16_t year = 1992;
    uint8_t month = 1, day = 1, weekday = 0;  // weekday 0 = Sunday
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

// The wall clock of a broken-down time (a leap second reads as second 59, as DOS has no 60).
WallClock wall_clock_of(const std::tm& t, uint8_t hundredths);

// The sysop's console: renders the video page and turns terminal input into BIOS key words.
class SysopScreen {
public:
    virtual ~SysopScreen() = default;
    // Moves keys that arrived into the BIOS queue (character code low, scan code high).
    virtual void poll_keys(KeyQueue& keys) = 0;
    // Brings the display up to date with the page (called before the machine waits, and when a
    // burst of output ends). Must only send what changed.
    virtual void present(const VideoPage& page) = 0;
    // The speaker started a tone (a terminal rings its bell once).
    virtual void tone(uint32_t freq_hz) { (void)freq_hz; }
    // True once for each Ctrl-Break (or Ctrl-C) the sysop pressed: the machine then runs int 23h
    // at the next safe point, as DOS does.
    virtual bool take_break() { return false; }
    virtual int read_fd() const { return -1; }
};

struct IdleHints {
    bool line_write_blocked[4] = {};  // COM n had bytes the line refused: wake when writable
};

class Host {
public:
    virtual ~Host() = default;
    virtual uint64_t monotonic_ns() = 0;
    // True when reading the clock costs a system call's worth of time: the machine then reads it
    // on one safe point in kClockReadEvery while the program is busy (a few microseconds stale
    // at most), and always after a wait. The simulator's clock is free and exact.
    virtual bool clock_is_costly() const { return false; }
    // How long the machine may sleep past timer ticks while the program waits at a poll and
    // nothing is under way that needs them on time (no tone, nothing to transmit, no timed wait
    // sooner); the ticks it owes are then delivered in order when it wakes. 0: wake for every
    // tick (the simulator, whose tests count on exact tick times).
    virtual uint64_t tick_batch_ns() const { return 0; }
    virtual WallClock wall_clock() = 0;
    // Sleeps until deadline_ns (monotonic) or until a line, the console or a signal may have
    // something; returning early is always allowed.
    virtual void idle_until(uint64_t deadline_ns, const IdleHints& hints) = 0;
    // The sysop's console; never null (a console of kind none still takes the page).
    virtual SysopScreen& sysop_screen() = 0;
    // The line behind COM1..COM4 (index 0..3), or null when nothing is attached.
    virtual Line* line(int com_index) = 0;
    // Runs a host program (argv[0] is its path) and waits, on the sysop's side or on a COM
    // port's line (program.h). Returns the DOS return code (type in the high byte, exit code in
    // the low byte), or -1 when it cannot be started.
    virtual int run_program(const std::vector<std::string>& argv, const ProgramRun& how) = 0;
    int run_program(const std::vector<std::string>& argv) { return run_program(argv, ProgramRun{}); }
    // Host directory for a DOS drive letter ('C'), empty when unmapped.
    virtual std::string drive_root(char letter) = 0;
    // A host signal that arrived (SIGHUP, SIGTERM, ...), once each, or 0. The machine hands it to
    // the handler at kHostSignalVector (machine.h) at the next safe point.
    virtual int take_signal() { return 0; }
    // The environment DOS programs see (dos::getenv, PATH and COMSPEC for program runs).
    virtual const char* getenv(const char* name);
    // One line of the door's log (pc/log.h), without its line end. The host adds the date, the
    // time, the node and the process id, and never lets a failed write reach the program.
    virtual void log(std::string_view line) { (void)line; }
    // Who is on (pc/session_report.h), for a console that lists the running doors: the node as
    // the drop file gives it (may be blank), the caller's COM port (0 local), the caller's name;
    // then the minutes left, told at every time check (a host keeps only the changes).
    virtual void session_opened(std::string_view node, int com_port, std::string_view caller) {
        (void)node, (void)com_port, (void)caller;
    }
    virtual void minutes_left(int minutes) { (void)minutes; }
    // The caller's line a DOOR32.SYS names for COM port com_index (0..3), before the port is
    // opened, with the file's BBS-software line (pc/session_report.h); a host without such
    // descriptors ignores it.
    virtual void dropfile_line(int com_index, int comm_type, int32_t handle, std::string_view board) {
        (void)com_index, (void)comm_type, (void)handle, (void)board;
    }
    // The node the log's lines name from now on (pc::log_node).
    virtual void set_log_node(std::string_view node) { (void)node; }
};

}  // namespace pc
