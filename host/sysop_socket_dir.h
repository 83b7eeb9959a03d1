// Where the doors' console sockets live and how they are made safe: the private directory
// ($XDG_RUNTIME_DIR/quin, or $TMPDIR/quin-UID, /tmp without TMPDIR), checked to be the user's own and closed to everyone
// else; the socket names (node, COM port, process id); telling a live socket from a stale one
// left by a killed door; listening without ever taking a live door's socket over; and the peer
// credential check every connection passes. Used by the door (sysop_socket.*) and by the
// console program.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/config.h"

namespace host {

// The directory of the console sockets for this user (not created).
std::string sysop_socket_dir(const EnvLookup& env);
// Makes dir (and, under XDG_RUNTIME_DIR, nothing above it) mode 0700 when it is missing, then
// checks it: a real directory (not a symbolic link), owned by this user, no access for group or
// others. False with the reason otherwise; nothing is changed on a directory that fails.
bool ensure_private_dir(const std::string& dir, std::string& error);
// Checks an existing directory the same way, without creating it.
bool check_private_dir(const std::string& dir, std::string& error);

// "node<N>-com<P>-<pid>.sock"; the node keeps only its letters and digits (it comes from the
// drop file) and may be blank.
std::string sysop_socket_name(std::string_view node, int com, int pid);
// True for names sysop_socket_name makes.
bool is_sysop_socket_name(std::string_view name);

enum class SocketProbe { absent, live, stale, not_a_socket };
// Whether a door listens at path: a socket nobody listens on any more is stale.
SocketProbe probe_socket(const std::string& path);

// Listens at path, mode 0600, non-blocking and close-on-exec: the socket is made under a
// temporary name and renamed into place, so that the name only ever names a listening socket.
// A stale socket there is replaced; a live one, or anything that is not a socket, is left alone
// (-1 with the reason).
int listen_sysop_socket(const std::string& path, std::string& error);
// Removes the stale console sockets in dir (those of killed doors).
void sweep_stale_sockets(const std::string& dir);
// The console sockets in dir, sorted by name (paths).
std::vector<std::string> list_sysop_sockets(const std::string& dir);

// Whether a peer of this user id may attach to a door running as self: the same user, or root.
bool peer_uid_allowed(uid_t peer, uid_t self);
// The peer's credentials of a connected Unix-domain socket; false when they cannot be read.
bool peer_credentials(int fd, uid_t& uid, pid_t& pid);

}  // namespace host
