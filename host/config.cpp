// Reading the host's configuration from the environment.
#include "host/config.h"

#include <sys/stat.h>

#include <cctype>

namespace host {
namespace {

// "tty", "none", "socket", "socket:PATH", or tty and a socket joined by a comma in either order.
bool parse_sysop_screen(const std::string& s, HostConfig& config, std::string& error) {
    // The reason is set before parsing, so each failing return below already carries it;
    // parse_config puts the variable's name and value in front.
    error = "is not a console (tty, none, socket, socket:PATH or tty,socket)";
    bool tty = false, none = false;
    size_t pos = 0;
    // The <= lets an empty last item through the loop: "tty," ends with pos 4 equal to the size,
    // yields "" and is refused.
    while (pos <= s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos) end = s.size();
        std::string item = s.substr(pos, end - pos);
        pos = end + 1;
        if (item == "tty" && !tty) {
            tty = true;
        } else if (item == "none" && !none) {
            none = true;
        } else if ((item == "socket" || item.starts_with("socket:")) && !config.sysop_socket) {
            config.sysop_socket = true;
            // "socket:" is seven characters, so only a longer item carries a path; a bare
            // "socket:" is refused.
            if (item.size() > 7) config.sysop_socket_path = item.substr(7);
            else if (item != "socket") return false;
        } else {
            return false;
        }
    }
    if (none && (tty || config.sysop_socket)) return false;
    // A socket without tty gives none here, with sysop_socket still true; "tty,socket" gives tty
    // and the socket together.
    config.sysop_screen = tty ? SysopScreenChoice::tty
                          : none || config.sysop_socket ? SysopScreenChoice::none
                                                        : SysopScreenChoice::automatic;
    return true;
}

}  // namespace

bool parse_drive_map(const EnvLookup& env, DriveMap& drives, std::string& error) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string name = std::string("DOORKIT_DRIVE_") + letter;
        const char* v = env(name.c_str());
        if (!v) continue;
        struct stat st {};
        // A variable set to an empty string is an error here, whereas an empty DOORKIT_COMn counts
        // as unset. stat follows symbolic links, so a link to a directory passes.
        if (!*v || stat(v, &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = name + ": \"" + v + "\" is not a directory";
            return false;
        }
        // Trailing slashes go, but a lone "/" stays: "/srv/c//" becomes "/srv/c".
        std::string dir = v;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        drives[static_cast<size_t>(letter - 'A')] = dir;
    }
    return true;
}

bool parse_config(const EnvLookup& env, HostConfig& config, std::string& error) {
    // Starting from defaults matters beyond old values: parse_sysop_screen takes a sysop_socket
    // that is already true for a repeated item.
    config = HostConfig{};
    for (int i = 0; i < 4; ++i) {
        std::string name = "DOORKIT_COM" + std::to_string(i + 1);
        const char* v = env(name.c_str());
        LineSpec& spec = config.lines[static_cast<size_t>(i)];
        // Unset and empty both fall back to stdio and leave line_set false, so the default is not
        // mistaken for the sysop's choice.
        if (!v || !*v) {
            parse_line_spec("stdio", spec, error);
        } else if (!parse_line_spec(v, spec, error)) {
            error.insert(0, name + ": ");
            return false;
        } else {
            config.line_set[static_cast<size_t>(i)] = true;
        }
        // Runs for the stdio default too, so the machine's UART model matches the line's spec on
        // all four ports.
        config.machine.uart_model[static_cast<size_t>(i)] = spec.model;
    }

    if (const char* v = env("DOORKIT_FOSSIL"); v && *v) {
        std::string s = v;
        if (s != "none") {
            size_t pos = 0;
            while (pos <= s.size()) {
                size_t end = s.find_first_of(", ", pos);
                if (end == std::string::npos) end = s.size();
                std::string item = s.substr(pos, end - pos);
                pos = end + 1;
                // Comma and space each separate, so "1, 2" yields an empty item between them,
                // which is skipped.
                if (item.empty()) continue;
                std::string up;
                for (char c : item) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (up.starts_with("COM")) up = up.substr(3);
                // The size is tested first, which keeps up[0] from being read when "COM" stood
                // alone and left nothing. "com2" becomes "2" and sets index 1 below.
                if (up.size() != 1 || up[0] < '1' || up[0] > '4') {
                    error = "DOORKIT_FOSSIL: \"" + item + "\" is not a COM port (1 to 4, or COM1 to COM4)";
                    return false;
                }
                config.machine.fossil[static_cast<size_t>(up[0] - '1')] = true;
            }
        }
    }

    if (const char* v = env("DOORKIT_CONSOLE"); v && *v) {
        std::string s = v;
        if (!parse_sysop_screen(s, config, error)) {
            error = "DOORKIT_CONSOLE: \"" + s + "\" " + error;
            return false;
        }
    }

    // Read by the kit's DOOR32.SYS reader; checked here with every other value.
    if (const char* v = env("DOORKIT_DOOR32"); v && *v && std::string(v) != "local" && std::string(v) != "remote") {
        error = std::string("DOORKIT_DOOR32: \"") + v + "\" is neither local nor remote";
        return false;
    }

    return parse_drive_map(env, config.drives, error);
}

}  // namespace host
