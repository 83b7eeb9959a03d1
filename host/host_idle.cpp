// The host's idle wait (idle_until: poll() on the lines, the consoles and the signals' self-pipe,
// to the machine's deadline), the drain of the lines before a program runs (drain_lines) and the
// look at whether the caller has gone (caller_gone).
#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "host/console_proxy.h"
#include "host/host_signals.h"
#include "host/idle_memory.h"
#include "host/line_io.h"
#include "host/linux_host.h"

namespace host {

void LinuxHost::idle_until(uint64_t deadline_ns, const pc::IdleHints& hints) {
    // A door can wait briefly before it opens its port (its drop file read through DOS is a row
    // of quiet safe points): a caller on the terminal must not see the sysop's screen meanwhile.
    if (!sysop_screen_undecidable_yet() || monotonic_ns() - start_ns_ >= kSysopScreenDecisionWaitNs)
        decide_sysop_screen();
    uint64_t now = monotonic_ns();
    uint64_t until = deadline_ns;
    if (tty_ && tty_->deadline_ns() != 0 && tty_->deadline_ns() < until) until = tty_->deadline_ns();
    // Not rounded up to a poll's millisecond, which made every key from the caller a millisecond
    // late (the UART's character time-out is 43 us after it). At least 0.1 ms: a paste, paced a
    // character each 10.85 us, wakes the host at most ten times a millisecond, each time for what
    // fell due. No wait while the console proxy holds keys for the machine.
    constexpr uint64_t kMinWaitNs = 100'000;
    constexpr uint64_t kMaxWaitNs = uint64_t{INT_MAX} * 1'000'000u;
    // No wait either while a signal that ends the session waits for the machine to take it.
    const uint64_t wait_ns = until > now && !proxy_->holds_keys() && !end_signal_pending()
                                 ? std::clamp(until - now, kMinWaitNs, kMaxWaitNs)
                                 : 0;
    const timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000u), static_cast<long>(wait_ns % 1'000'000'000u)};

    std::vector<pollfd> fds;
    std::vector<int> owner;  // -1 pipe, -2 console, -3 socket console, 0..3 line
    if (signal_wake_fd() >= 0) {
        fds.push_back({signal_wake_fd(), POLLIN, 0});
        owner.push_back(-1);
    }
    int cfd = proxy_->read_fd();
    if (proxy_->polls() != sysop_polls_at_poll_) sysop_readable_at_poll_ = false;
    if (cfd >= 0 && !sysop_readable_at_poll_) {
        fds.push_back({cfd, POLLIN, 0});
        owner.push_back(-2);
    }
    if (socket_) {
        socket_->add_poll_fds(fds);
        owner.resize(fds.size(), -3);
    }
    for (int i = 0; i < 4; ++i) {
        HostLine* l = lines_[i].get();
        if (!l) continue;
        // Input seen by an earlier wait and not read since: not a reason to wake again.
        if (l->reads() != reads_at_poll_[i]) readable_at_poll_[i] = false;
        bool taking = !readable_at_poll_[i] && !l->holds_input();
        int rfd = l->read_fd(), wfd = l->write_fd();
        bool want_out = wfd >= 0 && (hints.line_write_blocked[i] || l->wants_write());
        if (rfd >= 0 && wfd == rfd) {
            short ev = static_cast<short>((taking ? POLLIN : 0) | (want_out ? POLLOUT : 0));
            if (ev) {
                fds.push_back({rfd, ev, 0});
                owner.push_back(i);
            }
            continue;
        }
        if (rfd >= 0 && taking) {
            fds.push_back({rfd, POLLIN, 0});
            owner.push_back(i);
        }
        if (want_out) {
            fds.push_back({wfd, POLLOUT, 0});
            owner.push_back(i + 4);
        }
    }

    // The first long sleep after a busy moment gives back what the moment left behind.
    if (wait_ns < kLongSleepNs) {
        released_ = false;
    } else if (!released_) {
        for (auto& l : lines_)
            if (l) l->release_buffers();
        release_idle_memory();
        released_ = true;
    }
    int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    bool socket_ready = false;
    if (n > 0) {
        for (size_t k = 0; k < fds.size(); ++k) {
            short rev = fds[k].revents;
            if (!rev) continue;
            int o = owner[k];
            if (o == -1) {
                drain_signal_pipe();
            } else if (o == -2 && (rev & (POLLHUP | POLLERR | POLLNVAL))) {
                // The sysop's terminal went away: nothing left to draw on or read from.
                proxy_->attach(nullptr);
                tty_.reset();
            } else if (o == -3) {
                socket_ready = true;
            } else if (o == -2) {
                sysop_readable_at_poll_ = true;
                sysop_polls_at_poll_ = proxy_->polls();
            } else if (o < 4 && lines_[o]) {
                lines_[o]->after_poll(rev);
                readable_at_poll_[o] = (rev & POLLIN) != 0;
                reads_at_poll_[o] = lines_[o]->reads();
            } else if (o >= 4 && lines_[o - 4]) {
                lines_[o - 4]->after_poll(rev);
            }
        }
    }
    if (socket_ready && socket_) socket_->service();
    if (take_resize()) {
        if (tty_) tty_->resized();
    }
}

// What the lines hold goes out before a program that may write to the same connection runs:
// at most timeout_ms, and a line that takes nothing for kDrainPatienceMs is given up.
void LinuxHost::drain_lines(int timeout_ms) {
    constexpr uint64_t kDrainPatienceNs = kDrainPatienceMs * 1'000'000u;
    const uint64_t end = monotonic_ns() + static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    uint64_t progress_at = monotonic_ns();
    for (;;) {
        std::vector<pollfd> fds;
        for (auto& l : lines_) {
            if (!l) continue;
            l->flush();
            if (l->wants_write() && l->write_fd() >= 0) fds.push_back({l->write_fd(), POLLOUT, 0});
        }
        const uint64_t now = monotonic_ns();
        if (fds.empty() || now >= end || now - progress_at >= kDrainPatienceNs) return;
        const int n = poll(fds.data(), fds.size(), 10);
        if (n < 0 && errno != EINTR) return;
        if (n > 0) progress_at = monotonic_ns();  // a line took bytes again
    }
}

// The caller of an open line is certainly gone (the peer closed the socket, the pipe or the
// terminal), seen without reading the line: while a program runs on the sysop's side nobody
// reads it.
bool LinuxHost::caller_gone() {
    for (const auto& l : lines_) {
        if (!l) continue;
        if (l->facts().gone) return true;
        const int fd = l->read_fd();
        if (fd < 0) continue;
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    }
    return false;
}

}  // namespace host
