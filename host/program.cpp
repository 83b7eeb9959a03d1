// Host programs: process groups, the terminal's foreground, the life of a program on a
// caller's line (the relay itself is program_relay.*), its standard error into the log, and the
// steps that end a program. See program.h.
//
// The relay exists because a program must never inherit the door's own line: stdio carries the
// raw mode and O_NONBLOCK the door set on it (a transfer program then sees reads fail and
// times out), and a pseudo-terminal loses the last bytes a program writes when it flushes the
// terminal on exit. A socket pair has neither fault, and the door keeps the one reader of the
// line, so no byte the caller sends is taken by anyone else.
#include "host/program.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "host/lines.h"
#include "host/program_relay.h"

namespace host {
namespace {

volatile sig_atomic_t g_group = 0;  // process group of the program running now, 0 for none

// The longest wait of a program's life.
constexpr int kLookMs = 50;

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The foreground process group of the terminal on descriptor 0, changed without the door being
// stopped for it (SIGTTOU while it is in the background).
void give_terminal(pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(0, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

StartedProgram start_program(const std::vector<std::string>& argv, const std::vector<int>& door_fds,
                             Leader leader, const std::function<void()>& setup) {
    StartedProgram c;
    if (argv.empty() || argv[0].empty()) return c;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return c;
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        if (leader == Leader::session) setsid();
        else setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (getppid() != parent) _exit(127);  // the door went before the line above
        for (int fd : door_fds)
            if (fd > 2) close(fd);
        if (setup) setup();
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGWINCH, SIGPIPE, SIGABRT, SIGTTOU, SIGTTIN,
                      SIGTSTP, SIGCHLD})
            signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (argv[0].find('/') != std::string::npos) execv(args[0], args.data());
        else execvp(args[0], args.data());
        int e = errno;
        ssize_t w = ::write(report[1], &e, sizeof e);
        (void)w;
        _exit(127);
    }
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return c;
    }
    // Both sides set the group, so that it holds whichever runs first (a session leader sets
    // its own: the parent must not make it a group leader before its setsid).
    if (leader == Leader::group) setpgid(pid, pid);
    int e = 0;
    ssize_t r;
    do r = ::read(report[0], &e, sizeof e);
    while (r < 0 && errno == EINTR);
    close(report[0]);
    if (r == static_cast<ssize_t>(sizeof e)) {  // exec failed
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return c;
    }
    c.pid = pid;
    c.pidfd = open_pidfd(pid);
    g_group = pid;
    return c;
}

namespace {

// Whether a process of the group still runs: a zombie waiting for a reaper that is not the door
// (the system's init, which may be slow or not reap at all) does not count.
bool group_runs(pid_t group) {
    if (kill(-group, 0) != 0) return false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return true;
    bool runs = false;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + e->d_name + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::array<char, 512> stat{};
        const ssize_t n = ::read(fd, stat.data(), stat.size() - 1);
        close(fd);
        if (n <= 0) continue;
        // pid (comm) state ppid pgrp ...: the name may hold blanks and parentheses.
        const char* paren = nullptr;
        for (ssize_t i = n - 1; i >= 0 && paren == nullptr; --i)
            if (stat[static_cast<size_t>(i)] == ')') paren = stat.data() + i;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (paren == nullptr || std::sscanf(paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z') {
            runs = true;
            break;
        }
    }
    closedir(proc);
    return runs;
}

}  // namespace

