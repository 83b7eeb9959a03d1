// The relay between a program on a pseudo-terminal and the attached consoles.
#include "host/sysop_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/program.h"

namespace host {

namespace {

// The longest wait of the shell's life: session_ending is asked at least this often.
constexpr int kLookMs = 50;

}  // namespace

int run_on_sysop_pty(SysopSocket& sysop, const std::vector<std::string>& argv,
                     const std::function<bool()>& session_ending, int wake_fd) {
    if (argv.empty() || argv[0].empty()) return -1;
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(sysop.pty_rows() > 0 ? sysop.pty_rows() : 25);
    ws.ws_col = static_cast<unsigned short>(sysop.pty_cols() > 0 ? sysop.pty_cols() : 80);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return -1;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    if (!sysop.pty_begin()) {
        close(master);
        close(slave);
        return -1;
    }
    // The program leads a session of its own with the pseudo-terminal as its controlling
    // terminal, so that a hang-up reaches it and everything it started.
    StartedProgram p = start_program(argv, {}, Leader::session, [slave] {
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
    });
    close(slave);
    if (p.pid < 0) {
        close(master);
        sysop.pty_end();
        return -1;
    }
    const pid_t pid = p.pid;
    int rows = ws.ws_row, cols = ws.ws_col;
    Ender ender(pid);  // the program leads its own session: its whole group
    for (;;) {
        // The session must end, or no console is left to use the shell: it is hung up.
        if (!ender.started() && ((session_ending && session_ending()) || !sysop.has_key_holder())) ender.begin();
        ender.tick();
        std::vector<pollfd> fds{{master, POLLIN, 0}};
        sysop.add_poll_fds(fds);
        if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
        int timeout = ender.wait_ms();
        if (timeout < 0 || timeout > kLookMs) timeout = kLookMs;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (wake_fd >= 0 && (fds.back().revents & POLLIN)) drain_fd(wake_fd);
        sysop.service();
        std::string in = sysop.take_pty_input();
        for (size_t done = 0; done < in.size();) {
            ssize_t w = ::write(master, in.data() + done, in.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        if (sysop.pty_rows() > 0 && (sysop.pty_rows() != rows || sysop.pty_cols() != cols)) {
            rows = sysop.pty_rows();
            cols = sysop.pty_cols();
            winsize now{};
            now.ws_row = static_cast<unsigned short>(rows);
            now.ws_col = static_cast<unsigned short>(cols);
            ioctl(master, TIOCSWINSZ, &now);
        }
        if (fds[0].revents & POLLIN) {
            char buf[16384];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                sysop.pty_output(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO: the program and everything it started closed the terminal
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
    close(master);
    int status = 0;
    pid_t w;
    do w = waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    end_program(p);
    sysop.pty_end();
    return w == pid ? dos_return_code(status) : -1;
}

}  // namespace host
