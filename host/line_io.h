// What the descriptor lines share inside the host (fd_line.cpp, listen_line.cpp, pty_line.cpp,
// lines.cpp): the coarse clock their samples are paced by, the queue of bytes waiting for the
// descriptor and the queue of input read ahead, the drain on closing, the caller's raw mode, and
// the makers of the listening and pseudo-terminal lines.
//
// The machine touches its lines at nearly every safe point, so a line keeps its system calls
// few: once its user has called flush() (the machine does before it waits and every few
// milliseconds while busy), what the UART transmits is gathered and written in pieces of
// kSendAt bytes (a line open_line opens gathers from the start, for the machine, whose flushes
// send it); a user that never flushes gets every write sent at once, as before;
// input is read ahead in blocks; a read that found nothing, and the modem-line and hang-up
// samples, are not repeated within one tick of the coarse clock (a few milliseconds), unless
// the host's poll() saw the descriptor ready meanwhile.
#pragma once
#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/lines.h"
#include "host/restore.h"

namespace host {

inline uint64_t coarse_now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Most calls of a quiet line's read and modem sample are answered from what the line saw last:
// only one call in kLookEvery even reads the clock.
inline constexpr uint32_t kLookEvery = 64;
inline bool skip_look(uint32_t& calls) { return (++calls % kLookEvery) != 0; }

// Bytes a line took from the UART that the descriptor has not accepted yet, oldest first.
class OutQueue {
public:
    static constexpr size_t kCapacity = 16384;
    static constexpr size_t kSendAt = 8192;

    size_t pending() const { return buf_.size() - at_; }
    size_t take(const uint8_t* p, size_t n) {
        n = std::min(n, kCapacity - pending());
        if (at_ == buf_.size()) {
            buf_.clear();
            at_ = 0;
        } else if (at_ >= kCapacity / 2) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
        }
        if (buf_.capacity() == 0) buf_.reserve(kCapacity);
        buf_.insert(buf_.end(), p, p + n);
        return n;
    }
    // Writes with put(data, size) (-1: would block, -2: the line is dead) until it blocks.
    template <typename Put>
    void send(Put put) {
        while (pending() > 0) {
            ssize_t w = put(buf_.data() + at_, pending());
            if (w == -2) {
                clear();
                return;
            }
            if (w <= 0) return;
            at_ += static_cast<size_t>(w);
        }
        clear();
    }
    void clear() {
        buf_.clear();
        at_ = 0;
    }
    // A line's write(): straight to the descriptor with put() until the line's user first
    // flushes (start_gathering), then gathered and sent in pieces of kSendAt.
    template <typename Put>
    size_t write(const uint8_t* p, size_t n, Put put) {
        if (!gathering_) {
            ssize_t w = put(p, n);
            return w >= 0 ? static_cast<size_t>(w) : w == -1 ? 0 : n;
        }
        if (pending() + n > kCapacity) send(put);
        size_t taken = take(p, n);
        if (pending() >= kSendAt) send(put);
        return taken;
    }
    void start_gathering() { gathering_ = true; }
    void release() {
        if (pending() == 0) {
            std::vector<uint8_t>().swap(buf_);
            at_ = 0;
        }
    }

private:
    std::vector<uint8_t> buf_;
    size_t at_ = 0;
    bool gathering_ = false;  // the user flushes: writes are gathered
};

// Input read ahead from a descriptor, handed out as the UART asks for it.
class InQueue {
public:
    static constexpr size_t kBlock = 4096;
    size_t size() const { return end_ - at_; }
    uint8_t* fill_area() {
        if (!buf_) buf_ = std::make_unique<uint8_t[]>(kBlock);
        at_ = end_ = 0;
        return buf_.get();
    }
    void filled(size_t n) { end_ = n; }
    void release() {
        if (size() == 0) buf_.reset();
    }
    size_t give(uint8_t* out, size_t max) {
        size_t n = std::min(max, size());
        std::copy_n(buf_.get() + at_, n, out);
        at_ += n;
        return n;
    }

private:
    std::unique_ptr<uint8_t[]> buf_;
    size_t at_ = 0, end_ = 0;
};

// Waits up to timeout_ms for fd to take what q holds (closing, hanging up, running a program),
// and gives up sooner on a far side that has taken nothing for kDrainPatienceMs: a caller who
// stopped reading must not hold the door's end.
inline constexpr uint64_t kDrainPatienceMs = 200;
template <typename Put>
void drain_blocking(OutQueue& q, int fd, int timeout_ms, Put put) {
    uint64_t now = coarse_now_ns();
    const uint64_t end = now + static_cast<uint64_t>(timeout_ms) * 1'000'000u;
    uint64_t patience_end = now + kDrainPatienceMs * 1'000'000u;
    for (;;) {
        const size_t before = q.pending();
        q.send(put);
        now = coarse_now_ns();
        if (q.pending() != before) patience_end = now + kDrainPatienceMs * 1'000'000u;
        if (q.pending() == 0 || fd < 0 || now >= end || now >= patience_end) return;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 50) < 0 && errno != EINTR) return;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    }
}

inline constexpr int kDrainOnCloseMs = 2000;

// A tty that carries a caller: raw, its character format as the BBS set it.
inline termios caller_raw(const termios& t) { return raw_mode_of(t, RawMode{}); }

// listen:HOST:PORT on the listening socket listen_fd (listen_line.cpp).
std::unique_ptr<HostLine> make_listen_line(int listen_fd, std::string com);
// pty: the master side master of the pseudo-terminal called name (pty_line.cpp).
std::unique_ptr<HostLine> make_pty_line(int master, std::string name);

}  // namespace host