void end_group(pid_t group) {
    if (group <= 0) return;
    // Whatever is left in the group goes: SIGHUP, then SIGKILL once the grace has passed.
    if (kill(-group, SIGHUP) != 0) return;
    const uint64_t kill_at = now_ns() + kEndGraceNs;
    while (group_runs(group)) {
        if (now_ns() >= kill_at) {
            kill(-group, SIGKILL);
            return;
        }
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
}

void end_program(StartedProgram& c) {
    if (c.pidfd >= 0) close(c.pidfd);
    c.pidfd = -1;
    end_group(c.pid);
    g_group = 0;
}

void Ender::tick() {
    if (step_ == 1 && now_ns() >= next_ns_) next();
}

int Ender::wait_ms() const {
    if (step_ != 1) return -1;
    uint64_t t = now_ns();
    return t >= next_ns_ ? 0 : static_cast<int>((next_ns_ - t + 999'999) / 1'000'000);
}

void Ender::next() {
    kill(-group_, step_ == 0 ? SIGHUP : SIGKILL);
    ++step_;
    next_ns_ = now_ns() + kEndGraceNs;
}

void drain_fd(int fd) {
    char buf[64];
    while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
    }
}

namespace {

// Reaps the child if it has ended; true then, with its status.
bool reaped(pid_t pid, int& status) {
    pid_t w;
    do w = waitpid(pid, &status, WNOHANG);
    while (w < 0 && errno == EINTR);
    return w == pid || (w < 0 && errno == ECHILD);
}

// A program's standard error as log lines: a carriage return starts the line again (progress
// counters), lines are cut at kMaxLine, and a run logs at most kMaxLines of them.
class ErrorLog {
public:
    explicit ErrorLog(const ProgramWatch& w) : w_(w) {}
    void take(const char* p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            char c = p[i];
            if (c == '\n') {
                emit();
            } else if (c == '\r') {
                line_.clear();
            } else if (line_.size() < kMaxLine) {
                line_ += c;
            }
        }
    }
    void end() { emit(); }

private:
    static constexpr size_t kMaxLine = 200;
    static constexpr int kMaxLines = 100;
    void emit() {
        if (line_.empty()) return;
        if (w_.log && lines_ < kMaxLines) w_.log("program: " + line_);
        else if (w_.log && lines_ == kMaxLines) w_.log("program: (more output not logged)");
        ++lines_;
        line_.clear();
    }
    const ProgramWatch& w_;
    std::string line_;
    int lines_ = 0;
};

}  // namespace

int dos_return_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) & 0xFF;
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGINT ? 0x100 : 0x200 | (WTERMSIG(status) & 0xFF);
    return -1;
}

void kill_running_program() {
    pid_t g = g_group;
    if (g > 0) kill(-g, SIGKILL);
}

int run_on_terminal(const std::vector<std::string>& argv, bool foreground, const ProgramWatch& watch) {
    StartedProgram c = start_program(argv, watch.door_fds, Leader::group, [foreground] {
        if (foreground) give_terminal(getpid());
    });
    if (c.pid < 0) return -1;
    if (foreground) give_terminal(c.pid);
    Ender ender(c.pid);
    int status = 0;
    while (!reaped(c.pid, status)) {
        if (!ender.started() && watch.session_ending && watch.session_ending()) ender.begin();
        ender.tick();
        std::array<pollfd, 2> fds{pollfd{c.pidfd, POLLIN, 0}, pollfd{watch.wake_fd, POLLIN, 0}};
        // The caller's end (the line nobody reads meanwhile) shows on no descriptor here: looked
        // at every kLookMs.
        int timeout = c.pidfd >= 0 ? ender.wait_ms() : 10;
        if (timeout < 0 || timeout > kLookMs) timeout = kLookMs;
        if (poll(fds.data(), fds.size(), timeout) > 0 && (fds[1].revents & POLLIN)) drain_fd(watch.wake_fd);
    }
    if (foreground) give_terminal(getpgrp());
    end_program(c);
    return dos_return_code(status);
}

namespace {

// A program's standard error, read into the log as it comes.
struct ErrorPipe {
    int fd = -1;
    ErrorLog log;
    explicit ErrorPipe(int f, const ProgramWatch& w) : fd(f), log(w) {}
    ~ErrorPipe() {
        read_all();
        log.end();
        if (fd >= 0) close(fd);
    }
    // Reads what is there; at its end closes the pipe.
    void read_all() {
        std::array<char, 4096> buf{};
        while (fd >= 0) {
            ssize_t r = ::read(fd, buf.data(), buf.size());
            if (r > 0) {
                log.take(buf.data(), static_cast<size_t>(r));
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fd);
                fd = -1;
            }
            return;
        }
    }
};

