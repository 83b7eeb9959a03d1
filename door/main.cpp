// The door executable: the Linux host from the environment, a PC on it, then the door. Its exit
// status is the one the door ends with (a partition's errorlevel, or 1).
//
// A COM port on a listen: line or a fresh pseudo-terminal has no carrier until a caller connects
// (or a terminal program opens the other end), and the door would end at once for want of one;
// so the door waits here for its caller first, as a BBS starts a door only with a caller on line.
//
// The door's log is quin.log in the directory the door starts in; QUIN_LOG names another file,
// "-" standard error or "none" no log, and QUIN_LOG_MAX its size before it is rotated.
#include <cstdlib>

#include "door/quin.h"
#include "host/linux_host.h"
#include "pc/machine.h"

namespace {
void wait_for_callers(host::LinuxHost& linux_host) {
    for (int i = 0; i < 4; ++i) {
        const host::LineKind kind = linux_host.config().lines[static_cast<size_t>(i)].kind;
        if (kind != host::LineKind::listen && kind != host::LineKind::pty) continue;
        pc::Line* line = linux_host.line(i);
        while (line != nullptr && !line->modem().dcd) {
            linux_host.idle_until(linux_host.monotonic_ns() + 100'000'000, pc::IdleHints{});
            if (linux_host.take_signal() != 0) return;
        }
    }
}
}  // namespace

int main(int argc, char** argv) {
    // The host and the machine live in static storage, so the closing handler the door registers
    // still reaches the caller and the screen on every way out.
    host::boot_machine_from_environment();
    host::booted_host().set_log(host::log_settings_from_environment(
        [](const char* name) { return std::getenv(name); }, "quin.log", "QUIN_LOG", "QUIN_LOG_MAX"));
    if (argc >= 2) wait_for_callers(host::booted_host());
    return quin::quin_main(argc, argv);
}
