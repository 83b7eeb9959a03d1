// The Linux host: clocks, the idle wait, lines, the console decision, signals, programs.
#include "host/linux_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "host/idle_memory.h"
#include "host/program.h"
#include "host/program_env.h"
#include "host/restore.h"
#include "host/sysop_pty.h"
#include "pc/key_queue.h"
#include "pc/log.h"

namespace host {
namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_pending[NSIG] = {};
volatile sig_atomic_t g_winch = 0;
// A signal that arrives this often before the door took it ends the program the hard way.
constexpr int kSignalsBeforeForce = 3;

void on_signal(int sig) {
    int saved = errno;
    if (sig == SIGWINCH) {
        g_winch = 1;
    } else {
        sig_atomic_t count = g_pending[sig] + 1;
        g_pending[sig] = count;
        if (count >= kSignalsBeforeForce) {
            kill_running_program();  // no program outlives the door
            restore_and_reraise(sig);
        }
    }
    char c = static_cast<char>(sig);
    ssize_t w = ::write(g_pipe[1], &c, 1);
    (void)w;
    errno = saved;
}

void install_signals() {
    static bool done = false;
    if (done) return;
    done = true;
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGHUP, SIGTERM, SIGINT, SIGWINCH}) sigaction(s, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    install_restore_on_exit();
}

// A signal that ends the session waits for the door (SIGHUP, SIGTERM, SIGINT).
bool end_signal_pending() { return g_pending[SIGTERM] != 0 || g_pending[SIGHUP] != 0 || g_pending[SIGINT] != 0; }

