// The host's program runs (run_program): on the caller's line through the relay, on the sysop's
// terminal in its normal mode, or the sysop's shell on an attached console's pseudo-terminal,
// each watched for the signals and the hang-ups that end it.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/console_proxy.h"
#include "host/host_signals.h"
#include "host/linux_host.h"
#include "host/program.h"
#include "host/program_env.h"
#include "host/sysop_pty.h"

namespace host {

// A program on a COM port talks through the relay (program.cpp); one on the sysop's side gets
// the terminal in its normal mode, as the foreground job when the door is. The sysop's shell
// runs only on the sysop's own terminal or an attached console's pseudo-terminal: without
// either it is not run; on the sysop's terminal only when COMSPEC named it.
int LinuxHost::run_program(const std::vector<std::string>& argv, const pc::ProgramRun& how) {
    if (argv.empty() || argv[0].empty()) return -1;
    // What ends a program on the sysop's side: an end signal, or a caller who is gone (nobody
    // reads the line meanwhile).
    const auto ending_or_caller_gone = [this] { return end_signal_pending() || caller_gone(); };
    // The sysop's shell asked for from an attached console runs on that console's pseudo-
    // terminal; a SIGTERM or SIGHUP for the door hangs it up.
    if (how.sysop_shell && socket_ && socket_->take_shell_request()) {
        drain_lines(2000);
        return run_on_sysop_pty(*socket_, argv, ending_or_caller_gone, signal_wake_fd());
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
    if (on_terminal) watch.session_ending = ending_or_caller_gone;
    else watch.session_ending = [] { return end_signal_pending(); };
    watch.wake_fd = signal_wake_fd();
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

}  // namespace host
