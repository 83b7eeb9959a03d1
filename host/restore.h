// What the host changed on descriptors it shares with its parent (terminal modes, the
// non-blocking flag) and must put back on every way out: a normal return, exit(), and the
// signals that end the program. The slots are plain data so that a signal handler can restore
// them.
#pragma once
#include <termios.h>

namespace host {

// Raw mode, the one way the host sets it on a terminal (a caller's tty, the sysop's console): no
// echo, no line editing, no signal keys, no translation of bytes either way. Speed, parity and
// stop bits stay as they were; eight_bits also sets 8-bit characters (the console), a caller's
// line keeps the character format the BBS set. min_bytes is VMIN (1: a read waits for a byte on
// a blocking descriptor, 0: it returns at once with what is there).
struct RawMode {
    bool eight_bits = false;
    cc_t min_bytes = 1;
};
termios raw_mode_of(const termios& mode, RawMode how);

// Remembers a descriptor's state to restore: its terminal mode (when saved_mode is not null),
// its file status flags (when saved_flags >= 0), and a byte sequence to write to it first
// (leave_sequence, a static string, or null). Returns the slot, -1 when all are taken.
int remember_state(int fd, const termios* saved_mode, int saved_flags, const char* leave_sequence);
// Restores one slot now and forgets it.
void restore_state(int slot);
// Restores every remembered slot (safe inside a signal handler); the slots stay remembered.
void restore_all_states();
// A file to remove on every way out (the console socket); one at a time, a path shorter than
// 256 bytes. forget_path_to_remove takes it back.
void remember_path_to_remove(const char* path);
void forget_path_to_remove();
// Once per process: restore at exit, and before SIGQUIT, SIGABRT and the crash signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, unless a sanitizer handles them) take the process down.
void install_restore_on_exit();
// Restores everything, then lets the signal do what it does by default.
[[noreturn]] void restore_and_reraise(int sig);

}  // namespace host
