// Opening the caller's lines: the line a LineSpec names (stdio, fd:N, tcp:, unix:, listen:, serial:, pty)
// with the telnet filter and the character set on top (open_line), the sockets it connects or
// listens on, and what an inherited descriptor is (descriptor_kind, socket_not_a_caller). The
// line classes have files of their own: fd_line.cpp, listen_line.cpp, pty_line.cpp.
#include "host/lines.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "host/line_io.h"

namespace host {
namespace {

// Resolves the host and port of the LineSpec and offers each address to open_one, which returns a
// descriptor or -1 with errno set, until one opens. On failure the error says what could not be
// done ("listen on", "connect to") and why the last address failed.
template <typename OpenOne>
int first_socket(const LineSpec& spec, bool passive, const char* what, std::string& error,
                 OpenOne open_one) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    int rc = getaddrinfo(spec.host.c_str(), spec.port.c_str(), &hints, &res);
    if (rc != 0) {
        error = spec.host + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    std::string why = "no address";
    for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
        fd = open_one(*a);
        if (fd < 0) why = strerror(errno);
    }
    freeaddrinfo(res);
    if (fd < 0) error = std::string("cannot ") + what + " " + spec.host + ":" + spec.port + ": " + why;
    return fd;
}

// A socket for the address, or -1 with errno from the step that failed.
int address_socket(const addrinfo& a, int flags) {
    return socket(a.ai_family, a.ai_socktype | flags | SOCK_CLOEXEC, a.ai_protocol);
}

int close_keeping_errno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

int listen_socket(const LineSpec& spec, const std::string& com, std::string& error) {
    int fd = first_socket(spec, true, "listen on", error, [](const addrinfo& a) {
        int s = address_socket(a, SOCK_NONBLOCK);
        if (s < 0) return -1;
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(s, a.ai_addr, a.ai_addrlen) == 0 && ::listen(s, 1) == 0) return s;
        return close_keeping_errno(s);
    });
    if (fd < 0) return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    char hostbuf[NI_MAXHOST] = "?", portbuf[NI_MAXSERV] = "?";
    getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, hostbuf, sizeof hostbuf, portbuf, sizeof portbuf,
                NI_NUMERICHOST | NI_NUMERICSERV);
    std::fprintf(stderr, "doorkit: %s is listening on %s port %s\n", com.c_str(), hostbuf, portbuf);
    return fd;
}

int connect_socket(const LineSpec& spec, std::string& error) {
    int fd = first_socket(spec, false, "connect to", error, [](const addrinfo& a) {
        int s = address_socket(a, 0);
        if (s < 0) return -1;
        if (connect(s, a.ai_addr, a.ai_addrlen) == 0) return s;
        return close_keeping_errno(s);
    });
    return fd;
}

bool is_dev_null(int fd) {
    struct stat st {}, null {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

// A Unix stream socket's connection (a board that offers the caller's line as one), blocking
// for the connect only, as tcp: does.
int connect_unix_socket(const LineSpec& spec, std::string& error) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (spec.path.size() >= sizeof a.sun_path) {
        error = "cannot connect to " + spec.path + ": the path is too long";
        return -1;
    }
    std::copy(spec.path.begin(), spec.path.end(), a.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
    error = "cannot connect to " + spec.path + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
}

std::unique_ptr<HostLine> open_stream(const LineSpec& spec, const std::string& com, std::string& error) {
    switch (spec.kind) {
        case LineKind::none:
            error = "no line";
            return nullptr;
        case LineKind::stdio:
            // A board that hands the door its socket (or leaves it open) may give it /dev/null on
            // standard input: there is no caller to wait for there.
            if (is_dev_null(0)) {
                error = "standard input is /dev/null: no caller there; use the BBS's socket with "
                        "DOORKIT_" + com + "=fd:N (N its descriptor, the handle of a DOOR32.SYS)";
                return nullptr;
            }
            return make_fd_line(0, 1, false);
        case LineKind::fd:
            if (fcntl(spec.fd, F_GETFD) < 0) {
                error = "descriptor " + std::to_string(spec.fd) + " is not open";
                return nullptr;
            }
            return make_fd_line(spec.fd, spec.fd, false);
        case LineKind::tcp: {
            int fd = connect_socket(spec, error);
            if (fd < 0) return nullptr;
            return make_fd_line(fd, fd, true);
        }
        case LineKind::unix_socket: {
            int fd = connect_unix_socket(spec, error);
            if (fd < 0) return nullptr;
            return make_fd_line(fd, fd, true);
        }
        case LineKind::listen: {
            int fd = listen_socket(spec, com, error);
            if (fd < 0) return nullptr;
            return make_listen_line(fd, com);
        }
        case LineKind::serial: {
            int fd = open(spec.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                error = "cannot open " + spec.device + ": " + strerror(errno);
                return nullptr;
            }
            if (!isatty(fd)) {
                close(fd);
                error = spec.device + " is not a terminal device";
                return nullptr;
            }
            return make_fd_line(fd, fd, true);
        }
        case LineKind::pty: {
            int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[128] = "";
            if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
                error = std::string("cannot make a pseudo-terminal: ") + strerror(errno);
                if (m >= 0) close(m);
                return nullptr;
            }
            fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
            // Raw mode on the far end, set once through a descriptor of our own (closing it
            // leaves the master reporting POLLHUP until a terminal program opens the name).
            int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (s >= 0) {
                termios t{};
                if (tcgetattr(s, &t) == 0) {
                    const termios raw = caller_raw(t);
                    tcsetattr(s, TCSANOW, &raw);
                }
                close(s);
            }
            std::fprintf(stderr, "doorkit: %s is on the pseudo-terminal %s\n", com.c_str(), name);
            return make_pty_line(m, name);
        }
    }
    error = "unknown line";
    return nullptr;
}

}  // namespace

const char* descriptor_kind(int fd) {
    struct stat st {};
    if (fd < 0 || fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) return "";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (isatty(fd)) return "terminal";
    if (S_ISFIFO(st.st_mode)) return "pipe";
    if (S_ISREG(st.st_mode)) return "file";
    if (S_ISDIR(st.st_mode)) return "directory";
    return "device";
}

const char* socket_not_a_caller(int fd) {
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return "socket of no known kind";
    if (type == SOCK_DGRAM) return "datagram socket";
    if (type != SOCK_STREAM) return "socket of another kind than a stream";
    len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0) return "listening socket";
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return "socket with no peer";
    return "";
}

std::unique_ptr<HostLine> open_line(const LineSpec& spec, const std::string& com_name, std::string& error) {
    auto line = open_stream(spec, com_name, error);
    if (line && spec.telnet) line = make_telnet_line(std::move(line), spec.negotiated);
    // A telnet client may agree to UTF-8 by itself, so a telnet line always gets the layer.
    if (line && (spec.utf8 || spec.telnet)) line = make_charset_line(std::move(line), spec.utf8);
    // Its user flushes (the machine does before it waits): the line gathers from the start, so
    // the first screen leaves in one write, not in a piece for each time the UART was emptied.
    if (line) line->flush();
    return line;
}

}  // namespace host
