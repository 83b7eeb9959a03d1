// The option string the door hands its transfer driver: "portx BASE,IRQ pB4096 pa3000 handshake
// cts", then the protocol command (sz ZMODEM, sb YMODEM batch, sx XMODEM) with an optional -k
// (1 KiB blocks), then the DOS names of the files. Read here into a Request, and turned into the
// arguments of lrzsz's sz.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsz/zmodem_escape.h"
#include "host/config.h"

namespace dsz {

enum class Protocol { zmodem, ymodem, xmodem };

struct Request {
    bool has_port = false;   // a portx option was given
    uint16_t port_base = 0;  // its UART base address (hexadecimal in the option)
    uint16_t port_irq = 0;   // its interrupt line (hexadecimal, as the door's %X writes it)
    Protocol protocol = Protocol::zmodem;
    bool one_k = false;              // -k
    std::vector<std::string> files;  // DOS names as the sysop wrote them
};

// The words of the command tail. A DOS program gets its tail as one text; the door's runner on
// Linux splits it at blanks into arguments. Both forms are read alike: every argument is split
// again at blanks and tabs.
std::vector<std::string> tail_words(int argc, const char* const* argv);

// False with a one-line reason on anything but the grammar above. Option names, the protocol
// command and -k are taken without regard to case; the values of pB, pa and handshake are not
// used (lrzsz on a socket or pipe has no buffer sizes or flow control to set).
bool parse_request(const std::vector<std::string>& words, Request& request, std::string& error);

// Why there is no caller to send to, or nothing when there is one. The door names the UART of
// a remote session in portx; a local session has none (the kit's base address stays 0), and the
// door's runner gives a program the sysop's terminal only in a local session (a caller's line
// reaches it through a socket pair).
std::optional<std::string> local_session_reason(const Request& request, bool stdin_is_terminal,
                                                bool stdout_is_terminal);

// lrzsz's sz arguments for the request: sz -q [--ymodem | --xmodem] [--1k] -- FILE...
std::vector<std::string> sz_arguments(const std::string& sz_program, const Request& request,
                                      const std::vector<std::string>& host_files);

const char* protocol_name(Protocol protocol);

// What the environment says of the line (the door sets the first two; a sysop's own win):
//   DSZ_TELNET=1    the door's telnet connection, whose filter doubles every 0FFh it sends;
//   DSZ_UNCLEAN=1   a line through a relay that is not binary-clean (it adds or drops control
//                   bytes, or takes 0FFh for a telnet command);
//   DSZ_FF=zdle|iac how ZMODEM's 0FFh goes out on either: as ZDLE 'm' (the default), or as it
//                   is, for the telnet layer beneath to double (IAC IAC), for callers whose
//                   receiver cannot decode ZDLE 'm'.
// DSZ_TELNET and DSZ_UNCLEAN take 1, or 0 or nothing for off. False with a one-line reason on
// another value.
struct LineSettings {
    bool telnet = false;
    bool unclean = false;
    bool ff_as_zdle = true;
};
bool parse_line_settings(const host::EnvLookup& getenv, LineSettings& line, std::string& error);

// The relay of sz's output a request needs on that line: ZMODEM on a telnet line (0FFh) or on
// one that is not binary-clean (0FFh and every control byte); none otherwise, and none for
// YMODEM and XMODEM, which have no escapes.
std::optional<EscapeSettings> relay_settings(const Request& request, const LineSettings& line);

}  // namespace dsz
