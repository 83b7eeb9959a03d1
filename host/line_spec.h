// The text that names a caller's line (the value of DOORKIT_COM1 and its kin), parsed:
//   [telnet:]KIND[,MODEL][,CHARSET][,unclean]
// with KIND one of stdio, fd:N, tcp:HOST:PORT, unix:PATH, listen:HOST:PORT, serial:DEVICE, pty,
// none,
// MODEL one of 8250, 16450, 16550A (the UART the door sees; 16550A when left out) and CHARSET
// cp437 (the default: bytes as they are) or utf8 (the caller's terminal speaks UTF-8); unclean
// says the line passes through a relay that is not binary-clean (a board's telnet that adds or
// drops control bytes or takes 0FFh for a command), which the transfer driver is told. The
// options may come in any order. HOST may be a name, an IPv4 address or an IPv6 address in
// brackets.
#pragma once
#include <string>
#include <string_view>

#include "pc/machine.h"

namespace host {

enum class LineKind { none, stdio, fd, tcp, unix_socket, listen, serial, pty };

struct LineSpec {
    LineKind kind = LineKind::stdio;
    bool telnet = false;
    // The telnet options were negotiated before the door got the line (a BBS's socket that a
    // DOOR32.SYS names): suppress-go-ahead and echo are taken as agreed, not offered; binary is
    // asked for both ways.
    bool negotiated = false;
    int fd = -1;              // fd:N
    std::string host, port;   // tcp:, listen:
    std::string device;       // serial:
    std::string path;         // unix:
    pc::UartModel model = pc::UartModel::i16550A;
    bool utf8 = false;        // ,utf8
    bool unclean = false;     // ,unclean
    std::string text;         // as written, for messages
};

// False with a one-line reason when the text is not a line.
bool parse_line_spec(std::string_view text, LineSpec& spec, std::string& error);

}  // namespace host
