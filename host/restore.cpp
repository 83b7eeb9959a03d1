// The table of descriptor states to put back, and the exit paths that put them back.
#include "host/restore.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace host {
namespace {

struct Slot {
    volatile sig_atomic_t used = 0;
    int fd = -1;
    bool has_mode = false;
    termios mode{};
    int flags = -1;
    const char* leave = nullptr;
};

constexpr int kSlots = 16;
Slot g_slots[kSlots];

// Written only outside signal handlers; a handler reads it whole or sees it empty.
char g_remove_path[256];
volatile sig_atomic_t g_remove_set = 0;
pid_t g_remove_owner = 0;  // a forked child that exits must not remove its parent's file

void remove_path() {
    if (g_remove_set && getpid() == g_remove_owner) unlink(g_remove_path);
}

void restore(const Slot& s) {
    if (s.leave) {
        size_t n = strlen(s.leave), done = 0;
        while (done < n) {
            ssize_t w = ::write(s.fd, s.leave + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
    if (s.has_mode) tcsetattr(s.fd, TCSANOW, &s.mode);
    if (s.flags >= 0) fcntl(s.fd, F_SETFL, s.flags);
}

void fatal_handler(int sig) { restore_and_reraise(sig); }

}  // namespace

termios raw_mode_of(const termios& mode, RawMode how) {
    termios t = mode;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (how.eight_bits) t.c_cflag |= CS8;
    t.c_cc[VMIN] = how.min_bytes;
    t.c_cc[VTIME] = 0;
    return t;
}

int remember_state(int fd, const termios* saved_mode, int saved_flags, const char* leave_sequence) {
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        if (s.used) continue;
        s.fd = fd;
        s.has_mode = saved_mode != nullptr;
        if (saved_mode) s.mode = *saved_mode;
        s.flags = saved_flags;
        s.leave = leave_sequence;
        s.used = 1;
        return i;
    }
    return -1;
}

void restore_state(int slot) {
    if (slot < 0 || slot >= kSlots || !g_slots[slot].used) return;
    restore(g_slots[slot]);
    g_slots[slot].used = 0;
}

void restore_all_states() {
    for (const Slot& s : g_slots)
        if (s.used) restore(s);
    remove_path();
}

void remember_path_to_remove(const char* path) {
    install_restore_on_exit();
    g_remove_set = 0;
    size_t n = strlen(path);
    if (n >= sizeof g_remove_path) return;
    memcpy(g_remove_path, path, n + 1);
    g_remove_owner = getpid();
    g_remove_set = 1;
}

void forget_path_to_remove() { g_remove_set = 0; }

void install_restore_on_exit() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit([] {
        for (int i = 0; i < kSlots; ++i) restore_state(i);
        remove_path();
    });
    struct sigaction sa {};
    sa.sa_handler = fatal_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGABRT, &sa, nullptr);
    // A crash is a way out too. A handler already there (a sanitizer's) is left alone: its
    // report matters more than the terminal's mode.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL)
            sigaction(sig, &sa, nullptr);
    }
}

void restore_and_reraise(int sig) {
    restore_all_states();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace host
