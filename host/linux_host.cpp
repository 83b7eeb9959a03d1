// The Linux host's boot and the rest of LinuxHost: construction, the clocks, the lines opened
// on demand, the console decision and the socket console, a DOOR32.SYS's line, the door's log,
// drive letters, and the host and machine built from the environment. Its other parts have
// files of their own: the signals (host_signals.cpp), the idle wait (host_idle.cpp), program runs
// (program_run.cpp) and the console proxy (console_proxy.cpp).
#include "host/linux_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/console_proxy.h"
#include "host/host_signals.h"
#include "pc/log.h"

namespace host {
namespace {

bool same_device(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

LinuxHost::LinuxHost(HostConfig config)
    : config_(std::move(config)), proxy_(std::make_unique<SysopScreenProxy>()) {
    install_signals();
    start_ns_ = monotonic_ns();
    info_.version = sysop_protocol::kVersion;
    info_.since = static_cast<int64_t>(time(nullptr));
    info_.pid = static_cast<int>(getpid());
}

LinuxHost::~LinuxHost() {
    proxy_->attach(nullptr);
    proxy_->attach_socket(nullptr);
    tty_.reset();
    socket_.reset();
    for (auto& l : lines_) l.reset();
}

uint64_t LinuxHost::monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

pc::WallClock LinuxHost::wall_clock() {
    timespec ts{};
    // The kit reads the clock for every key it polls: the coarse clock (a few ms, finer than
    // the PC's 55 ms tick that DOS's clock moves by) is the cheap one to read, and the
    // broken-down time is worked out once a second.
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (ts.tv_sec != wall_secs_) {
        time_t secs = ts.tv_sec;
        localtime_r(&secs, &wall_tm_);
        wall_secs_ = ts.tv_sec;
    }
    return pc::wall_clock_of(wall_tm_, static_cast<uint8_t>(ts.tv_nsec / 10'000'000));
}

pc::SysopScreen& LinuxHost::sysop_screen() { return *proxy_; }

const char* LinuxHost::sysop_screen_kind() const {
    if (!decided_) return "";
    if (socket_) return tty_ ? "tty,socket" : "socket";
    return tty_ ? "tty" : "none";
}

// The socket console comes with the decision, whatever becomes of the tty console. Its name
// takes the caller's port from the first line the door opened when the session has not been
// reported yet.
void LinuxHost::open_sysop_socket() {
    if (!config_.sysop_socket || socket_) return;
    if (!session_reported_)
        for (int i = 0; i < 4 && info_.com == 0; ++i)
            if (lines_[i]) info_.com = i + 1;
    std::string error;
    socket_ = SysopSocket::open(
        config_.sysop_socket_path, [](const char* n) { return std::getenv(n); }, info_,
        [](const std::string& line) { pc::log("%s", line.c_str()); }, error);
    // The path is the sysop's business: the log, never standard error (it may be the caller's).
    if (!socket_) pc::log("console: no console socket: %s", error.c_str());
    else socket_->set_shell_available(true);
    proxy_->attach_socket(socket_.get());
}

void LinuxHost::session_opened(std::string_view node, int com_port, std::string_view caller) {
    session_reported_ = true;
    info_.node = node;
    info_.com = com_port;
    info_.caller = caller;
    if (socket_) socket_->set_info(info_);
}

void LinuxHost::minutes_left(int minutes) {
    if (minutes == info_.minutes_left) return;
    info_.minutes_left = minutes;
    if (socket_) socket_->set_info(info_);
}

namespace {

// Standard input is a pseudo-terminal a board's relay made for the door (forkpty: a session of
// its own whose controlling terminal it is, led by the door or by the wrapper that started it),
// not a terminal the door merely inherited from a board started by hand in a terminal.
bool stdin_is_relay_terminal() {
    constexpr unsigned kPtySlaveMajorFirst = 136, kPtySlaveMajorLast = 143;  // Unix98 /dev/pts
    struct stat st {};
    if (!isatty(0) || fstat(0, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (major(st.st_rdev) < kPtySlaveMajorFirst || major(st.st_rdev) > kPtySlaveMajorLast) return false;
    const pid_t session = getsid(0);
    if (session < 0 || tcgetsid(0) != session) return false;
    return session == getpid() || session == getppid();
}

// The board runs telnet with its caller itself and hands the door a raw line (its own relay on
// the loopback): Synchronet, whose DOOR32.SYS says so on its BBS-software line.
bool board_runs_telnet_itself(std::string_view board) {
    constexpr std::string_view kSynchronet = "synchronet";
    if (board.size() < kSynchronet.size()) return false;
    for (size_t i = 0; i < kSynchronet.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(board[i]))) != kSynchronet[i]) return false;
    return true;
}

}  // namespace

void LinuxHost::dropfile_line(int com_index, int comm_type, int32_t handle, std::string_view board) {
    if (com_index < 0 || com_index > 3) return;
    const auto i = static_cast<size_t>(com_index);
    const std::string com = "COM" + std::to_string(com_index + 1);
    const std::string stays = com + " stays on " + (config_.lines[i].text.empty() ? "stdio" : config_.lines[i].text);
    const std::string said = "DOOR32.SYS comm type " + std::to_string(comm_type) + ", handle " + std::to_string(handle);
    if (config_.line_set[i]) {
        log(said + ": " + stays + ", as DOORKIT_" + com + " says");
        return;
    }
    if (tried_[i]) {  // the port is open already: too late to move it
        log(said + ": " + com + " is open already; " + stays);
        return;
    }
    const char* wanted = comm_type == 2 ? "socket" : comm_type == 1 ? "terminal" : nullptr;
    if (wanted == nullptr) {
        log(said + ": " + stays + (comm_type == 0 ? " (a local session needs DOORKIT_DOOR32=local)" : ""));
        return;
    }
    const char* kind = descriptor_kind(handle);
    if (*kind == '\0') {
        log(said + ": the handle is not open in the door; " + stays);
        return;
    }
    if (std::string_view(kind) != wanted) {
        log(said + ": the handle is a " + kind + ", not a " + wanted + "; " + stays);
        return;
    }
    if (comm_type == 2) {
        if (const char* wrong = socket_not_a_caller(handle); *wrong != '\0') {
            log(said + ": the handle is a " + wrong + ", not a caller's connection; " + stays);
            return;
        }
        // The board's relay reads the same socket for the pseudo-terminal it made for the door:
        // two readers would share the caller's keys.
        if (config_.lines[i].kind == LineKind::stdio && stdin_is_relay_terminal()) {
            log(said + ": standard input is the pseudo-terminal a board's relay made for the door, and the relay "
                "reads the socket; " + stays + " (DOORKIT_" + com + "=telnet:fd:" + std::to_string(handle) +
                " takes the socket)");
            return;
        }
    }
    LineSpec spec;
    spec.kind = LineKind::fd;
    spec.fd = handle;
    const bool raw = comm_type == 2 && board_runs_telnet_itself(board);
    spec.telnet = comm_type == 2 && !raw;
    spec.negotiated = spec.telnet;
    // That board never agrees telnet BINARY for a door, so its caller's client takes a bare CR
    // for an end of line: the transfer driver is told to send none (as ",unclean" would).
    spec.unclean = raw;
    spec.text = std::string(spec.telnet ? "telnet:" : "") + "fd:" + std::to_string(handle) + " (DOOR32.SYS" +
                (raw ? ", raw and unclean: the board runs telnet itself and never agrees BINARY)" : ")");
    config_.lines[i] = spec;
}

bool LinuxHost::conflicts_with_terminal(const HostLine& line) const {
    for (int fd : line.descriptors())
        if (same_device(fd, 0) || same_device(fd, 1)) return true;
    return false;
}

void LinuxHost::decide_sysop_screen() {
    if (decided_) return;
    decided_ = true;
    proxy_->set_decided();
    open_sysop_socket();
    bool terminal = isatty(0) && isatty(1);
    bool line_here = false;
    for (int i = 0; i < 4; ++i)
        if (lines_[i] && (config_.lines[i].kind == LineKind::stdio || conflicts_with_terminal(*lines_[i])))
            line_here = true;
    bool want = config_.sysop_screen == SysopScreenChoice::tty ||
                (config_.sysop_screen == SysopScreenChoice::automatic && terminal && !line_here);
    if (!want) return;
    for (int i = 0; i < 4; ++i) {
        if (lines_[i] && conflicts_with_terminal(*lines_[i])) {
            std::fprintf(stderr,
                         "doorkit: the sysop's console cannot be the caller's line (COM%d is on the same "
                         "terminal); the console is off\n", i + 1);
            return;
        }
    }
    auto tty = std::make_unique<SysopTty>(0, 1, [this] { return monotonic_ns(); });
    std::string why;
    if (!tty->enter(why)) {
        std::fprintf(stderr, "doorkit: console: %s; the console is off\n", why.c_str());
        return;
    }
    tty_ = std::move(tty);
    proxy_->attach(tty_.get());
}

std::unique_ptr<HostLine> LinuxHost::open_port(int i) {
    const LineSpec& spec = config_.lines[static_cast<size_t>(i)];
    if (spec.kind == LineKind::none) return nullptr;
    std::string com = "COM" + std::to_string(i + 1);
    if (spec.kind == LineKind::stdio) {
        for (int j = 0; j < 4; ++j) {
            if (j != i && lines_[j] && config_.lines[j].kind == LineKind::stdio) {
                std::fprintf(stderr, "doorkit: %s: stdio already carries COM%d\n", com.c_str(), j + 1);
                return nullptr;
            }
        }
    }
    std::string error;
    auto l = open_line(spec, com, error);
    if (!l) std::fprintf(stderr, "doorkit: %s: %s\n", com.c_str(), error.c_str());
    // The line kind for the door's log (its start line names only the port).
    const std::string name = spec.text.empty() ? std::string("stdio") : spec.text;
    log(l ? com + " line: " + name : com + " line " + name + " cannot be opened: " + error);
    return l;
}

pc::Line* LinuxHost::line(int i) {
    if (i < 0 || i > 3) return nullptr;
    if (!tried_[i]) {
        tried_[i] = true;
        lines_[i] = open_port(i);
        if (lines_[i] && tty_ && conflicts_with_terminal(*lines_[i])) {
            // The caller is on the sysop's terminal: the caller's line wins. The line is
            // opened again once the console has given the terminal's mode back.
            std::fprintf(stderr,
                         "doorkit: the sysop's console cannot be the caller's line (COM%d is on the same "
                         "terminal); the console is off\n", i + 1);
            lines_[i].reset();
            proxy_->attach(nullptr);
            tty_.reset();
            lines_[i] = open_port(i);
        }
    }
    return lines_[i].get();
}

bool LinuxHost::sysop_screen_undecidable_yet() const {
    if (decided_ || config_.sysop_screen != SysopScreenChoice::automatic) return false;
    if (!(isatty(0) && isatty(1))) return false;
    // The door has opened its port: the choice is clear.
    for (bool tried : tried_)
        if (tried) return false;
    // Unset ports are on stdio too, so a port on stdio is the rule, not the exception.
    for (const LineSpec& l : config_.lines)
        if (l.kind == LineKind::stdio) return true;
    return false;
}

std::string LinuxHost::drive_root(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return {};
    return config_.drives[static_cast<size_t>(letter - 'A')];
}

void LinuxHost::set_log(LogSettings settings) { log_ = std::make_unique<DoorLog>(std::move(settings)); }

void LinuxHost::set_log_node(std::string_view node) {
    if (log_) log_->set_node(node);
}

// Standard error shared with the caller's line (a BBS that hands the door one socket or
// terminal for all three) or with the sysop's screen takes no log line: it would reach the
// caller or tear the screen.
bool LinuxHost::stderr_is_taken() const {
    for (int i = 0; i < 4; ++i) {
        const LineSpec& spec = config_.lines[static_cast<size_t>(i)];
        if (spec.kind == LineKind::stdio && (same_device(2, 0) || same_device(2, 1))) return true;
        if (spec.kind == LineKind::fd && spec.fd >= 0 && same_device(2, spec.fd)) return true;
        if (lines_[static_cast<size_t>(i)]) {
            for (int fd : lines_[static_cast<size_t>(i)]->descriptors())
                if (same_device(2, fd)) return true;
        }
    }
    return (!decided_ || tty_) && isatty(2) && (same_device(2, 0) || same_device(2, 1));
}

void LinuxHost::log(std::string_view line) {
    if (!log_) return;
    if (log_->settings().kind == LogSettings::Kind::standard_error && stderr_is_taken()) return;
    log_->write(line);
    // A log the door will not write (a link, not a regular file, a file it cannot open) is said
    // once, where the sysop and not the caller reads it.
    if (const std::string why = log_->take_refusal(); !why.empty() && !stderr_is_taken()) {
        std::fprintf(stderr, "quin: %s\n", why.c_str());
    }
}


std::unique_ptr<LinuxHost> make_host_from_environment(std::string& error, pc::MachineConfig& config) {
    HostConfig hc;
    if (!parse_config([](const char* n) { return std::getenv(n); }, hc, error)) return nullptr;
    if (hc.sysop_screen == SysopScreenChoice::tty && !(isatty(0) && isatty(1))) {
        error = "DOORKIT_CONSOLE: tty, but standard input and output are not a terminal";
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        const LineSpec& s = hc.lines[static_cast<size_t>(i)];
        if (s.kind == LineKind::fd && fcntl(s.fd, F_GETFD) < 0) {
            error = "DOORKIT_COM" + std::to_string(i + 1) + ": descriptor " + std::to_string(s.fd) +
                    " is not open";
            return nullptr;
        }
    }
    config = hc.machine;
    return std::make_unique<LinuxHost>(std::move(hc));
}

std::unique_ptr<LinuxHost> boot_host_from_environment(pc::MachineConfig& config) {
    std::string error;
    auto h = make_host_from_environment(error, config);
    if (!h) {
        std::fprintf(stderr, "doorkit: %s\n", error.c_str());
        std::exit(1);
    }
    return h;
}

namespace {
LinuxHost* g_booted = nullptr;
}

pc::Machine& boot_machine_from_environment() {
    static pc::MachineConfig config;
    static std::unique_ptr<LinuxHost> booted = boot_host_from_environment(config);
    config.tone_history = 0;  // a door records no tones: a caller could ring the bell without end
    static pc::Machine machine(*booted, config);
    g_booted = booted.get();
    pc::set_machine(&machine);
    return machine;
}

LinuxHost& booted_host() {
    if (!g_booted) std::abort();  // boot_machine_from_environment was not called
    return *g_booted;
}

}  // namespace host
