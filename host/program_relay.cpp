// The relay of a program on a caller's line. See program_relay.h.
#include "host/program_relay.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "host/lines.h"
#include "host/restore.h"

namespace host {
namespace {

// The pipe between the two splices, and the buffer where a side refuses splice: a ZMODEM
// sender's stream moves in pieces this large, so a 16 MiB download takes a few hundred wake-ups.
constexpr int kPipeBytes = 1 << 18;
constexpr size_t kBufferBytes = 1 << 18;
// While a program streams, after a wake-up that moved less than kGatherBytes of its output its
// socket is read again kGatherUs later (other descriptors still wake the relay at once): at
// loopback speed a few dozen ZMODEM subpackets, well within the socket's buffer. Only once the
// stream has moved kGatherAfterBytes: the piece a stream ends with (a ZMODEM sender's ZEOF, after
// which it waits for the caller) can wait out one gathering, and a short stream (a small file,
// some 3 ms through at loopback speed) would pay that wait on its every turnaround, where a long
// one (kGatherAfterBytes take sz some 2 ms) pays a tenth of its own time at most.
constexpr size_t kGatherBytes = 65536;
constexpr int64_t kGatherUs = 200;
constexpr size_t kGatherAfterBytes = size_t{256} * 1024;
// How often a plain line is asked for its carrier.
constexpr uint64_t kLookNs = 50'000'000;
// What the line holds back goes out as soon as the relay has passed on all the program wrote
// (its socket read empty); this is only the guard for a wake-up that did not see it.
constexpr int64_t kPauseUs = 2000;
// The filtered path's piece.
constexpr size_t kFilteredBlock = 65536;

uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

ssize_t put(int fd, const uint8_t* p, size_t n) {
    ssize_t w = send(fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w < 0 && errno == ENOTSOCK) w = ::write(fd, p, n);
    return w;
}

}  // namespace

Flow::~Flow() {
    for (int fd : pipe_)
        if (fd >= 0) close(fd);
}

void Flow::open(int from, int to) {
    from_ = from;
    to_ = to;
    if (pipe2(pipe_.data(), O_NONBLOCK | O_CLOEXEC) == 0) {
        int got = fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
        if (got < 0) got = fcntl(pipe_[1], F_GETPIPE_SZ);
        pipe_capacity_ = got > 0 ? static_cast<size_t>(got) : 4096;
        splice_in_ = splice_out_ = true;
    }
}

// Reads into the pipe or the buffer; bytes taken.
size_t Flow::fill() {
    if (from_ended_ || from_ < 0 || source_ended_ || !readable_) return 0;
    if (splice_in_ && splice_out_) {
        if (held_ >= pipe_capacity_) return 0;
        const size_t room = pipe_capacity_ - held_;
        ssize_t r = splice(from_, nullptr, pipe_[1], nullptr, room, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
        drained_ = r < static_cast<ssize_t>(room);
        if (r > 0) {
            held_ += static_cast<size_t>(r);
            return static_cast<size_t>(r);
        }
        if (r == 0) {
            from_ended_ = true;
            return 0;
        }
        if (errno != EINVAL) {
            // (A pipe full before its capacity answers EAGAIN too: the poll for the source
            // then says at once that it has bytes.)
            if (!would_block(errno)) from_ended_ = true;
            else readable_ = false;
            return 0;
        }
        splice_in_ = false;  // this source refuses splice: a buffer from now on
    }
    if (held_ > 0) return 0;  // the buffer is emptied before it is filled again
    if (buf_.empty()) buf_.resize(kBufferBytes);
    ssize_t r = recv(from_, buf_.data(), buf_.size(), MSG_DONTWAIT);
    if (r < 0 && errno == ENOTSOCK) r = ::read(from_, buf_.data(), buf_.size());
    drained_ = r < static_cast<ssize_t>(buf_.size());
    if (r > 0) {
        at_ = 0;
        held_ = static_cast<size_t>(r);
        return held_;
    }
    if (r == 0 || !would_block(errno)) from_ended_ = true;
    else readable_ = false;
    return 0;
}

// Writes what is held; bytes written.
size_t Flow::empty() {
    if (held_ == 0) return 0;
    if (stopped_ || to_failed_) {
        held_ = 0;
        at_ = 0;
        if (pipe_[0] >= 0) {
            std::array<uint8_t, 4096> sink{};
            while (::read(pipe_[0], sink.data(), sink.size()) > 0) {
            }
        }
        return 0;
    }
    if (!writable_) return 0;
    if (splice_in_ && splice_out_) {
        ssize_t w = splice(pipe_[0], nullptr, to_, nullptr, held_, SPLICE_F_NONBLOCK | SPLICE_F_MOVE);
        if (w > 0) {
            held_ -= static_cast<size_t>(w);
            return static_cast<size_t>(w);
        }
        if (w < 0 && would_block(errno)) {
            writable_ = false;
            return 0;
        }
        if (w < 0 && errno == EINVAL) {
            // This end refuses splice: what the pipe holds moves to the buffer.
            splice_out_ = false;
            buf_.resize(std::max(kBufferBytes, held_));
            size_t got = 0;
            while (got < held_) {
                ssize_t r = ::read(pipe_[0], buf_.data() + got, held_ - got);
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            held_ = got;
            at_ = 0;
            return empty();
        }
        to_failed_ = true;
        return empty();
    }
    ssize_t w = put(to_, buf_.data() + at_, held_);
    if (w > 0) {
        at_ += static_cast<size_t>(w);
        held_ -= static_cast<size_t>(w);
        if (held_ == 0) at_ = 0;
        return static_cast<size_t>(w);
    }
    if (w < 0 && would_block(errno)) {
        writable_ = false;
        return 0;
    }
    to_failed_ = true;
    return empty();
}

size_t Flow::move() {
    size_t moved = 0;
    for (int round = 0; round < 16; ++round) {
        size_t in = fill();
        size_t out = empty();
        moved += out;
        if (in == 0 && out == 0) break;
    }
    return moved;
}

Relay::Relay(int prog, HostLine* line) : prog_(prog), line_(line) {
    if (!line_) return;
    line_->set_program_running(true);
    // The line's read-ahead goes to the program first.
    std::array<uint8_t, 4096> buf{};
    for (int idle = 0; idle < 2;) {
        size_t n = line_->read(buf.data(), buf.size());
        if (n == 0) {
            ++idle;
            continue;
        }
        idle = 0;
        to_prog_.insert(to_prog_.end(), buf.data(), buf.data() + n);
    }
    line_->flush();
    const HostLine::PlainFds fds = line_->plain_fds();
    plain_ = fds.in >= 0 && fds.out >= 0;
    if (!plain_) return;
    for (int fd : {fds.in, fds.out}) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK)) continue;
        nonblock_slots_.push_back(remember_state(fd, nullptr, flags, nullptr));
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    // A caller gone mid-splice must not end the door.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
    out_.open(prog_, fds.out);
    in_.open(fds.in, prog_);
}

Relay::~Relay() {
    if (plain_) sigaction(SIGPIPE, &old_pipe_, nullptr);
    // (A line that hung up has closed the descriptors it owns; those were non-blocking already.)
    if (!gone_)
        for (int s : nonblock_slots_) restore_state(s);
    if (line_) line_->set_program_running(false);
}

bool Relay::line_gone() {
    if (gone_ || !line_) return gone_;
    if (plain_) {
        // The relay sees a hang-up on the descriptors itself; the line is asked only for what
        // no descriptor shows (a tty's carrier), now and then.
        const uint64_t t = now_ns();
        if (t < next_look_ns_) return false;
        next_look_ns_ = t + kLookNs;
    }
    if (!line_->modem().dcd) gone_ = true;
    return gone_;
}

// The caller's bytes read before the relay: sent to the program before the rest.
namespace {
bool send_held(int prog, std::vector<uint8_t>& held, size_t& at) {
    bool moved = false;
    while (at < held.size()) {
        ssize_t w = send(prog, held.data() + at, held.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (w <= 0) {
            if (w < 0 && !would_block(errno)) at = held.size();  // the program is gone
            break;
        }
        at += static_cast<size_t>(w);
        moved = true;
    }
    if (at == held.size()) {
        held.clear();
        at = 0;
    }
    return moved;
}
}  // namespace

void Relay::caller_gone(short revents) {
    gone_ = true;
    out_.stop();
    in_.end_source();
    line_->after_poll(revents);
}

bool Relay::move_plain() {
    bool moved = send_held(prog_, to_prog_, to_prog_at_);
    if (const size_t n = out_.move(); n > 0) {
        out_total_ += n;
        moved = true;
    }
    if (to_prog_.empty()) {
        if (const size_t n = in_.move(); n > 0) {
            in_total_ += n;
            moved = true;
        }
    }
    if (!gone_ && (out_.to_failed() || in_.from_ended())) {
        // The caller hung up: the line learns it (it closes what it owns), the relay stops
        // using its descriptors, and the program's output goes nowhere from now on.
        caller_gone(POLLHUP);
    }
    if (out_.from_ended()) prog_eof_ = true;
    return moved;
}

bool Relay::move_filtered() {
    bool moved = false;
    std::array<uint8_t, kFilteredBlock> buf{};
    // The caller's bytes to the program.
    if (line_ && to_prog_.empty()) {
        for (int idle = 0; idle < 2 && to_prog_.size() < kFilteredBlock;) {
            size_t n = line_->read(buf.data(), buf.size() - to_prog_.size());
            if (n == 0) {
                ++idle;
                continue;
            }
            idle = 0;
            to_prog_.insert(to_prog_.end(), buf.data(), buf.data() + n);
        }
    }
    if (send_held(prog_, to_prog_, to_prog_at_)) {
        ++in_total_;  // (counts that the caller's bytes moved, not how many)
        moved = true;
    }
    // The program's bytes to the line.
    if (to_line_at_ == to_line_.size() && !prog_eof_) {
        ssize_t r = recv(prog_, buf.data(), buf.size(), MSG_DONTWAIT);
        prog_drained_ = r < static_cast<ssize_t>(buf.size());
        if (r > 0) {
            to_line_.assign(buf.data(), buf.data() + r);
            to_line_at_ = 0;
            moved = true;
        } else if (r == 0 || !would_block(errno)) {
            prog_eof_ = true;
        }
    }
    while (to_line_at_ < to_line_.size()) {
        size_t left = to_line_.size() - to_line_at_;
        size_t w = line_ ? line_->write(to_line_.data() + to_line_at_, left) : left;
        if (w == 0) break;
        to_line_at_ += w;
        out_total_ += w;
        moved = true;
    }
    if (to_line_at_ == to_line_.size()) {
        to_line_.clear();
        to_line_at_ = 0;
    }
    if (line_) line_->flush();
    return moved;
}

bool Relay::move() {
    if (gathering_) out_.readable();  // the gathering wait is over: the program's bytes are read
    const size_t out_before = out_total_, in_before = in_total_;
    const bool moved = plain_ ? move_plain() : move_filtered();
    // A program that streams in small pieces (a ZMODEM sender writes each subpacket) is read
    // again only after a moment, so that a wake-up moves many of them at once. Streaming: its
    // output moved at two wake-ups in a row with nothing from the caller between, so that a
    // program that waits for the caller's answer to each piece (XMODEM) is never held back.
    const size_t out = out_total_ - out_before;
    streak_ = out > 0 && in_total_ == in_before ? streak_ + 1 : 0;
    streamed_ = streak_ > 0 ? streamed_ + out : 0;
    gathering_ = streak_ >= 2 && streamed_ >= kGatherAfterBytes && out < kGatherBytes && !prog_eof_ && !gone_;
    if (moved) unpushed_ = true;
    // All the program wrote has gone to the line and its socket read empty (a ZMODEM sender
    // waits for the caller's answer, or is between pieces): what the line holds back goes out
    // now, so a turnaround costs no wait. Also when nothing moved since the last wake-up.
    const bool passed_all = plain_ ? out_.drained() && !out_.holding()
                                   : prog_drained_ && to_line_at_ == to_line_.size();
    if (unpushed_ && line_ && (passed_all || !moved)) {
        line_->push();
        unpushed_ = false;
    }
    return moved;
}

void Relay::add_poll_fds(std::vector<pollfd>& fds) {
    add_from_ = fds.size();
    auto add = [&](int fd, int ev) {
        if (fd >= 0 && ev != 0) fds.push_back({fd, static_cast<short>(ev), 0});
    };
    const bool prog_in = !prog_eof_ && !gathering_;
    if (plain_) {
        add(prog_, (!out_.holding() && prog_in ? POLLIN : 0) | (in_.holding() || !to_prog_.empty() ? POLLOUT : 0));
        if (!gone_) {
            const int in_ev = in_.holding() ? 0 : POLLIN;
            const int out_ev = out_.holding() ? POLLOUT : 0;
            if (in_.from() == out_.to()) {
                add(in_.from(), in_ev | out_ev);
            } else {
                add(in_.from(), in_ev);
                add(out_.to(), out_ev);
            }
        }
    } else {
        const bool to_line_waits = to_line_at_ < to_line_.size();
        add(prog_, (!to_line_waits && prog_in ? POLLIN : 0) | (!to_prog_.empty() ? POLLOUT : 0));
        if (line_) {
            int rfd = line_->read_fd(), wfd = line_->write_fd();
            bool want_out = to_line_waits || line_->wants_write();
            if (rfd >= 0 && rfd == wfd) {
                add(rfd, (to_prog_.empty() ? POLLIN : 0) | (want_out ? POLLOUT : 0));
            } else {
                add(rfd, to_prog_.empty() ? POLLIN : 0);
                add(wfd, want_out ? POLLOUT : 0);
            }
        }
    }
    add_count_ = fds.size() - add_from_;
}

void Relay::after_poll(const pollfd* fds, size_t n) {
    (void)n;
    constexpr short kEnded = POLLHUP | POLLERR | POLLNVAL;
    for (size_t k = 0; k < add_count_; ++k) {
        const pollfd& p = fds[add_from_ + k];
        if (!p.revents) continue;
        if (plain_) {
            if (p.fd == out_.from() && (p.revents & (POLLIN | kEnded))) out_.readable();
            if (p.fd == in_.to() && (p.revents & (POLLOUT | kEnded))) in_.writable();
            if (p.fd == in_.from() && (p.revents & (POLLIN | kEnded))) in_.readable();
            if (p.fd == out_.to() && (p.revents & (POLLOUT | kEnded))) out_.writable();
        }
        if (p.fd == prog_ || !line_) continue;
        if (!plain_) {
            line_->after_poll(p.revents);
        } else if ((p.revents & kEnded) && !(p.revents & POLLIN) && !gone_) {
            // A hang-up with nothing left to read; a pseudo-terminal's POLLHUP with bytes
            // still waiting is read first.
            caller_gone(p.revents);
        }
    }
}

int64_t Relay::timeout_us(bool moved) const {
    if (gathering_) return kGatherUs;
    if (unpushed_) return kPauseUs;
    if (plain_) return -1;
    return moved ? 1000 : 50'000;
}

void Relay::finish() {
    if (line_) line_->push();
    const uint64_t end = now_ns() + 2'000'000'000u;
    std::array<uint8_t, 1> peek{};
    while (now_ns() < end) {
        move();
        if (line_gone()) break;
        const bool more = plain_ ? out_.holding() : to_line_at_ < to_line_.size() || (line_ && line_->wants_write());
        if (!more) {
            if (prog_eof_) break;
            // Nothing waiting unless the socket still holds something (a child of the program
            // may keep its end open): one more look.
            if (recv(prog_, peek.data(), peek.size(), MSG_DONTWAIT | MSG_PEEK) <= 0) break;
            continue;
        }
        pollfd p{plain_ ? out_.to() : (line_ ? line_->write_fd() : -1), POLLOUT, 0};
        if (p.fd < 0) break;
        if (poll(&p, 1, 50) <= 0) continue;
        if (plain_) out_.writable();
        else if (line_) line_->after_poll(p.revents);
    }
}

// --- the line handed to the program ---------------------------------------------------------

bool may_hand_over(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (S_ISFIFO(st.st_mode)) return true;
    if (!S_ISSOCK(st.st_mode)) return false;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_UNIX;
}

HostLine::PlainFds HandedLine::fds_of(HostLine* line) {
    if (!line) return {};
    line->flush();
    const HostLine::PlainFds fds = line->plain_fds();
    if (fds.in < 0 || fds.out < 0 || !may_hand_over(fds.in) || !may_hand_over(fds.out)) return {};
    return fds;
}

HandedLine::HandedLine(HostLine* line, HostLine::PlainFds fds) : line_(line), fds_(fds) {
    // The program reads and writes as on any descriptor it is given: blocking.
    in_flags_ = fcntl(fds_.in, F_GETFL);
    out_flags_ = fds_.out == fds_.in ? -1 : fcntl(fds_.out, F_GETFL);
    if (in_flags_ >= 0) fcntl(fds_.in, F_SETFL, in_flags_ & ~O_NONBLOCK);
    if (out_flags_ >= 0) fcntl(fds_.out, F_SETFL, out_flags_ & ~O_NONBLOCK);
    struct stat st {};
    in_socket_ = fstat(fds_.in, &st) == 0 && S_ISSOCK(st.st_mode);
}

HandedLine::~HandedLine() {
    // (A line that hung up has closed the descriptors it owns.)
    if (gone_) return;
    if (in_flags_ >= 0) fcntl(fds_.in, F_SETFL, in_flags_);
    if (out_flags_ >= 0) fcntl(fds_.out, F_SETFL, out_flags_);
}

void HandedLine::add_poll_fds(std::vector<pollfd>& fds) {
    add_from_ = fds.size();
    if (!gone_) {
        // Only the end: the caller's bytes are the program's to read. A socket tells when the
        // caller stopped sending (POLLRDHUP); a pipe's hang-up and error come unasked.
        fds.push_back({fds_.in, static_cast<short>(in_socket_ ? POLLRDHUP : 0), 0});
        if (fds_.out != fds_.in) fds.push_back({fds_.out, 0, 0});
    }
    add_count_ = fds.size() - add_from_;
}

void HandedLine::after_poll(const pollfd* fds, size_t n) {
    (void)n;
    for (size_t k = 0; k < add_count_ && !gone_; ++k) {
        if (fds[add_from_ + k].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) {
            // The line learns it (it closes what it owns; the program keeps its own copies).
            gone_ = true;
            line_->after_poll(POLLHUP);
        }
    }
}

bool HandedLine::line_gone() {
    if (gone_) return true;
    // What no descriptor shows, now and then, as the relay asks.
    const uint64_t t = now_ns();
    if (t < next_look_ns_) return false;
    next_look_ns_ = t + kLookNs;
    if (!line_->modem().dcd) gone_ = true;
    return gone_;
}

void HandedLine::finish() {
    if (gone_) return;
    std::array<uint8_t, 4096> scratch{};
    for (;;) {
        pollfd p{fds_.in, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t r = ::read(fds_.in, scratch.data(), scratch.size());
        if (r <= 0) break;  // the caller's end: the line finds it on its next read
    }
}

}  // namespace host
