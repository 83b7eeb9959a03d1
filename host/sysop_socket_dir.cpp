// The console sockets' directory, names, probing, listening and peer checks.
#include "host/sysop_socket_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace host {
namespace {

// Finds, names, probes and creates the console sockets, and checks who connects to them. A door
// takes its directory from sysop_socket_dir(), has it checked, sweeps out dead sockets and then
// listens under a name that holds its process id. probe_socket() is the shared judge: listening
// and sweeping both rely on it, and it answers live when in doubt, so that a running door's socket
// is not removed. The temporary name made while listening also carries the process id, which the
// sweep reads back.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

std::string errno_text(int e) { return strerror(e); }

}  // namespace

std::string sysop_socket_dir(const EnvLookup& env) {
    const char* xdg = env("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        std::string d = xdg;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d + "/quin";
    }
    // Without it, the user's temporary directory: TMPDIR when it is absolute, else /tmp.
    const char* tmp = env("TMPDIR");
    std::string d = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // The temporary directory may be shared between users, so the user id keeps the names apart:
    // user 1000 gets /tmp/quin-1000 when TMPDIR is not set.
    return d + "/quin-" + std::to_string(geteuid());
}

bool check_private_dir(const std::string& dir, std::string& error) {
    struct stat st {};
    // lstat() does not follow a symbolic link, so a link to a good directory fails the directory
    // test below.
    if (lstat(dir.c_str(), &st) != 0) {
        error = dir + ": " + errno_text(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = dir + " belongs to another user";
        return false;
    }
    // Any group or other bit is enough: 0750 leaves 050 and is refused, 0700 leaves 0.
    if (st.st_mode & 077) {
        error = dir + " is open to other users (its mode must be 0700)";
        return false;
    }
    return true;
}

bool ensure_private_dir(const std::string& dir, std::string& error) {
    // An existing directory is no error here, but it has to pass the same check as a new one.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = dir + ": " + errno_text(errno);
        return false;
    }
    return check_private_dir(dir, error);
}

// Dropping all but letters and digits keeps a slash in the node from changing the directory. Node
// "1/2", port 1 and process 4711 give "node12-com1-4711.sock".
std::string sysop_socket_name(std::string_view node, int com, int pid) {
    std::string n;
    for (char c : node)
        if (std::isalnum(static_cast<unsigned char>(c))) n += c;
    return "node" + n + "-com" + std::to_string(com) + "-" + std::to_string(pid) + ".sock";
}

bool is_sysop_socket_name(std::string_view name) {
    if (!name.starts_with("node") || !name.ends_with(".sock")) return false;
    size_t com = name.find("-com");
    if (com == std::string_view::npos) return false;
    for (size_t i = 4; i < com; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    // For "node12-com1-4711.sock" com is 6 and the length 21, so 6 characters from position 10 are
    // taken: "1-4711". The length cannot go below zero, as "-com" and the ending ".sock" cannot
    // overlap.
    std::string_view rest = name.substr(com + 4, name.size() - com - 4 - 5);  // "P-PID"
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return false;
    for (size_t i = 0; i < rest.size(); ++i)
        if (i != dash && !std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    return true;
}

SocketProbe probe_socket(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return SocketProbe::absent;
    if (!S_ISSOCK(st.st_mode)) return SocketProbe::not_a_socket;
    sockaddr_un addr;
    if (!fill_address(path, addr)) return SocketProbe::not_a_socket;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return SocketProbe::live;  // cannot tell: never call it stale
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved at once, because close() may change errno.
    int e = errno;
    close(fd);
    // EAGAIN means that the queue of waiting connections is full, so somebody is listening.
    if (r == 0 || e == EAGAIN || e == EINPROGRESS) return SocketProbe::live;
    // The file exists but no socket listens behind it, as after a killed door.
    if (e == ECONNREFUSED) return SocketProbe::stale;
    if (e == ENOENT) return SocketProbe::absent;
    return SocketProbe::live;
}

int listen_sysop_socket(const std::string& path, std::string& error) {
    switch (probe_socket(path)) {
    case SocketProbe::live:
        error = "a running door already listens on that console socket";
        return -1;
    case SocketProbe::not_a_socket:
        error = "the console socket's path names something that is not a socket";
        return -1;
    default:
        break;
    }
    std::string temp = path + "." + std::to_string(getpid()) + ".new";
    sockaddr_un addr;
    // The temporary name is the longer one, so when it fits, the final path fits too.
    if (!fill_address(temp, addr)) {
        error = "the console socket's path is too long";
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket: " + errno_text(errno);
        return -1;
    }
    // A file left by an earlier process with the same id would make bind() fail.
    unlink(temp.c_str());
    // 0777 without 0177 leaves 0600. The mask belongs to the whole process, so it is put back
    // right after bind().
    mode_t old = umask(0177);  // the socket is born 0600
    int b = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int e = errno;
    umask(old);
    // listen() comes before the rename, so a console that finds the final name can connect at
    // once.
    if (b != 0 || chmod(temp.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        // bind() succeeded, so the reason is the errno of chmod() or listen(), not the one saved
        // above.
        if (b == 0) e = errno;
        error = "console socket: " + errno_text(e);
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    // The probe above and this rename are not one step: check once more that no live door took
    // the name meanwhile (rename would silently take its name away).
    if (probe_socket(path) == SocketProbe::live || rename(temp.c_str(), path.c_str()) != 0) {
        error = "a running door already listens on that console socket";
        close(fd);
        unlink(temp.c_str());
        return -1;
    }
    return fd;
}

std::vector<std::string> list_sysop_sockets(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (is_sysop_socket_name(name)) out.push_back(std::string(dir).append("/").append(name));
    }
    closedir(d);
    // readdir() gives no particular order.
    std::sort(out.begin(), out.end());
    return out;
}

void sweep_stale_sockets(const std::string& dir) {
    for (const std::string& path : list_sysop_sockets(dir))
        if (probe_socket(path) == SocketProbe::stale) unlink(path.c_str());
    // Temporary names of doors killed between their bind and their rename.
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!name.ends_with(".new")) continue;
        // Starts at the character before ".new" and finds the dot before the process id:
        // "x.sock.77.new" gives 77, as atoi() stops at the next dot. A bare ".new" gives 0 and is
        // passed over.
        size_t dot = name.rfind('.', name.size() - 5);
        if (dot == std::string::npos) continue;
        int pid = std::atoi(name.c_str() + dot + 1);
        // Signal 0 only asks whether the process exists. Just ESRCH counts as gone, since EPERM
        // means a process of another user. Ids of 0 or less would address process groups.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) unlink(std::string(dir).append("/").append(name).c_str());
    }
    closedir(d);
}

bool peer_uid_allowed(uid_t peer, uid_t self) { return peer == self || peer == 0; }

bool peer_credentials(int fd, uid_t& uid, pid_t& pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these values, not the peer. uid and pid are written only on success.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    uid = cred.uid;
    pid = cred.pid;
    return true;
}

}  // namespace host
