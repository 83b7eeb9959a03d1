// The caller's lines on Linux: descriptors (stdio, an inherited one, a socket, a tty or serial
// device, a pseudo-terminal), all used without blocking, and the telnet filter that can sit on
// any of them. Hang-up (end of file, POLLHUP, a reset connection, lost carrier) drops DCD for
// good on that connection. A line serves one caller: a listening line accepts one connection
// and a pseudo-terminal one terminal program; afterwards the line has no carrier for good.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/line_spec.h"
#include "pc/line.h"

namespace host {

// What the Linux host needs from its lines beyond pc::Line.
class HostLine : public pc::Line {
public:
    // Bytes taken by write() that the descriptor has not accepted yet.
    virtual bool wants_write() const { return false; }
    // The host's poll() saw these events on read_fd(): a chance to accept a caller or notice a
    // hang-up without waiting for the UART to ask.
    virtual void after_poll(short revents) { (void)revents; }
    // 0 until the line has its caller, then 1 (a line serves one caller).
    virtual uint32_t connection() const { return 1; }
    // The descriptors of the connection, for telling whether the console is the same device.
    virtual std::vector<int> descriptors() const = 0;
    // The line a program run on this port talks through: the connection's own bytes (the
    // telnet filter included, escaping 0FFh and taking commands out), beneath any
    // character-set translation of the port, which a program's bytes never pass.
    virtual HostLine& relay_line() { return *this; }
    // The line is a telnet connection (relay_line is the telnet filter).
    virtual bool is_telnet() const { return false; }
    // Telnet BINARY in force, per direction: binary_out, the line sends the bytes written as they
    // are (only 0FFh doubled); binary_in, it hands on the caller's bytes as they come (only
    // commands taken out). False for a direction where CR is an end of line (CR NUL / CR LF),
    // so that a program that must get every byte across picks an escape mode that sends no bare
    // CR. A line that is not telnet passes its bytes as they are: true both ways.
    virtual bool binary_out() const { return true; }
    virtual bool binary_in() const { return true; }
    // The caller's side agreed to UTF-8 (a telnet client, through the CHARSET option).
    virtual bool caller_agreed_utf8() const { return false; }
    // Off: the bytes pass as they are, for a program that talks on the line itself (a transfer
    // driver); on (the default): the line's character set applies. Only a charset line acts.
    virtual void set_translation(bool on) { (void)on; }
    // On while a program runs on the line: its output goes out in large pieces (on a TCP
    // connection held back until a full segment gathers, or push(); some callers' programs
    // lose data arriving as one small segment per ZMODEM subpacket); off gives the line back
    // its interactive setting (each write sent at once).
    virtual void set_program_running(bool on) { (void)on; }
    // While a program runs: what the line holds back goes out now (the program paused).
    virtual void push() {}
    // The descriptors a relay may read and write itself, the bytes passing unchanged: both -1
    // on a filtered line (telnet), on one without its caller, or while the line still holds
    // bytes of its own to send or hand out.
    struct PlainFds {
        int in = -1, out = -1;
    };
    virtual PlainFds plain_fds() const { return {}; }
    // Counts read() calls, so that the host does not wake again and again for input the
    // machine is not taking.
    uint64_t reads() const { return reads_; }
    // Bytes read from the descriptor that the UART has not taken yet: the UART takes them at
    // its own pace, and the host need not wake for more input meanwhile.
    virtual bool holds_input() const { return false; }
    // The door is idle: buffers that hold nothing are given back (allocated again when a byte
    // comes or goes).
    virtual void release_buffers() {}

protected:
    uint64_t reads_ = 0;
};

// Opens the line a LineSpec names. com_name ("COM1") goes into what it prints (a listening
// address, a pseudo-terminal's name) on standard error. Null with a reason on failure. What is
// written to it waits for the user's flush() (or a full piece), from the first byte on.
std::unique_ptr<HostLine> open_line(const LineSpec& spec, const std::string& com_name,
                                    std::string& error);

// A line on descriptors that are already open (stdio, fd:N, an accepted or connected socket, a
// tty). owned: closed when the line hangs up or goes away.
std::unique_ptr<HostLine> make_fd_line(int in_fd, int out_fd, bool owned);
// The telnet protocol on top of another line. negotiated: the options were agreed before the
// door got the line (suppress-go-ahead, the server's echo): they are not offered again; binary
// is asked for both ways (a board may never have agreed it) and the window size.
std::unique_ptr<HostLine> make_telnet_line(std::unique_ptr<HostLine> inner, bool negotiated = false);

// What an inherited descriptor is, for choosing a line on it and for the log: "socket",
// "terminal", "pipe", "file", "directory", "device" or "" when it is not open.
const char* descriptor_kind(int fd);
// "" for a connected stream socket (a caller's connection), otherwise what the socket is
// instead, for the log: "listening socket", "datagram socket", "socket with no peer", ...
const char* socket_not_a_caller(int fd);
// Code page 437 on the UART's side, UTF-8 on the caller's (when utf8 is set, or once the inner
// line's caller agreed to UTF-8).
std::unique_ptr<HostLine> make_charset_line(std::unique_ptr<HostLine> inner, bool utf8);

}  // namespace host
