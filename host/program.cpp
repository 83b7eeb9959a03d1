// Host programs: process groups, the terminal's foreground, the relay of a program on a
// caller's line, its standard error into the log, and the steps that end a program. See
// program.h.
//
// The relay exists because a program must never inherit the door's own line: stdio carries the
// raw mode and O_NONBLOCK the door set on it (a transfer program then sees reads fail and
// times out), and a pseudo-terminal loses the last bytes a program writes when it flushes the
// terminal on exit. A socket pair has neither fault, and the door keeps the one reader of the
// line, so no byte the caller sends is taken by anyone else.
#include "host/program.h"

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

#include "host/lines.h"

namespace host {
namespace {

volatile sig_atomic_t g_group = 0;  // process group of the program running now, 0 for none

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

void end_program(StartedProgram& c) {
    if (c.pidfd >= 0) close(c.pidfd);
    c.pidfd = -1;
    // Whatever the program left running in its group goes with it.
    kill(-c.pid, SIGHUP);
    g_group = 0;
}

namespace {

// The steps that end a program once the session must end or its line is gone.
class Ender {
public:
    explicit Ender(pid_t group) : group_(group) {}
    bool started() const { return step_ > 0; }
    void begin() {
        if (step_ == 0) next();
    }
    // Takes the next step when its time has come.
    void tick() {
        if (step_ > 0 && step_ < 3 && now_ns() >= next_ns_) next();
    }
    // Milliseconds until the next step, for a poll; -1 when none is due.
    int wait_ms() const {
        if (step_ == 0 || step_ >= 3) return -1;
        uint64_t t = now_ns();
        return t >= next_ns_ ? 0 : static_cast<int>((next_ns_ - t + 999'999) / 1'000'000);
    }

private:
    void next() {
        static constexpr std::array<int, 3> kSignals{SIGHUP, SIGTERM, SIGKILL};
        kill(-group_, kSignals[static_cast<size_t>(step_)]);
        ++step_;
        next_ns_ = now_ns() + kEndStepNs;
    }
    pid_t group_;
    int step_ = 0;
    uint64_t next_ns_ = 0;
};

// Reaps the child if it has ended; true then, with its status.
bool reaped(pid_t pid, int& status) {
    pid_t w;
    do w = waitpid(pid, &status, WNOHANG);
    while (w < 0 && errno == EINTR);
    return w == pid || (w < 0 && errno == ECHILD);
}

void drain_fd(int fd) {
    char buf[64];
    while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
    }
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

// Bytes waiting to go one way through the relay.
struct Pending {
    std::vector<uint8_t> buf;
    size_t at = 0;
    bool empty() const { return at == buf.size(); }
    const uint8_t* data() const { return buf.data() + at; }
    size_t size() const { return buf.size() - at; }
    void consumed(size_t n) {
        at += n;
        if (at == buf.size()) {
            buf.clear();
            at = 0;
        }
    }
};

constexpr size_t kRelayBlock = 16384;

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
        int timeout = c.pidfd >= 0 ? ender.wait_ms() : 10;
        if (poll(fds.data(), fds.size(), timeout) > 0 && (fds[1].revents & POLLIN)) drain_fd(watch.wake_fd);
    }
    if (foreground) give_terminal(getpgrp());
    end_program(c);
    return dos_return_code(status);
}

int run_on_line(const std::vector<std::string>& argv, HostLine* line, const ProgramWatch& watch) {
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
    int errfd = err[0];
    set_nonblock(prog);
    set_nonblock(errfd);

    ErrorLog errlog(watch);
    Pending to_prog, to_line;
    bool prog_eof = false;
    bool line_gone = false;
    Ender ender(c.pid);
    int status = 0;
    bool exited = false;
    std::array<uint8_t, kRelayBlock> buf{};

    // One round of moving bytes; true when any moved.
    auto move = [&]() {
        bool moved = false;
        // The caller's bytes to the program.
        if (line && to_prog.empty()) {
            for (int idle = 0; idle < 2 && to_prog.buf.size() < kRelayBlock;) {
                size_t n = line->read(buf.data(), buf.size() - to_prog.buf.size());
                if (n == 0) {
                    ++idle;
                    continue;
                }
                idle = 0;
                to_prog.buf.insert(to_prog.buf.end(), buf.data(), buf.data() + n);
            }
        }
        while (!to_prog.empty()) {
            ssize_t w = send(prog, to_prog.data(), to_prog.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w <= 0) {
                if (w < 0 && errno != EAGAIN && errno != EINTR) to_prog.consumed(to_prog.size());
                break;
            }
            to_prog.consumed(static_cast<size_t>(w));
            moved = true;
        }
        // The program's bytes to the line.
        if (to_line.empty() && !prog_eof) {
            ssize_t r = recv(prog, buf.data(), buf.size(), MSG_DONTWAIT);
            if (r > 0) {
                to_line.buf.assign(buf.data(), buf.data() + r);
                moved = true;
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                prog_eof = true;
            }
        }
        while (!to_line.empty()) {
            size_t w = line ? line->write(to_line.data(), to_line.size()) : to_line.size();
            if (w == 0) break;
            to_line.consumed(w);
            moved = true;
        }
        if (line) line->flush();
        // Its standard error to the log.
        while (errfd >= 0) {
            ssize_t r = ::read(errfd, buf.data(), buf.size());
            if (r > 0) {
                errlog.take(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(r));
                continue;
            }
            if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(errfd);
                errfd = -1;
            }
            break;
        }
        return moved;
    };

