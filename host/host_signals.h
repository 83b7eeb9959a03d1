// The host's signal state, shared inside the host by the boot (linux_host.cpp), the idle wait
// (host_idle.cpp) and program runs (program_run.cpp); the handlers are in host_signals.cpp.
#pragma once

namespace host {

// Installs the handlers (SIGHUP, SIGTERM, SIGINT, SIGWINCH; SIGPIPE ignored) and the self-pipe,
// once per process.
void install_signals();
// A signal that ends the session waits for the door (SIGHUP, SIGTERM, SIGINT).
bool end_signal_pending();
// The self-pipe's reading end, readable once a signal came (-1 without a pipe).
int signal_wake_fd();
// Empties the self-pipe after a wait woke for it.
void drain_signal_pipe();
// The sysop's terminal was resized since the last call.
bool take_resize();

}  // namespace host
