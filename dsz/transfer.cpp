// The transfer through lrzsz's sz: see transfer.h.
#include "dsz/transfer.h"

#include "dsz/zmodem_escape.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dsz {
namespace {

volatile sig_atomic_t g_child = 0;  // sz, the leader of its process group
volatile sig_atomic_t g_ending = 0;  // a signal (or the door's death) came while sz ran

void pass_on(int sig) {
    g_ending = 1;
    if (g_child > 0) ::kill(-static_cast<pid_t>(g_child), sig);  // sz's whole group
}

// How long sz has to end after a passed-on signal before it is killed: less than the door's own
// grace for dsz's group (0.5 s between its SIGHUP and its SIGKILL), so that sz's group is gone
// before the door's SIGKILL can end dsz with sz's leftovers still there.
constexpr int kEndGraceMs = 300;

int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// run_transfer repeats the count of three in old_actions and its loops; a signal added here needs
// those changed too.
constexpr int kPassedSignals[] = {SIGHUP, SIGINT, SIGTERM};

void write_line(const std::string& line) {
    std::string out = line + "\n";
    const char* p = out.data();
    size_t left = out.size();
    while (left > 0) {
        // A write may take only part of the line, hence the loop. main ignores SIGPIPE, so a
        // closed log shows up here as an error instead of ending the process.
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the log is gone: the transfer goes on without it
        p += w;
        left -= static_cast<size_t>(w);
    }
}

bool reports_skip(const std::string& line) { return line.find("skipped:") != std::string::npos; }

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// What a process (a child not yet reaped) has written, from the kernel's count; -1 unknown.
int64_t written_by(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/io";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    int64_t written = -1;
    std::array<char, 128> line;
    while (std::fgets(line.data(), line.size(), f)) {
        long long n = 0;
        if (std::sscanf(line.data(), "wchar: %lld", &n) == 1) written = n;
    }
    std::fclose(f);
    return written;
}

// All of it to dsz's standard output (the line), waiting while the line is full; false when the
// line is gone.
bool write_out(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (w > 0) {
            bytes.remove_prefix(static_cast<size_t>(w));
        } else if (w < 0 && errno == EAGAIN) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&out, 1, 200);
        } else if (w == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// sz's standard output on its way to the line, escaped (zmodem_escape.h).
struct RelayedOutput {
    explicit RelayedOutput(EscapeSettings settings) : stream(settings) {}
    int fd = -1;  // the pipe's reading end; -1 without a relay, or once the line is gone
    ZmodemOutput stream;
    std::string out;
    // A caller's telnet client (C-Kermit) can keep the end of a fast stream in its own buffer
    // until more arrives from the network, and its receiver then waits for a time-out. When sz
    // pauses after a burst of data (it waits for the caller), an XON, which ZMODEM receivers
    // ignore between frames (sz ends most of its own headers with one), makes such a client pass
    // on what it holds. A pause after a short write (a header) gets none, and neither does one
    // inside a frame (sz held up mid-subpacket by a slow disk or a loaded host), where a receiver
    // may take the XON for data.
    int64_t quiet_since_ms = -1;  // sz's last output; -1 while none is owed a nudge
    size_t burst = 0;             // bytes sent since sz's output last paused
    int nudges = 0;               // sent in this pause
    static constexpr int kNudgeAfterMs = 50;
    static constexpr int kMaxNudges = 4;
    static constexpr size_t kNudgeBurst = 4096;

    // The wait before the next nudge is due, or -1 when none is.
    int nudge_wait_ms(int64_t now) const {
        if (fd < 0 || quiet_since_ms < 0 || burst < kNudgeBurst || nudges >= kMaxNudges || stream.frame_open()) {
            return -1;
        }
        const int64_t due = quiet_since_ms + static_cast<int64_t>(nudges + 1) * kNudgeAfterMs;
        return due > now ? static_cast<int>(due - now) : 0;
    }
    void nudge_if_due(int64_t now) {
        if (nudge_wait_ms(now) != 0) return;
        ++nudges;
        if (!write_out("\x11")) quiet_since_ms = -1;
    }

    // Reads what the pipe holds and passes it on; false at the pipe's end or when nothing is
    // there (a non-blocking read).
    bool relay() {
        std::array<char, 65536> buf;
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        out.clear();
        stream.feed(std::string_view(buf.data(), static_cast<size_t>(n)), out);
        const int64_t now = now_ms();
        if (quiet_since_ms < 0 || now - quiet_since_ms >= kNudgeAfterMs) burst = 0;  // after a pause
        burst += out.size();
        quiet_since_ms = now;
        nudges = 0;
        if (!write_out(out)) {
            // sz's next write to the pipe ends it with SIGPIPE, as a write to the lost line would.
            ::close(fd);
            fd = -1;
        }
        return true;
    }
};

// Reaps the members of sz's group that ended as dsz's children (sz's orphans come to dsz, a
// subreaper); true when the group has no member left.
bool group_gone(pid_t group) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// What sz left running in its group goes with it: SIGHUP, and SIGKILL for what is still there
// after the grace.
void end_group(pid_t group) {
    if (group_gone(group) || ::kill(-group, SIGHUP) != 0) return;
    for (const int64_t kill_at = now_ms() + kEndGraceMs; now_ms() < kill_at;) {
        if (group_gone(group)) return;
        ::poll(nullptr, 0, 10);
    }
    ::kill(-group, SIGKILL);
    for (const int64_t give_up = now_ms() + 1000; !group_gone(group) && now_ms() < give_up;) {
        ::poll(nullptr, 0, 10);
    }
}

// sz started in a process group of its own, with the pipes as its standard error (and output,
// for a relay), the default action for the passed-on signals and SIGPIPE (which dsz ignores), no
// blocked signal, and dsz's death a SIGHUP for it. The pid, or -1 with errno's value in error.
pid_t start_sz(char* const* args, char* const* env, int err_fd, int out_fd, int& error) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // dsz dead before it could end sz's group (SIGKILL): sz goes at once, as the door's
        // SIGKILL would have ended it in dsz's group.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // dsz went before the line above
        ::dup2(err_fd, STDERR_FILENO);
        if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
        for (int s : kPassedSignals) ::signal(s, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A name with a slash runs as it stands; execvpe looks the others up on PATH.
        ::execvpe(args[0], args, env);
        const int e = errno;
        const ssize_t w = ::write(report[1], &e, sizeof e);
        (void)w;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        error = errno;
        ::close(report[0]);
        return -1;
    }
    ::setpgid(pid, pid);  // both sides, so that the group holds whichever runs first
    int e = 0;
    ssize_t r;
    do r = ::read(report[0], &e, sizeof e);
    while (r < 0 && errno == EINTR);
    ::close(report[0]);
    if (r == static_cast<ssize_t>(sizeof e)) {  // the exec failed
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = e;
        return -1;
    }
    return pid;
}

}  // namespace