void drain_pipe() {
    char buf[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

bool same_device(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// The console the machine holds from the start. Until the decision it keeps the last page (so
// that a tty console can show it at once) and gives no keys; then it hands on to the tty
// console, or keeps behaving as none.
class LinuxHost::SysopScreenProxy : public pc::SysopScreen {
public:
    void attach(SysopTty* tty) {
        tty_ = tty;
        if (tty_ && page_) tty_->present(*page_);
    }
    // The socket console (beside a tty console or alone).
    void attach_socket(SysopSocket* socket) {
        socket_ = socket;
        if (socket_ && page_) socket_->present(*page_);
    }
    void poll_keys(pc::KeyQueue& keys) override {
        ++polls_;
        while (!held_.empty() && keys.push(held_.front())) held_.pop_front();
        if (tty_) tty_->poll_keys(keys);
        if (socket_) socket_->poll_keys(keys);
    }
    // While a program runs on the caller's line the machine does not poll: the sysop's keys are
    // read here and kept for the kit's next key poll, where they do what they always do. True
    // once F8 (when the door takes it: exit_key) or a break (Ctrl-Break, Ctrl-C) came, which end
    // the program as a hang-up does.
    bool sysop_ends_program(bool exit_key) {
        pc::KeyQueue q;
        if (tty_) tty_->poll_keys(q);
        if (socket_) socket_->poll_keys(q);
        while (!q.empty()) {
            const uint16_t k = q.pop();
            if (held_.size() < kMaxHeldKeys) held_.push_back(k);
        }
        if ((tty_ && tty_->take_break()) || (socket_ && socket_->take_break())) held_break_ = true;
        return held_break_ || (exit_key && std::find(held_.begin(), held_.end(), pc::key::kF8) != held_.end());
    }
    // Keys (or a break) read during a program and not yet given to the machine: its next wait
    // must not sleep on the consoles, which have nothing new to say.
    bool holds_keys() const { return !held_.empty() || held_break_; }
    // The sysop's consoles' descriptors, for the relay's wait.
    void add_key_fds(std::vector<int>& fds) const {
        if (tty_ && tty_->read_fd() >= 0) fds.push_back(tty_->read_fd());
        if (socket_) {
            std::vector<pollfd> p;
            socket_->add_poll_fds(p);
            for (const pollfd& x : p) fds.push_back(x.fd);
        }
    }
    void present(const pc::VideoPage& page) override {
        if (tty_) tty_->present(page);
        if (socket_) socket_->present(page);
        if (!tty_ && !socket_ && !decided_) {
            if (!page_) page_ = std::make_unique<pc::VideoPage>();
            *page_ = page;
        } else if (decided_) {
            page_.reset();  // the consoles that came with the decision have it
        }
    }
    void tone(uint32_t freq_hz) override {
        if (tty_) tty_->tone(freq_hz);
        if (socket_) socket_->tone(freq_hz);
    }
    bool take_break() override {
        if (held_break_) {
            held_break_ = false;
            return true;
        }
        return (tty_ && tty_->take_break()) || (socket_ && socket_->take_break());
    }
    int read_fd() const override { return tty_ ? tty_->read_fd() : -1; }
    void set_decided() { decided_ = true; }
    uint64_t polls() const { return polls_; }

private:
    SysopTty* tty_ = nullptr;
    SysopSocket* socket_ = nullptr;
    bool decided_ = false;
    std::unique_ptr<pc::VideoPage> page_;  // the last page, until the decision
    uint64_t polls_ = 0;
    static constexpr size_t kMaxHeldKeys = 64;
    std::deque<uint16_t> held_;  // keys read during a program on the line
    bool held_break_ = false;
};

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

void LinuxHost::idle_until(uint64_t deadline_ns, const pc::IdleHints& hints) {
    // A door can wait briefly before it opens its port (its drop file read through DOS is a row
    // of quiet safe points): a caller on the terminal must not see the sysop's screen meanwhile.
    if (!sysop_screen_undecidable_yet() || monotonic_ns() - start_ns_ >= kSysopScreenDecisionWaitNs)
        decide_sysop_screen();
    uint64_t now = monotonic_ns();
    uint64_t until = deadline_ns;
    if (tty_ && tty_->deadline_ns() != 0 && tty_->deadline_ns() < until) until = tty_->deadline_ns();
    // Not rounded up to a poll's millisecond, which made every key from the caller a millisecond
    // late (the UART's character time-out is 43 us after it). At least 0.1 ms: a paste, paced a
    // character each 10.85 us, wakes the host at most ten times a millisecond, each time for what
    // fell due. No wait while the console proxy holds keys for the machine.
    constexpr uint64_t kMinWaitNs = 100'000;
    constexpr uint64_t kMaxWaitNs = uint64_t{INT_MAX} * 1'000'000u;
    // No wait either while a signal that ends the session waits for the machine to take it.
    const uint64_t wait_ns = until > now && !proxy_->holds_keys() && !end_signal_pending()
                                 ? std::clamp(until - now, kMinWaitNs, kMaxWaitNs)
                                 : 0;
    const timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000u), static_cast<long>(wait_ns % 1'000'000'000u)};

    std::vector<pollfd> fds;
    std::vector<int> owner;  // -1 pipe, -2 console, -3 socket console, 0..3 line
    if (g_pipe[0] >= 0) {
        fds.push_back({g_pipe[0], POLLIN, 0});
        owner.push_back(-1);
    }
    int cfd = proxy_->read_fd();
    if (proxy_->polls() != sysop_polls_at_poll_) sysop_readable_at_poll_ = false;
    if (cfd >= 0 && !sysop_readable_at_poll_) {
        fds.push_back({cfd, POLLIN, 0});
        owner.push_back(-2);
    }
    if (socket_) {
        socket_->add_poll_fds(fds);
        owner.resize(fds.size(), -3);
    }
    for (int i = 0; i < 4; ++i) {
        HostLine* l = lines_[i].get();
        if (!l) continue;
        // Input seen by an earlier wait and not read since: not a reason to wake again.
        if (l->reads() != reads_at_poll_[i]) readable_at_poll_[i] = false;
        bool taking = !readable_at_poll_[i] && !l->holds_input();
        int rfd = l->read_fd(), wfd = l->write_fd();
        bool want_out = wfd >= 0 && (hints.line_write_blocked[i] || l->wants_write());
        if (rfd >= 0 && wfd == rfd) {
            short ev = static_cast<short>((taking ? POLLIN : 0) | (want_out ? POLLOUT : 0));
            if (ev) {
                fds.push_back({rfd, ev, 0});
                owner.push_back(i);
            }
            continue;
        }
        if (rfd >= 0 && taking) {
            fds.push_back({rfd, POLLIN, 0});
            owner.push_back(i);
        }
        if (want_out) {
            fds.push_back({wfd, POLLOUT, 0});
            owner.push_back(i + 4);
        }
    }

    // The first long sleep after a busy moment gives back what the moment left behind.
    if (wait_ns < kLongSleepNs) {
        released_ = false;
    } else if (!released_) {
        for (auto& l : lines_)
            if (l) l->release_buffers();
        release_idle_memory();
        released_ = true;
    }
    int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    bool socket_ready = false;
    if (n > 0) {
        for (size_t k = 0; k < fds.size(); ++k) {
            short rev = fds[k].revents;
            if (!rev) continue;
            int o = owner[k];
            if (o == -1) {
                drain_pipe();
            } else if (o == -2 && (rev & (POLLHUP | POLLERR | POLLNVAL))) {
                // The sysop's terminal went away: nothing left to draw on or read from.
                proxy_->attach(nullptr);
                tty_.reset();
            } else if (o == -3) {
                socket_ready = true;
            } else if (o == -2) {
                sysop_readable_at_poll_ = true;
                sysop_polls_at_poll_ = proxy_->polls();
            } else if (o < 4 && lines_[o]) {
                lines_[o]->after_poll(rev);
                readable_at_poll_[o] = (rev & POLLIN) != 0;
                reads_at_poll_[o] = lines_[o]->reads();
            } else if (o >= 4 && lines_[o - 4]) {
                lines_[o - 4]->after_poll(rev);
            }
        }
    }
    if (socket_ready && socket_) socket_->service();
    if (g_winch) {
        g_winch = 0;
        if (tty_) tty_->resized();
    }
}

// What the lines hold goes out before a program that may write to the same connection runs:
// at most timeout_ms, and a line that takes nothing for kDrainPatienceMs is given up.
void LinuxHost::drain_lines(int timeout_ms) {
    constexpr uint64_t kDrainPatienceNs = 200'000'000;
    const uint64_t end = monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    uint64_t progress_at = monotonic_ns();
    for (;;) {
        std::vector<pollfd> fds;
        for (auto& l : lines_) {
            if (!l) continue;
            l->flush();
            if (l->wants_write() && l->write_fd() >= 0) fds.push_back({l->write_fd(), POLLOUT, 0});
        }
        const uint64_t now = monotonic_ns();
        if (fds.empty() || now >= end || now - progress_at >= kDrainPatienceNs) return;
        const int n = poll(fds.data(), fds.size(), 10);
        if (n < 0 && errno != EINTR) return;
        if (n > 0) progress_at = monotonic_ns();  // a line took bytes again
    }
}

// The caller of an open line is certainly gone (the peer closed the socket, the pipe or the
// terminal), seen without reading the line: while a program runs on the sysop's side nobody
// reads it.
bool LinuxHost::caller_gone() {
    for (const auto& l : lines_) {
        if (!l) continue;
        if (l->facts().gone) return true;
        const int fd = l->read_fd();
        if (fd < 0) continue;
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    }
    return false;
}

// A program on a COM port talks through the relay (program.cpp); one on the sysop's side gets
// the terminal in its normal mode, as the foreground job when the door is. The sysop's shell
// runs only on the sysop's own terminal or an attached console's pseudo-terminal: without
// either it is not run; on the sysop's terminal only when COMSPEC named it.
int LinuxHost::run_program(const std::vector<std::string>& argv, const pc::ProgramRun& how) {
    if (argv.empty() || argv[0].empty()) return -1;
    // The sysop's shell asked for from an attached console runs on that console's pseudo-
    // terminal; a SIGTERM or SIGHUP for the door hangs it up.
    if (how.sysop_shell && socket_ && socket_->take_shell_request()) {
        drain_lines(2000);
        return run_on_sysop_pty(*socket_, argv, [this] { return end_signal_pending() || caller_gone(); },
                                g_pipe[0]);
    }
    if (how.sysop_shell && !tty_) return -1;
    if (how.sysop_shell && how.unnamed_interpreter) {
        log("the sysop's shell: COMSPEC is not set; on the door's own terminal F5 runs only the "
            "interpreter COMSPEC names");
        return -1;
    }
    HostLine* relay = nullptr;
    if (how.com >= 0 && how.com < 4) {
        if (HostLine* l = static_cast<HostLine*>(line(how.com))) relay = &l->relay_line();
    }
    drain_lines(2000);
    const bool on_terminal = how.com < 0 || how.com > 3;
    if (tty_ && on_terminal) {
        tty_->leave();
    }
    // SIGQUIT is ignored meanwhile, as system() does; SIGINT stays caught: it ends the program
    // as SIGHUP and SIGTERM do, and then the session (the terminal's Ctrl-C reaches only the
    // program's group, which has the terminal).
    struct sigaction ignore {}, old_quit {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGQUIT, &ignore, &old_quit);

    ProgramWatch watch;
    // An end signal; on the sysop's side also a caller who is gone (nobody reads the line
    // meanwhile; a program on the line sees the line's end itself, after what the caller sent).
    if (on_terminal) watch.session_ending = [this] { return end_signal_pending() || caller_gone(); };
    else watch.session_ending = [] { return end_signal_pending(); };
    watch.wake_fd = g_pipe[0];
    watch.log = [this](std::string_view text) { log(text); };
    if (!on_terminal) {
        // The sysop's F8 and Ctrl-Break end a program on the caller's line (the transfer
        // driver); the session then ends through the kit with their usual reasons.
        watch.more_wake_fds = [this](std::vector<int>& fds) { proxy_->add_key_fds(fds); };
        watch.sysop_ends = [this, exit_key = how.exit_key] { return proxy_->sysop_ends_program(exit_key); };
    }
    for (const auto& l : lines_)
        if (l)
            for (int fd : l->descriptors()) watch.door_fds.push_back(fd);
    int result;
    if (on_terminal) {
        const bool foreground = isatty(0) && tcgetpgrp(0) == getpgrp();
        result = run_on_terminal(argv, foreground, watch);
    } else {
        // The line's DSZ_ settings for a transfer driver (host/program_env.h, docs/door.md).
        const ProgramEnvironment env(relay, config_.lines[static_cast<size_t>(how.com)]);
        result = run_on_line(argv, relay, watch);
    }

    sigaction(SIGQUIT, &old_quit, nullptr);
    if (tty_ && on_terminal) {
        std::string why;
        (void)tty_->enter(why);
    }
    return result;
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

int LinuxHost::take_signal() {
    for (int s : {SIGHUP, SIGTERM, SIGINT}) {
        if (g_pending[s]) {
            g_pending[s] = 0;
            return s;
        }
    }
    return 0;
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
