// quin-console: the sysop's console for doors that run without a terminal of the sysop's
// (DOORKIT_CONSOLE=socket). Lists the running doors, or attaches this terminal to one of them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/program_words.h"
#include "host/sysop_socket_dir.h"
#include "quin-console/attach.h"

namespace {

namespace proto = host::sysop_protocol;

// Printed by config::answer_help_or_version for --help and by main itself for -h. The exit rules
// and argument handling in main have to stay in step with this text.
constexpr const char* kHelp =
    "Usage: quin-console [PATH | --node N | --list]\n"
    "\n"
    "The sysop's console of doors started with DOORKIT_CONSOLE=socket (or tty,socket).\n"
    "Each such door listens on a socket in $XDG_RUNTIME_DIR/quin/, or, when that was not\n"
    "set for the door, in $TMPDIR/quin-UID/ (/tmp/quin-UID/ without TMPDIR), open only to\n"
    "its own user and root. Both directories are searched, so a door a BBS started\n"
    "without XDG_RUNTIME_DIR is found from a shell that has it.\n"
    "\n"
    "  --list       list the running doors: node, port, caller, minutes left, since when\n"
    "  --node N     attach to the door of node N\n"
    "  PATH         attach to the door listening at PATH (DOORKIT_CONSOLE=socket:PATH)\n"
    "  (nothing)    attach to the only running door, or list them when there are several\n"
    "\n"
    "Attached, the terminal shows the door's 80x25 screen with its status rows, and the keys go to\n"
    "the door as the PC keyboard's keys (function keys, Alt and Ctrl keys too; Ctrl-C is\n"
    "Ctrl-Break). The row below the screen (or the terminal's title, when the terminal has only 25\n"
    "rows) is the console's own line.\n"
    "  Ctrl-]       detaches; the door runs on\n"
    "  Ctrl-T       on a console that watches, takes the keys (the first console to attach holds\n"
    "               them; the one that held them is told and watches)\n"
    "Several consoles may watch one door. A console that stops reading is dropped once 256 KiB\n"
    "wait for it; the door never waits for a console.\n"
    "\n"
    "  --help       this text;  --version  the version\n";

// A door that answered while the directories were searched. The info is a snapshot from that
// moment; the path is what attach later uses to open a new connection.
struct Door {
    std::string path;
    proto::Info info;
};

// Probes the sockets one after another: connect, read the first frame, hang up. A door that
// accepts but stays silent holds up the search for read_info's default wait of 1500 ms before the
// next one is tried.
std::vector<Door> running_doors(const std::string& dir) {
    std::vector<Door> out;
    for (const std::string& path : host::list_sysop_sockets(dir)) {
        std::string error;
        int fd = quin_console::connect_to(path, error);
        if (fd < 0) continue;  // a stale socket: its door was killed (the next door sweeps it)
        Door d{path, {}};
        // A socket that sends no valid info in time is left out silently, its reason dropped; the
        // descriptor is closed either way.
        if (quin_console::read_info(fd, d.info, error)) out.push_back(d);
        close(fd);
    }
    return out;
}

// The directories doors of this user listen in: the one a door with this environment uses, and
// $TMPDIR/quin-UID/ (/tmp without TMPDIR), where a door started without XDG_RUNTIME_DIR (by a
// BBS, a service) listens.
std::vector<std::string> socket_dirs() {
    // The directory from the real environment comes first; main's messages name the directories in
    // this order.
    std::vector<std::string> dirs = {host::sysop_socket_dir([](const char* n) { return std::getenv(n); })};
    // Asks the same function again with XDG_RUNTIME_DIR hidden, so the fallback path follows the
    // rule a door without that variable uses, with no second copy of the rule here.
    const std::string fallback = host::sysop_socket_dir([](const char* n) -> const char* {
        return std::string_view(n) == "XDG_RUNTIME_DIR" ? nullptr : std::getenv(n);
    });
    // With XDG_RUNTIME_DIR unset both lookups agree. Searching that directory twice would list
    // each door twice, and a single running door would then count as several in main.
    if (fallback != dirs[0]) dirs.push_back(fallback);
    return dirs;
}

// Takes seconds since the epoch and gives local time. With a four-digit year the text is 16
// characters, the width of the SINCE column in print_list.
std::string since_text(int64_t since) {
    time_t t = static_cast<time_t>(since);
    tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

void print_list(const std::vector<Door>& doors) {
    std::printf("%-6s %-5s %-25s %-6s %-16s %s\n", "NODE", "PORT", "CALLER", "LEFT", "SINCE", "SOCKET");
    for (const Door& d : doors) {
        std::string port = d.info.com > 0 ? "COM" + std::to_string(d.info.com) : "local";
        // Negative minutes mean there is no figure to show; 0 is a real value and prints as 0.
        std::string left = d.info.minutes_left >= 0 ? std::to_string(d.info.minutes_left) : "-";
        std::string node = d.info.node.empty() ? "-" : quin_console::printable(d.info.node);
        std::string caller = d.info.caller.empty() ? "(no caller yet)" : quin_console::printable(d.info.caller);
        std::printf("%-6s %-5s %-25s %-6s %-16s %s\n", node.c_str(), port.c_str(), caller.c_str(),
                    left.c_str(), since_text(d.info.since).c_str(), d.path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = config::answer_help_or_version(argc, argv, "quin-console", kHelp)) return *status;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "-h") {
        std::fputs(kHelp, stdout);
        return 0;
    }
    bool list = false;
    std::string node, path;
    // A --node without a value after it, or a second path, falls through to the unknown-argument
    // error. The word after --node is taken as it stands, even when it begins with a dash.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--list") list = true;
        else if (args[i] == "--node" && i + 1 < args.size()) node = args[++i];
        else if (!args[i].starts_with("-") && path.empty()) path = args[i];
        else {
            std::fprintf(stderr, "quin-console: unknown argument %s (see --help)\n", args[i].c_str());
            return 2;
        }
    }
    // A path goes straight to attach without a directory search, so --node or --list given beside
    // it has no effect.
    if (!path.empty()) return quin_console::attach(path);

    std::vector<Door> doors;
    const std::vector<std::string> dirs = socket_dirs();
    // Set once a directory exists and passes the check, which keeps "nowhere to look" apart from
    // "looked and found no door" below.
    bool usable = false;
    for (const std::string& dir : dirs) {
        if (access(dir.c_str(), F_OK) != 0) continue;
        std::string error;
        // A directory that fails the check is reported and skipped; the other one is still
        // searched.
        if (!host::check_private_dir(dir, error)) {
            std::fprintf(stderr, "quin-console: %s; not used\n", error.c_str());
            continue;
        }
        usable = true;
        for (Door& d : running_doors(dir)) doors.push_back(std::move(d));
    }
    if (!usable) {
        if (dirs.size() == 1)
            std::fprintf(stderr, "quin-console: no door is running (%s does not exist)\n", dirs[0].c_str());
        else
            std::fprintf(stderr, "quin-console: no door is running (neither %s nor %s exists)\n", dirs[0].c_str(),
                         dirs[1].c_str());
        return 1;
    }
    // Tested before --list, so --node wins when both are given. The node is compared as exact
    // text: "1" does not find a door on node "01".
    if (!node.empty()) {
        std::vector<Door> match;
        for (const Door& d : doors)
            if (d.info.node == node) match.push_back(d);
        if (match.size() == 1) return quin_console::attach(match[0].path);
        if (match.empty()) {
            std::fprintf(stderr, "quin-console: no running door on node %s\n", node.c_str());
            return 1;
        }
        std::fprintf(stderr, "quin-console: several doors on node %s; name one by its socket:\n", node.c_str());
        print_list(match);
        return 2;
    }
    // With no doors this prints only the heading and still succeeds, whereas a call without
    // arguments fails with 1 in that case.
    if (list) {
        print_list(doors);
        return 0;
    }
    if (doors.empty()) {
        std::fprintf(stderr, "quin-console: no door is running\n");
        return 1;
    }
    // attach connects afresh, so a door that ended since the search is reported there and gives
    // status 1.
    if (doors.size() == 1) return quin_console::attach(doors[0].path);
    print_list(doors);
    std::fprintf(stderr, "quin-console: several doors are running; name one with --node N or its socket\n");
    // Status 2 asks for a different command line, as for an unknown argument or an ambiguous node;
    // 1 means no door was found.
    return 2;
}