// The program's life on a line: it runs until it exits, and is ended (Ender) once the caller is
// gone or the session must end. Each wake-up, whatever woke it (the relay's descriptors, the
// program's standard error or its end, the host's signal pipe, the next step of the ending),
// moves the relay's bytes and asks the watch whether the session is ending. The relay is a
// Relay, or a HandedLine when the program has the line's descriptors itself. cut, when given,
// runs once the program must end (the relay's end is shut, so that a program blocked writing to
// a line that takes nothing is not held there).
template <class LineSide>
int live_on_line(StartedProgram& c, LineSide& relay, ErrorPipe& err, const ProgramWatch& watch,
                 const std::function<void()>& cut) {
    Ender ender(c.pid);
    int status = 0;
    std::vector<pollfd> fds;
    std::vector<int> more;
    // What the last poll said is worth a look: the program's end, its standard error, the
    // sysop's consoles (read only when they woke the wait, or it timed out, not at every wake-up
    // of a busy relay).
    bool look_exit = true, look_err = true, look_sysop = true;
    for (;;) {
        const bool moved = relay.move();
        if (look_err) err.read_all();
        if (look_exit && reaped(c.pid, status)) break;
        if (!ender.started() && (relay.line_gone() || (watch.session_ending && watch.session_ending()) ||
                                 (look_sysop && watch.sysop_ends && watch.sysop_ends()))) {
            ender.begin();
            if (cut) cut();
        }
        ender.tick();

        fds.clear();
        relay.add_poll_fds(fds);
        const size_t own = fds.size();
        for (int fd : {err.fd, c.pidfd, watch.wake_fd})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        // The sysop's consoles: a key there is asked about (sysop_ends) at the next round.
        const size_t consoles = fds.size();
        if (watch.more_wake_fds) {
            more.clear();
            watch.more_wake_fds(more);
            for (int fd : more)
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
        }
        int64_t timeout_us = relay.timeout_us(moved);
        auto at_most = [&timeout_us](int ms) {
            const int64_t us = ms < 0 ? -1 : int64_t{ms} * 1000;
            if (us >= 0 && (timeout_us < 0 || us < timeout_us)) timeout_us = us;
        };
        if (c.pidfd < 0) at_most(10);  // no pidfd: look for the program's end this often
        // A carrier lost on a tty's modem lines, or an ending watch without a wake descriptor,
        // shows on no descriptor: looked at this often.
        at_most(kLookMs);
        at_most(ender.wait_ms());
        const timespec ts{.tv_sec = static_cast<time_t>(timeout_us / 1'000'000),
                          .tv_nsec = static_cast<long>(timeout_us % 1'000'000 * 1000)};
        const int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
        look_exit = c.pidfd < 0 || n == 0;
        look_err = n == 0;
        look_sysop = n <= 0;
        if (n <= 0) continue;
        relay.after_poll(fds.data(), own);
        for (size_t k = own; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            if (fds[k].fd == c.pidfd) look_exit = true;
            if (fds[k].fd == err.fd) look_err = true;
            if (fds[k].fd == watch.wake_fd) drain_fd(watch.wake_fd);
            if (k >= consoles) look_sysop = true;
        }
    }
    return status;
}

// The program with the caller's line as its standard input and output (HandedLine).
int run_with_line(const std::vector<std::string>& argv, HostLine* line, HostLine::PlainFds fds,
                  const ProgramWatch& watch) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return -1;
    HandedLine handed(line, fds);
    // The child closes the door's descriptors before it sets up its own, so the line's are kept
    // for its set-up and closed there once they are its standard input and output.
    std::vector<int> door_fds;
    for (int fd : watch.door_fds)
        if (fd != fds.in && fd != fds.out) door_fds.push_back(fd);
    StartedProgram c = start_program(argv, door_fds, Leader::group, [&] {
        dup2(fds.in, 0);
        dup2(fds.out, 1);
        dup2(err[1], 2);
        for (int fd : {fds.in, fds.out})
            if (fd > 2) close(fd);
    });
    close(err[1]);
    if (c.pid < 0) {
        close(err[0]);
        return -1;
    }
    set_nonblock(err[0]);
    int status;
    {
        ErrorPipe errors(err[0], watch);
        status = live_on_line(c, handed, errors, watch, {});
        handed.finish();
    }
    end_program(c);
    return dos_return_code(status);
}

}  // namespace

int run_on_line(const std::vector<std::string>& argv, HostLine* line, const ProgramWatch& watch) {
    if (const HostLine::PlainFds fds = HandedLine::fds_of(line); fds.in >= 0) {
        return run_with_line(argv, line, fds, watch);
    }
    int sv[2], err[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    StartedProgram c = start_program(argv, watch.door_fds, Leader::group, [&] {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        dup2(err[1], 2);
    });
    close(sv[1]);
    close(err[1]);
    if (c.pid < 0) {
        close(sv[0]);
        close(err[0]);
        return -1;
    }
    const int prog = sv[0];
    set_nonblock(prog);
    set_nonblock(err[0]);
    int status;
    {
        ErrorPipe errors(err[0], watch);
        Relay relay(prog, line);
        bool ended = false;
        status = live_on_line(c, relay, errors, watch, [prog, &ended] {
            ended = true;
            shutdown(prog, SHUT_RDWR);
        });
        // The program has ended by itself: what it wrote last goes out before the line is the
        // door's again. Bytes the caller sent after that stay in the program's socket (a
        // transfer's last acknowledgements): the door reads the line afresh. A program the door
        // ended had its socket shut: nothing of it is owed to a caller who is gone or leaving.
        if (!ended) relay.finish();
    }
    close(prog);
    end_program(c);
    return dos_return_code(status);
}

}  // namespace host
