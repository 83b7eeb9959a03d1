// The signals that reach the door: SIGHUP, SIGTERM and SIGINT are counted for the door to take
// (take_signal), SIGWINCH marks the sysop's terminal resized, and each writes a byte to a
// self-pipe that wakes the host's wait. A signal that comes kSignalsBeforeForce times before the
// door took it ends the running program and the door the hard way.
#include "host/host_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "host/linux_host.h"
#include "host/program.h"
#include "host/restore.h"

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

}  // namespace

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

void drain_signal_pipe() { drain_fd(g_pipe[0]); }

int signal_wake_fd() { return g_pipe[0]; }

bool take_resize() {
    if (!g_winch) return false;
    g_winch = 0;
    return true;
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

}  // namespace host