std::string written_text(const Transfer& t) {
    if (t.written < 0) return {};
    std::array<char, 96> text;
    std::snprintf(text.data(), text.size(), "sz wrote %lld bytes in %.2f s",
                  static_cast<long long>(t.written), t.seconds);
    std::string said = text.data();
    std::string escaped;
    if (t.escaped_ff > 0) escaped = std::to_string(t.escaped_ff) + " of them 0FFh, sent as ZDLE 'm'";
    if (t.escaped_controls > 0) {
        escaped += (escaped.empty() ? "" : "; ") + std::to_string(t.escaped_controls) + " control bytes escaped";
    }
    return escaped.empty() ? said : said + " (" + escaped + ")";
}

void end_with_the_parent() {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != parent) ::raise(SIGHUP);  // it died before the request took hold
}

// Text without a line feed stays in line_ for the next call. "10%\r20%\rdone\n" yields just
// "done", however it is cut into pieces.
std::vector<std::string> StderrLines::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n') {
            std::string line = trimmed(std::move(line_));
            line_.clear();
            if (!line.empty()) lines.push_back(std::move(line));
        } else if (c == '\r') {
            line_.clear();  // a progress line the next one overwrites
        } else if (line_.size() < kMaxLine) {
            line_ += c;
        }
    }
    return lines;
}

std::vector<std::string> StderrLines::finish() {
    std::string line = trimmed(std::move(line_));
    line_.clear();
    if (line.empty()) return {};
    return {line};
}

