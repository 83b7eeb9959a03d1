// The transfer itself: lrzsz's sz run by fork and exec (never a shell) on dsz's own standard
// input and output, its standard error read back line by line into dsz's (the door's log),
// with each progress line that sz overwrites on a terminal dropped for the last one, and the
// files it reports skipped counted. dsz runs sz with -q (see sz_arguments): sz's progress, a line
// per 1 KiB block, costs a third of a fast transfer's time, and what it told the log (the bytes
// and the rate) dsz says itself from the kernel's count of what sz wrote; -q keeps sz's reports
// of skipped files and its errors.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsz/zmodem_escape.h"

namespace dsz {

enum class TransferResult {
    sent,         // sz ended with status 0 and skipped no file
    failed,       // sz ended with another status, by a signal, or skipped a file
    not_started,  // sz could not be run
};

struct Transfer {
    TransferResult result = TransferResult::not_started;
    int status = -1;       // sz's exit status; -1 when it did not exit
    int signal = 0;        // the signal that ended it, or 0
    int skipped = 0;       // files the receiver skipped ("skipped:" lines)
    int64_t written = -1;  // the bytes sz wrote (the line's and its messages), -1 unknown
    double seconds = 0;    // from sz's start to its end
    int64_t escaped_ff = 0;        // 0FFh bytes of sz's output sent as ZDLE 'm' (a relay's)
    int64_t escaped_controls = 0;  // control bytes the relay escaped
    std::string reason;    // one line for the log when the result is not sent
};

// argv[0] with a slash runs as it stands, else it is looked up on PATH. The child gets the C
// locale for its messages, which are read here. sz runs in a process group of its own, and what
// it leaves there goes with it: when sz ends, its group gets SIGHUP, and SIGKILL 0.3 s later for
// whatever is still in it (dsz is the subreaper of sz's orphans, and reaps them). SIGHUP, SIGINT
// and SIGTERM reaching dsz while sz runs are passed on to the group, which is killed if sz has
// not ended 0.3 s later. The run ends when sz's group has: what a child of sz that left the group
// still holds of its standard error is not waited for.
//
// dsz ends with the program that started it (the door), even one killed by SIGKILL:
// end_with_the_parent makes its death a SIGHUP for dsz, which ends dsz before sz starts and is
// passed on to sz's group while it runs; sz in turn gets SIGKILL when dsz dies.
// started, when given, is called once sz is running (its exec succeeded), before any of its
// messages are passed on.
//
// relay (ZMODEM on a telnet line, or on one that is not binary-clean; zmodem_escape.h): sz's
// standard output is a pipe that dsz reads, escaping what the settings say and sending it to
// its own standard output, with an XON where no frame is open when sz's output pauses (for
// C-Kermit, which otherwise keeps the stream's end); without it sz writes to the line itself.
// Either way sz reads the caller's bytes from dsz's standard input.
void end_with_the_parent();
Transfer run_transfer(const std::vector<std::string>& argv, const std::function<void()>& started = {},
                      std::optional<EscapeSettings> relay = std::nullopt);

// "sz wrote 16843008 bytes in 0.21 s", the log's account of a run that started; empty when the
// count is unknown.
std::string written_text(const Transfer& t);

// sz's standard error, as the sysop's log gets it: lines ended by a line feed, with each piece
// that a carriage return overwrites dropped, trailing blanks cut. Fed in pieces.
class StderrLines {
public:
    // The complete lines in this piece.
    std::vector<std::string> feed(std::string_view bytes);
    // What is left without a line feed at the end.
    std::vector<std::string> finish();

private:
    static constexpr size_t kMaxLine = 1024;  // a longer line is cut there
    std::string line_;
};

}  // namespace dsz
