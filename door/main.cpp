// The door executable: the Linux host from the environment, a PC on it, then the door. Its exit
// status is the one the door ends with (a partition's errorlevel, or 1).
//
// A COM port on a listen: line or a fresh pseudo-terminal has no carrier until a caller connects
// (or a terminal program opens the other end), and the door would end at once for want of one;
// so the door waits here for its caller first, as a BBS starts a door only with a caller on line.
//
// QUIN_DIR names the door's directory (configuration, display files, log): the door changes to it
// before anything is read, after a relative drop-file path has been made absolute against the
// directory the BBS started the door in. The kit upper-cases its arguments as DOS did; it gets
// copies, so that `ps` still shows what the BBS passed.
//
// The door's log is quin.log in the door's directory; QUIN_LOG names another file, "-" standard
// error or "none" no log, and QUIN_LOG_MAX its size before it is rotated.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/program_words.h"
#include "door/quin.h"
#include "host/door_log.h"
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
// The reason the door cannot start before it has a host: on standard output, where the door's
// opening errors go (a BBS shows it to the caller for a moment), on standard error too when that
// is not the same file (there it reaches the BBS's log), and in the door's log, which is then
// quin.log in the directory the door was started in (or QUIN_LOG).
void say_cannot_start(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    struct stat err {}, out {}, in {};
    const bool have_err = fstat(2, &err) == 0;
    auto same = [&](const struct stat& other) {
        if (S_ISCHR(err.st_mode) && S_ISCHR(other.st_mode)) return err.st_rdev == other.st_rdev;
        return err.st_dev == other.st_dev && err.st_ino == other.st_ino;
    };
    const bool own_err = have_err && !(fstat(1, &out) == 0 && same(out)) && !(fstat(0, &in) == 0 && same(in));
    if (own_err) std::fprintf(stderr, "quin: %s\n", text.c_str());
    host::LogSettings settings = host::log_settings_from_environment(
        [](const char* name) { return std::getenv(name); }, "quin.log", "QUIN_LOG", "QUIN_LOG_MAX");
    // Standard error has had the text already; a log that cannot be written is said there too.
    if (settings.kind == host::LogSettings::Kind::file) {
        host::DoorLog log(settings);
        log.write(text);
        if (const std::string why = log.take_refusal(); !why.empty() && own_err)
            std::fprintf(stderr, "quin: %s\n", why.c_str());
    }
}

// Changes to QUIN_DIR when it is set; a relative drop-file path is made absolute first. False
// (said as above) when the directory cannot be entered.
bool enter_door_directory(std::vector<std::string>& args) {
    const char* dir = std::getenv("QUIN_DIR");
    if (dir == nullptr || *dir == '\0') return true;
    if (args.size() >= 2 && !args[1].empty() && args[1][0] != '/') {
        std::vector<char> cwd(4096);
        if (getcwd(cwd.data(), cwd.size()) != nullptr) args[1] = std::string(cwd.data()) + "/" + args[1];
    }
    if (chdir(dir) != 0) {
        say_cannot_start(std::string("Cannot enter the door's directory QUIN_DIR=") + dir + ": " + std::strerror(errno));
        return false;
    }
    return true;
}
constexpr const char* kUsage =
    "Usage: quin DROPFILE [PORT:AAAA:X | PORT:F:n]\n"
    "\n"
    "The BBS menu door, started by the BBS for one caller with the caller's drop\n"
    "file (DOOR.SYS, DORINFOx.DEF, CALLINFO.BBS, GENERIC.SYS or PCBOARD.SYS, by its\n"
    "name). It reads QUINUSER.DAT and QUINPART.DAT (written by qntsetup) and its\n"
    "display files from the current directory.\n"
    "\n"
    "  QUIN_DIR          the door's directory, entered before anything is read\n"
    "  QUIN_LOG          the log (default quin.log in the door's directory;\n"
    "                    \"-\" standard error, \"none\" no log)\n"
    "  QUIN_LOG_MAX      the log's size in bytes before it is rotated\n"
    "  DOORKIT_COMn      the caller's line behind COM port n\n"
    "  DOORKIT_DRIVE_X   the host directory of DOS drive X:\n"
    "  DOORKIT_CONSOLE   the sysop's console (tty, socket, tty,socket or none)\n"
    "  COMSPEC           the interpreter F5 runs on the door's own terminal\n"
    "\n"
    "  --help            this text\n"
    "  --version         the door's version\n"
    "See quin(1).\n";
}  // namespace

int main(int argc, char** argv) {
    if (auto status = config::answer_help_or_version(argc, argv, "quin", kUsage)) return *status;
    // The door's waits end on short deadlines (the UART's character time-out, 43 us after a
    // caller's byte, held to the host's least wait of 0.1 ms): the kernel's default slack of
    // 50 us made each of them up to half as long again, and every key the caller typed that late.
    // The transfer driver it starts inherits the setting.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::vector<std::string> args(argv, argv + argc);
    if (!enter_door_directory(args)) return 1;
    // The kit writes into its arguments (DOS upper-cased them): give it copies.
    std::vector<std::vector<char>> copies;
    std::vector<char*> copy_argv;
    copies.reserve(args.size());
    copy_argv.reserve(args.size() + 1);
    for (const std::string& a : args) copies.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
    for (auto& c : copies) copy_argv.push_back(c.data());
    copy_argv.push_back(nullptr);
    // The host and the machine live in static storage, so the closing handler the door registers
    // still reaches the caller and the screen on every way out.
    host::boot_machine_from_environment();
    host::booted_host().set_log(host::log_settings_from_environment(
        [](const char* name) { return std::getenv(name); }, "quin.log", "QUIN_LOG", "QUIN_LOG_MAX"));
    if (argc >= 2) wait_for_callers(host::booted_host());
    return quin::quin_main(argc, copy_argv.data());
}
