// The relay between a program's socket and a caller's line while the program runs (see
// program.h's run_on_line): raw bytes both ways. On a line whose bytes pass unchanged (stdio, a
// socket, a tty, a pseudo-terminal) the relay moves them itself between the descriptors, with
// splice(2) through a pipe where both ends allow it and large reads and writes where not; on a
// filtered line (telnet) through the line's read() and write(). Either way the line sends the
// program's output in large pieces while the relay runs (HostLine::set_program_running) and is
// given back to its interactive setting when the relay ends.
//
// The relay does not wait itself: its owner polls the descriptors it names, beside its own
// (the program's end, the session's signals), and calls move() at each wake-up.
//
// A plain line on a local socket or on pipes (how Linux BBSes hand a native door its caller) is
// not relayed at all: HandedLine gives the program the line's own descriptors, and the door only
// watches them for the caller's end while it runs.
#pragma once
#include <poll.h>
#include <signal.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/lines.h"

namespace host {

// A descriptor of a line on which a program may have the caller to itself: a local (Unix)
// socket or a pipe. Not a terminal (sz on a terminal loses its last bytes when it ends), not a
// TCP connection (its output is held back in full segments while a program runs).
bool may_hand_over(int fd);

// Bytes moving one way from one descriptor to another, through a pipe (splice) or a buffer.
class Flow {
public:
    Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;
    ~Flow();
    void open(int from, int to);
    // Moves what can move without blocking; the bytes moved.
    size_t move();
    bool holding() const { return held_ > 0; }
    bool from_ended() const { return from_ended_; }  // end of file or an error reading
    // The last read took all the source had (it came back short, or found nothing).
    bool drained() const { return drained_; }
    bool to_failed() const { return to_failed_; }    // the far end is gone
    // Its writer is gone: what is held and read from now on is dropped.
    void stop() { stopped_ = true; }
    // Its source is gone: nothing more is read from it.
    void end_source() { source_ended_ = true; }
    int from() const { return from_; }
    int to() const { return to_; }
    // A poll said the source has bytes (or its end) / the destination has room: try again.
    // Until then a read or write that would block is not tried again.
    void readable() { readable_ = true; }
    void writable() { writable_ = true; }

private:
    size_t fill();
    size_t empty();
    int from_ = -1, to_ = -1;
    std::array<int, 2> pipe_{-1, -1};  // splice's pipe; -1 when a side refused splice
    bool splice_in_ = false, splice_out_ = false;
    std::vector<uint8_t> buf_;  // without splice
    size_t at_ = 0;
    size_t held_ = 0;  // bytes in the pipe or the buffer
    size_t pipe_capacity_ = 0;
    bool from_ended_ = false, to_failed_ = false, stopped_ = false, source_ended_ = false;
    bool readable_ = true, writable_ = true;
    bool drained_ = false;
};

class Relay {
public:
    // prog: the door's end of the program's socket; line: null for none (output dropped,
    // nothing to read). The line's read-ahead goes to the program first.
    Relay(int prog, HostLine* line);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // One round of moving bytes; true when any moved.
    bool move();
    // Appends what to wait for; after poll(), after_poll() with the same entries.
    void add_poll_fds(std::vector<pollfd>& fds);
    void after_poll(const pollfd* fds, size_t n);
    // At most this many microseconds before move() must run again though no descriptor said so
    // (a filtered line keeps some of what it read ahead, a streaming program's pieces gather);
    // -1 for no limit.
    int64_t timeout_us(bool moved) const;
    // The caller is gone (the line's carrier, or the relay saw its end).
    bool line_gone();
    // After the program ended: what it wrote last goes out, waiting up to 2 s for the line.
    void finish();

private:
    bool move_plain();
    void caller_gone(short revents);
    bool move_filtered();
    int prog_;
    HostLine* line_;
    bool plain_ = false;
    bool gone_ = false;
    Flow out_, in_;  // plain: program to line, line to program
    // Filtered: bytes waiting one way.
    std::vector<uint8_t> to_prog_, to_line_;
    size_t to_prog_at_ = 0, to_line_at_ = 0;
    bool prog_eof_ = false;
    bool prog_drained_ = false;  // filtered: the last read took all the program's socket had
    bool unpushed_ = false;  // bytes moved since the line last pushed
    bool gathering_ = false;  // the program's socket is read again after a moment
    size_t out_total_ = 0;    // the program's bytes moved towards the line
    size_t in_total_ = 0;     // the caller's bytes moved towards the program
    int streak_ = 0;          // wake-ups in a row that moved output and no input
    size_t streamed_ = 0;     // the program's bytes those wake-ups moved
    uint64_t next_look_ns_ = 0;  // plain: when to ask the line for its carrier next
    size_t add_from_ = 0, add_count_ = 0;  // where add_poll_fds put its entries
    std::vector<int> nonblock_slots_;       // the line's descriptors made non-blocking for the run
    struct sigaction old_pipe_ {};
};

// The caller's line handed to the program itself: the same duties towards its owner as Relay,
// with no byte passing through the door. Made before the program starts (the descriptors are
// blocking for it while it runs, non-blocking again afterwards).
class HandedLine {
public:
    // The line's descriptors when it can be handed over (plain, holding nothing of its own,
    // both of a kind may_hand_over takes); both -1 when not.
    static HostLine::PlainFds fds_of(HostLine* line);
    HandedLine(HostLine* line, HostLine::PlainFds fds);
    ~HandedLine();
    HandedLine(const HandedLine&) = delete;
    HandedLine& operator=(const HandedLine&) = delete;

    bool move() { return false; }
    void add_poll_fds(std::vector<pollfd>& fds);
    void after_poll(const pollfd* fds, size_t n);
    int64_t timeout_us(bool) const { return -1; }
    bool line_gone();
    // After the program ended: what the caller sent while it ran and it left unread is dropped,
    // as the relay drops what it had passed to the program's socket; the line is the door's
    // again.
    void finish();

private:
    HostLine* line_;
    HostLine::PlainFds fds_;
    int in_flags_ = -1, out_flags_ = -1;
    bool in_socket_ = false;
    bool gone_ = false;
    uint64_t next_look_ns_ = 0;
    size_t add_from_ = 0, add_count_ = 0;
};

}  // namespace host
