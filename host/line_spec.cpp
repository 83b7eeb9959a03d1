// Parsing of line names.
#include "host/line_spec.h"

#include <sys/un.h>

#include <charconv>

namespace host {
namespace {

// A Unix socket's path must fit sockaddr_un's sun_path with its NUL.
constexpr size_t kUnixPathMax = sizeof(sockaddr_un::sun_path);

// The whole text must be the number: from_chars stops at the first character it can't use, so
// "80x" leaves p short of the end and fails, as do a leading space and a plus sign. out may
// already hold a value that is out of range (70000 for a port), so it counts only when the result
// is true.
bool parse_int(std::string_view s, int lo, int hi, int& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size() && out >= lo && out <= hi;
}

bool parse_host_port(std::string_view s, bool allow_port_zero, LineSpec& spec, std::string& why) {
    std::string_view host, port;
    if (!s.empty() && s[0] == '[') {
        auto close = s.find(']');
        // The size test comes before s[close + 1] is read, so "[::1]" with nothing behind the
        // bracket is refused here. "[::1]:2323" has close at 4: the host is the 3 characters from
        // 1, the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            why = "expected [ADDRESS]:PORT";
            return false;
        }
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        // The last colon divides the two, so an address with colons of its own keeps them:
        // "::1:23" gives host "::1" and port "23".
        auto colon = s.rfind(':');
        if (colon == std::string_view::npos) {
            why = "expected HOST:PORT";
            return false;
        }
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    // n serves the range check alone; the port stays text, the form getaddrinfo takes.
    int n = 0;
    if (host.empty()) {
        why = "the host is missing";
        return false;
    }
    if (!parse_int(port, allow_port_zero ? 0 : 1, 65535, n)) {
        why = "the port must be a number from " + std::string(allow_port_zero ? "0" : "1") + " to 65535";
        return false;
    }
    spec.host = host;
    spec.port = port;
    return true;
}

}  // namespace

// Works inward from both ends: options off the back, "telnet:" off the front, and what remains
// must be a kind. text must not view a string inside spec or error, as both are overwritten while
// it is still needed. After a failure spec is partly filled; after a success error is untouched.
bool parse_line_spec(std::string_view text, LineSpec& spec, std::string& error) {
    spec = LineSpec{};
    spec.text = text;
    std::string_view s = text;
    auto fail = [&](const std::string& why) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "..." + std::string.
        error.assign(1, '"');
        error.append(text);
        error.append("\": ");
        error.append(why);
        return false;
    };
    // The options after the commas: a UART model and a character set, each at most once.
    bool model_seen = false, charset_seen = false;
    // Options come off from right to left, so "stdio,utf8,8250" yields 8250 first. Every comma
    // counts, also one in a path or device name: "unix:/tmp/a,b" fails on the unknown option "b".
    for (auto comma = s.rfind(','); comma != std::string_view::npos; comma = s.rfind(',')) {
        std::string_view m = s.substr(comma + 1);
        s = s.substr(0, comma);
        if (m == "unclean") {
            if (spec.unclean) return fail("unclean twice");
            spec.unclean = true;
            continue;
        }
        if (m == "utf8" || m == "UTF8" || m == "cp437" || m == "CP437") {
            // The flag is needed because cp437 leaves spec.utf8 at its default, which couldn't
            // tell a second character set from the first.
            if (charset_seen) return fail("two character sets");
            charset_seen = true;
            spec.utf8 = m == "utf8" || m == "UTF8";
            continue;
        }
        if (model_seen) return fail("two UART models");
        model_seen = true;
        if (m == "8250") spec.model = pc::UartModel::i8250;
        else if (m == "16450") spec.model = pc::UartModel::i16450;
        else if (m == "16550A" || m == "16550a" || m == "16550") spec.model = pc::UartModel::i16550A;
        else return fail("unknown option \"" + std::string(m) + "\" (a UART model 8250, 16450 or 16550A, or "
                         "a character set cp437 or utf8, or unclean)");
    }
    // Removed once only: a second "telnet:" stays in s and ends as an unknown line.
    if (s.starts_with("telnet:")) {
        spec.telnet = true;
        s.remove_prefix(7);
    }
    std::string why;
    if (s == "stdio") {
        spec.kind = LineKind::stdio;
    } else if (s == "pty") {
        spec.kind = LineKind::pty;
    } else if (s == "none") {
        if (spec.telnet) return fail("telnet needs a line beneath it");
        if (spec.utf8) return fail("a character set needs a line");
        if (spec.unclean) return fail("unclean needs a line");
        spec.kind = LineKind::none;
    } else if (s.starts_with("fd:")) {
        spec.kind = LineKind::fd;
        // Only the number is checked here; open_stream finds out whether the descriptor is open.
        if (!parse_int(s.substr(3), 0, 65535, spec.fd)) return fail("fd: needs a descriptor number");
    } else if (s.starts_with("tcp:")) {
        spec.kind = LineKind::tcp;
        if (!parse_host_port(s.substr(4), false, spec, why)) return fail(why);
    } else if (s.starts_with("unix:")) {
        spec.kind = LineKind::unix_socket;
        spec.path = s.substr(5);
        if (spec.path.empty()) return fail("unix: needs a socket's path");
        if (spec.path.size() >= kUnixPathMax) return fail("unix: the path is longer than a socket's name may be");
    } else if (s.starts_with("listen:")) {
        spec.kind = LineKind::listen;
        // Port 0 is allowed for listening alone: bind then picks a free port, which listen_socket
        // prints.
        if (!parse_host_port(s.substr(7), true, spec, why)) return fail(why);
    } else if (s.starts_with("serial:")) {
        spec.kind = LineKind::serial;
        spec.device = s.substr(7);
        if (spec.device.empty()) return fail("serial: needs a device");
    } else {
        return fail("unknown line (stdio, fd:N, tcp:HOST:PORT, unix:PATH, listen:HOST:PORT, serial:DEVICE, pty, none; "
                    "telnet: in front of any but none)");
    }
    return true;
}

}  // namespace host
