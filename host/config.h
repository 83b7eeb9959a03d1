// The host's configuration, read from the environment before anything else happens:
//   DOORKIT_COM1 .. DOORKIT_COM4   the line of each COM port (see line_spec.h); unset: stdio
//   DOORKIT_FOSSIL                 COM ports that also have a FOSSIL driver ("1,2", "COM1", "none")
//   DOORKIT_CONSOLE                tty, none, socket, socket:PATH, or tty with a socket
//                                  (tty,socket); unset: decided when the door first waits (local:
//                                  tty, a caller on stdio: none)
//   DOORKIT_DRIVE_A .. DOORKIT_DRIVE_Z   host directories for DOS drive letters
//   DOORKIT_DOOR32                 local: a DOOR32.SYS of comm type 0 is a local session; remote
//                                  (the default): its caller is on COM1 like every other's
#pragma once
#include <array>
#include <functional>
#include <string>

#include "host/line_spec.h"
#include "pc/machine.h"

namespace host {

enum class SysopScreenChoice { automatic, tty, none };

// 'A'..'Z'; empty: not mapped.
using DriveMap = std::array<std::string, 26>;

struct HostConfig {
    std::array<LineSpec, 4> lines;      // COM1..COM4
    // DOORKIT_COMn was set: the sysop's line wins over the one a DOOR32.SYS names.
    std::array<bool, 4> line_set{};
    SysopScreenChoice sysop_screen = SysopScreenChoice::automatic;
    bool sysop_socket = false;     // also listen for attachable consoles (sysop_socket.h)
    std::string sysop_socket_path;  // socket:PATH; empty: the default directory and name
    DriveMap drives;
    pc::MachineConfig machine;
};

using EnvLookup = std::function<const char*(const char* name)>;

// False with a one-line reason ("DOORKIT_COM1: ...") on the first bad value.
bool parse_config(const EnvLookup& env, HostConfig& config, std::string& error);

// Only DOORKIT_DRIVE_A .. DOORKIT_DRIVE_Z (each an existing directory), for host programs that
// take DOS names from the door; parse_config reads them the same way.
bool parse_drive_map(const EnvLookup& env, DriveMap& drives, std::string& error);

}  // namespace host