Transfer run_transfer(const std::vector<std::string>& argv, const std::function<void()>& started,
                      std::optional<EscapeSettings> relay) {
    Transfer t;
    if (argv.empty() || argv[0].empty()) {
        t.reason = "no sz program named";
        return t;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int err[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0 || (relay && ::pipe2(out, O_CLOEXEC) != 0)) {
        t.reason = std::string("cannot make a pipe: ") + std::strerror(errno);
        if (err[0] >= 0) {
            ::close(err[0]);
            ::close(err[1]);
        }
        return t;
    }
    RelayedOutput relayed(relay.value_or(EscapeSettings{}));
    relayed.fd = out[0];
    // The messages read back (skipped files) are the untranslated ones.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
    }
    std::string c_locale = "LC_ALL=C";
    env.push_back(c_locale.data());
    env.push_back(nullptr);

    g_ending = 0;
    // The passed-on signals wait until the child's group is known.
    sigset_t passed, old_mask;
    sigemptyset(&passed);
    for (int s : kPassedSignals) sigaddset(&passed, s);
    sigprocmask(SIG_BLOCK, &passed, &old_mask);
    struct sigaction handler {}, old_actions[3];
    handler.sa_handler = pass_on;
    sigemptyset(&handler.sa_mask);
    for (size_t i = 0; i < 3; ++i) sigaction(kPassedSignals[i], &handler, &old_actions[i]);

    // What sz leaves behind when it ends comes to dsz, to be ended and reaped with sz's group.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int64_t started_ms = now_ms();
    int spawn_error = 0;
    const pid_t pid = start_sz(args.data(), env.data(), err[1], relay ? out[1] : -1, spawn_error);
    ::close(err[1]);
    if (relay) ::close(out[1]);
    if (pid > 0) g_child = pid;
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);

    if (pid < 0) {
        t.reason = "cannot start " + argv[0] + ": " + std::strerror(spawn_error) +
                   " (lrzsz's sz is needed; DSZ_SZ names another)";
    } else {
        if (started) started();

        // sz's standard error is read until sz itself has ended, never until the pipe's end: a
        // child that sz leaves behind may hold the pipe open for ever. The pidfd says when sz
        // ends; what is still in the pipe then is read without waiting.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        StderrLines lines;
        std::array<char, 4096> buf;
        auto pass_lines = [&](std::string_view piece) {
            for (const std::string& line : lines.feed(piece)) {
                if (reports_skip(line)) ++t.skipped;
                write_line(line);
            }
        };
        bool pipe_open = true, killed = false;
        int64_t kill_at = -1;
        int status = 0;
        pid_t w = 0;
        for (;;) {
            if (g_ending && kill_at < 0) kill_at = now_ms() + kEndGraceMs;
            if (kill_at >= 0 && !killed && now_ms() >= kill_at) {
                ::kill(-pid, SIGKILL);
                killed = true;
            }
            // sz's end is seen without reaping it, so that its count of written bytes can
            // still be read.
            siginfo_t info{};
            const int ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (ended == 0 && info.si_pid == pid) break;
            if (ended < 0 && errno != EINTR) break;
            std::array<pollfd, 3> fds{pollfd{pipe_open ? err[0] : -1, POLLIN, 0}, pollfd{pidfd, POLLIN, 0},
                                      pollfd{relayed.fd, POLLIN, 0}};
            // Without a pidfd (an old kernel) the wait looks for sz's end every 50 ms; with one,
            // the bounded wait only covers a signal that comes just before the poll.
            int timeout = kill_at >= 0 || pidfd < 0 ? 50 : 200;
            if (const int nudge = relayed.nudge_wait_ms(now_ms()); nudge >= 0 && nudge < timeout) timeout = nudge;
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) {
                const ssize_t n = ::read(err[0], buf.data(), buf.size());
                if (n > 0) pass_lines(std::string_view(buf.data(), static_cast<size_t>(n)));
                else if (n == 0 || errno != EINTR) pipe_open = false;
            }
            if (fds[2].revents != 0 && relayed.fd >= 0 && !relayed.relay()) {
                ::close(relayed.fd);  // the pipe's end: a child of sz closed its copy too
                relayed.fd = -1;
            }
            relayed.nudge_if_due(now_ms());
        }
        t.written = written_by(pid);
        t.seconds = static_cast<double>(now_ms() - started_ms) / 1000;
        do w = ::waitpid(pid, &status, 0);
        while (w < 0 && errno == EINTR);
        if (pidfd >= 0) ::close(pidfd);
        ::fcntl(err[0], F_SETFL, O_NONBLOCK);
        // What sz wrote last, still in the pipe; not a child's that sz left holding it.
        if (relayed.fd >= 0) ::fcntl(relayed.fd, F_SETFL, O_NONBLOCK);
        while (relayed.fd >= 0 && relayed.relay()) {
        }
        t.escaped_ff = static_cast<int64_t>(relayed.stream.escaped_ff());
        t.escaped_controls = static_cast<int64_t>(relayed.stream.escaped_controls());
        for (ssize_t n; pipe_open && (n = ::read(err[0], buf.data(), buf.size())) > 0;) {
            pass_lines(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        for (const std::string& line : lines.finish()) {
            if (reports_skip(line)) ++t.skipped;
            write_line(line);
        }
        end_group(pid);
        g_child = 0;

        if (w == pid && WIFEXITED(status)) {
            t.status = WEXITSTATUS(status);
            if (t.status != 0) {
                t.result = TransferResult::failed;
                t.reason = argv[0] + " ended with status " + std::to_string(t.status);
            } else if (t.skipped > 0) {
                t.result = TransferResult::failed;
                t.reason = "the receiver skipped " + std::to_string(t.skipped) + " file(s)";
            } else {
                t.result = TransferResult::sent;
            }
        } else if (w == pid && WIFSIGNALED(status)) {
            t.signal = WTERMSIG(status);
            t.result = TransferResult::failed;
            t.reason = argv[0] + " was ended by signal " + std::to_string(t.signal) + " (" +
                       ::strsignal(t.signal) + ")";
        } else {
            t.result = TransferResult::failed;
            t.reason = "lost track of " + argv[0];
        }
    }
    ::close(err[0]);
    if (relayed.fd >= 0) ::close(relayed.fd);
    for (size_t i = 0; i < 3; ++i) sigaction(kPassedSignals[i], &old_actions[i], nullptr);
    return t;
}

}  // namespace dsz