    for (;;) {
        bool moved = move();
        if (!exited) exited = reaped(c.pid, status);
        if (exited) break;
        if (!line_gone && line && !line->modem().dcd) line_gone = true;
        if (!ender.started() && (line_gone || (watch.session_ending && watch.session_ending()) ||
                                 (watch.sysop_ends && watch.sysop_ends())))
            ender.begin();
        ender.tick();

        std::vector<pollfd> fds;
        std::vector<int> role;  // 0 program, 1 line read, 2 line write, 3 other
        auto add = [&](int fd, short ev, int r) {
            if (fd < 0 || ev == 0) return;
            fds.push_back({fd, ev, 0});
            role.push_back(r);
        };
        add(prog, static_cast<short>((to_line.empty() && !prog_eof ? POLLIN : 0) |
                                     (!to_prog.empty() ? POLLOUT : 0)), 0);
        if (line) {
            int rfd = line->read_fd(), wfd = line->write_fd();
            bool want_out = !to_line.empty() || line->wants_write();
            if (rfd >= 0 && rfd == wfd) {
                add(rfd, static_cast<short>((to_prog.empty() ? POLLIN : 0) | (want_out ? POLLOUT : 0)), 1);
            } else {
                add(rfd, to_prog.empty() ? POLLIN : 0, 1);
                add(wfd, want_out ? POLLOUT : 0, 2);
            }
        }
        add(errfd, POLLIN, 3);
        add(c.pidfd, POLLIN, 3);
        add(watch.wake_fd, POLLIN, 3);
        if (watch.more_wake_fds) {
            std::vector<int> more;
            watch.more_wake_fds(more);
            for (int fd : more) add(fd, POLLIN, 3);
        }
        // A line keeps some of what it reads ahead (the telnet filter's pieces): after bytes
        // moved, look again soon even if no descriptor says so.
        int timeout = moved ? 1 : 50;
        if (c.pidfd < 0) timeout = std::min(timeout, 10);
        int ender_ms = ender.wait_ms();
        if (ender_ms >= 0) timeout = std::min(timeout, ender_ms);
        if (poll(fds.data(), fds.size(), timeout) <= 0) continue;
        for (size_t k = 0; k < fds.size(); ++k) {
            short rev = fds[k].revents;
            if (!rev) continue;
            if ((role[k] == 1 || role[k] == 2) && line) line->after_poll(rev);
            if (fds[k].fd == watch.wake_fd) drain_fd(watch.wake_fd);
        }
    }

    // The program has ended: what it wrote last goes out before the line is the door's again.
    const uint64_t end = now_ns() + 2'000'000'000u;
    while (now_ns() < end) {
        move();
        bool more = !to_line.empty() || (line && line->wants_write());
        if (!more && prog_eof) break;
        if (!more) {
            // Nothing waiting unless the socket still holds something: one more look.
            ssize_t r = recv(prog, buf.data(), buf.size(), MSG_DONTWAIT | MSG_PEEK);
            if (r <= 0) break;
            continue;
        }
        if (line && line->modem().dcd == false) break;
        pollfd p{line ? line->write_fd() : -1, POLLOUT, 0};
        if (p.fd < 0) break;
        if (poll(&p, 1, 50) > 0 && line) line->after_poll(p.revents);
    }
    // Bytes the caller sent after the program ended stay in the program's socket (to_prog):
    // a transfer's last acknowledgements; the door reads the line afresh.
    while (errfd >= 0) {
        ssize_t r = ::read(errfd, buf.data(), buf.size());
        if (r <= 0) break;
        errlog.take(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(r));
    }
    errlog.end();
    if (errfd >= 0) close(errfd);
    close(prog);
    end_program(c);
    return dos_return_code(status);
}

}  // namespace host
