// The socket console: accepting and checking consoles, the page frames, keys and the holder.
#include "host/sysop_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "host/restore.h"
#include "host/sysop_socket_dir.h"
#include "pc/key_queue.h"

namespace host {

using sysop_protocol::Frame;

namespace {

// Serves several consoles over one listening socket without waiting for any of them. service()
// polls with no timeout, accepts new peers, passes their frames to handle() and ends with reap().
// Output goes through send(), which appends a frame to the peer's buffer and flushes what the
// kernel takes. A failing peer is only marked dead by drop(), so loops over peers_ stay valid;
// reap() later closes and erases it and passes the keys on. page_ is the shared picture: attach()
// sends it whole, and present() sends differences against it.
constexpr uint16_t kBreakKey = 0x2E03;

// The first byte is 1 for the holder and 0 for a watcher; the text follows without a terminator.
std::string role_payload(bool holds, const char* text) {
    std::string p(1, holds ? '\1' : '\0');
    p += text;
    return p;
}

}  // namespace

SysopSocket::SysopSocket(int listen_fd, std::string path, uid_t uid, LogFn log)
    : listen_fd_(listen_fd), path_(std::move(path)), uid_(uid), log_(std::move(log)) {
    remember_path_to_remove(path_.c_str());
}

std::unique_ptr<SysopSocket> SysopSocket::open(const std::string& configured_path, const EnvLookup& env,
                                               const sysop_protocol::Info& info, LogFn log,
                                               std::string& error) {
    std::string dir, path = configured_path;
    if (!path.empty() && path[0] != '/') {
        // Removed at the end by this name, whatever the door's directory is by then.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
    }
    // Only this branch fills dir. With a path named by the sysop dir_ stays empty, and
    // follow_info_name() then leaves the socket where it is.
    if (path.empty()) {
        dir = sysop_socket_dir(env);
        if (!ensure_private_dir(dir, error)) return nullptr;
        // Comes after the directory check, so that nothing is unlinked in a directory that failed
        // it.
        sweep_stale_sockets(dir);
        path = dir + "/" + sysop_socket_name(info.node, info.com, info.pid);
    }
    int fd = listen_sysop_socket(path, error);
    if (fd < 0) {
        error = path + ": " + error;
        return nullptr;
    }
    auto c = std::make_unique<SysopSocket>(fd, path, geteuid(), std::move(log));
    c->dir_ = dir;
    c->info_ = info;
    c->log_("console: consoles may attach at " + path);
    return c;
}

void SysopSocket::follow_info_name() {
    if (dir_.empty()) return;
    std::string want = dir_ + "/" + sysop_socket_name(info_.node, info_.com, info_.pid);
    if (want != path_ && rename_to(want)) log_("console: the socket is now " + path_);
}

SysopSocket::~SysopSocket() {
    // The door's last moments (static destruction): the log may be gone already.
    log_ = [](const std::string&) {};
    for (auto& p : peers_) {
        // A last try to deliver what waits; it gives up when the socket is full. A failing flush
        // can reach drop() and so log_, which is why log_ is replaced first.
        flush(*p);
        close(p->fd);
    }
    if (listen_fd_ >= 0) close(listen_fd_);
    unlink(path_.c_str());
    forget_path_to_remove();
}

bool SysopSocket::rename_to(const std::string& path) {
    if (path == path_) return true;
    // rename() replaces an existing target without asking, so only a name that is free or has no
    // listener behind it is accepted.
    if (probe_socket(path) != SocketProbe::absent && probe_socket(path) != SocketProbe::stale) return false;
    // The bound socket goes along with its file: listen_fd_ needs no new bind, and connected
    // consoles notice nothing.
    if (rename(path_.c_str(), path.c_str()) != 0) return false;
    path_ = path;
    remember_path_to_remove(path_.c_str());
    return true;
}

size_t SysopSocket::attached() const {
    // Dead peers stay in peers_ until reap(), so they have to be left out of the count here.
    return static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(), [](const auto& p) { return p->attached && !p->dead; }));
}

bool SysopSocket::has_key_holder() const {
    return std::any_of(peers_.begin(), peers_.end(), [](const auto& p) { return p->holds_keys && !p->dead; });
}

void SysopSocket::add_poll_fds(std::vector<pollfd>& fds) const {
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    // POLLOUT is asked for only while output waits. An idle socket is nearly always writable, and
    // would end the host's wait at once.
    for (const auto& p : peers_)
        if (!p->dead) fds.push_back({p->fd, static_cast<short>(POLLIN | (p->out.empty() ? 0 : POLLOUT)), 0});
}

void SysopSocket::service() {
    std::vector<pollfd> fds;
    add_poll_fds(fds);
    if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
    size_t k = 0;
    // fds keeps the order add_poll_fds() gave it, the listening socket first. k must step past
    // that entry even when nothing was ready there.
    if (listen_fd_ >= 0) {
        if (fds[k].revents) accept_all();
        ++k;
    }
    // Peers accepted just now are not in fds: they are looked at next time. A peer dropped on
    // the way (a frame to it overflowed) is passed over.
    for (; k < fds.size(); ++k) {
        short rev = fds[k].revents;
        if (!rev) continue;
        // Matched by descriptor, not by position: dead peers are left out of fds, so the two lists
        // need not line up.
        for (auto& p : peers_) {
            if (p->dead || p->fd != fds[k].fd) continue;
            if (rev & POLLOUT) flush(*p);
            if (rev & (POLLIN | POLLHUP | POLLERR)) read_from(*p);
            break;
        }
    }
    reap();
}

void SysopSocket::accept_all() {
    for (;;) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto p = std::make_unique<Peer>();
        p->fd = fd;
        // The order matters: when the credentials cannot be read, uid is still the default 0,
        // which the second test would accept as root. The first failure ends the test before that.
        if (!peer_credentials(fd, p->uid, p->pid) || !peer_uid_allowed(p->uid, uid_)) {
            log_("console: refused a connection from user " + std::to_string(p->uid) + " (process " +
                 std::to_string(p->pid) + "): only the door's user or root may attach");
            std::string out;
            sysop_protocol::append_frame(out, Frame::message, "refused: not the door's user");
            // A refused connection has no Peer to buffer for, so the message is tried once and a
            // failed write is ignored.
            ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)w;
            close(fd);
            continue;
        }
        // Connections that have not said hello count too. With 8 in the list, the ninth is
        // refused.
        if (peers_.size() >= kMaxConsoles) {
            std::string out;
            sysop_protocol::append_frame(out, Frame::message, "refused: too many consoles on this door");
            ssize_t w = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)w;
            close(fd);
            continue;
        }
        // Sent before any hello arrives. If the send fails, the peer is put in the list already
        // dead, and the reap() at the end of service() closes it.
        send(*p, Frame::info, sysop_protocol::encode_info(info_));
        peers_.push_back(std::move(p));
    }
}

void SysopSocket::read_from(Peer& p) {
    char buf[4096];
    // A bounded share per look: a console that floods the door must not keep it from the caller.
    for (int reads = 0; reads < 16; ++reads) {
        // 16 reads of 4096 bytes make at most 64 KiB per look. The rest stays in the kernel, and
        // the next poll reports the socket again.
        ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            p.in.feed(buf, static_cast<size_t>(n));
            Frame type;
            std::string payload;
            while (!p.dead && p.in.next(type, payload)) handle(p, type, payload);
            // A console that sends a frame it never finishes is not a console.
            if (p.in.buffered() > sysop_protocol::kMaxPayload + sysop_protocol::kHeaderBytes)
                drop(p, "sent a malformed frame");
            if (p.dead || static_cast<size_t>(n) < sizeof buf) return;
            continue;
        }
        if (n < 0 && (errno == EINTR)) continue;
        // An empty socket is the normal end. End of stream (n is 0) and other errors go on to
        // drop().
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        drop(p, nullptr);  // the console went away (detached or ended)
        return;
    }
}

void SysopSocket::attach(Peer& p, std::string_view hello) {
    // A second hello changes nothing; above all it must not give a new serial, which decides who
    // inherits the keys.
    if (p.attached) return;
    p.attached = true;
    p.serial = next_serial_++;
    log_("console: attached (user " + std::to_string(p.uid) + ", process " + std::to_string(p.pid) + ")");
    if (!has_key_holder()) {
        p.holds_keys = true;
        // Rows are read from bytes 1 and 2, columns from bytes 3 and 4, hence the 5. A shorter
        // hello still attaches, but leaves the size as it was.
        if (hello.size() >= 5) {
            pty_rows_ = sysop_protocol::read_u16(hello, 1);
            pty_cols_ = sysop_protocol::read_u16(hello, 3);
        }
        send_role(p, "holds the keys");
    } else {
        send_role(p, "another console holds the keys");
    }
    // While a program's terminal is shown the page would overwrite it; this console gets the page
    // from pty_end() like the others.
    if (pty_mode_) send(p, Frame::pty_begin, {});
    else send(p, Frame::page, sysop_protocol::encode_page(page_));
}

void SysopSocket::send_role(Peer& p, const char* text) { send(p, Frame::role, role_payload(p.holds_keys, text)); }

void SysopSocket::give_keys(Peer& p, const char* why) {
    for (auto& other : peers_) {
        // Every other holder is cleared before p is set, which keeps the keys with one console at
        // a time.
        if (other.get() == &p || !other->holds_keys) continue;
        other->holds_keys = false;
        if (!other->dead) send_role(*other, "another console took the keys");
    }
    p.holds_keys = true;
    send_role(p, why);
}

void SysopSocket::handle(Peer& p, Frame type, const std::string& payload) {
    switch (type) {
    case Frame::hello:
        attach(p, payload);
        break;
    case Frame::take:
        if (p.attached && !p.holds_keys) give_keys(p, "took the keys");
        break;
    case Frame::keys:
        if (!p.holds_keys || pty_mode_) break;
        // Two bytes make one key. An odd last byte is ignored: 5 bytes give the keys at 0 and 2.
        for (size_t at = 0; at + 1 < payload.size(); at += 2) {
            uint16_t key = sysop_protocol::read_u16(payload, at);
            // Breaks are counted apart from keys_, so one gets through even when 64 keys are
            // waiting.
            if (key == kBreakKey) {
                ++breaks_;
            } else if (key == pc::key::kF5 && !shell_available_) {
                send(p, Frame::message, "F5: no DOS shell on an attached console yet");
            } else if (keys_.size() < kMaxPendingKeys) {
                // Set only when the F5 is really queued, so that a request always has its key
                // behind it.
                if (key == pc::key::kF5) shell_requested_ = true;
                keys_.push_back(key);
            } else {
                send(p, Frame::tone, {});
            }
        }
        break;
    case Frame::pty_input:
        // A payload that does not fit is left out whole: with 65000 bytes waiting, 1000 more would
        // pass 65536 and none of them is added.
        if (p.holds_keys && pty_mode_ && pty_input_.size() + payload.size() <= kMaxPtyInput) pty_input_ += payload;
        break;
    case Frame::pty_size:
        if (p.holds_keys && payload.size() >= 4) {
            pty_rows_ = sysop_protocol::read_u16(payload, 0);
            pty_cols_ = sysop_protocol::read_u16(payload, 2);
        }
        break;
    default:
        break;  // frames of a later version are passed over
    }
}

void SysopSocket::send(Peer& p, Frame type, std::string_view payload) {
    if (p.dead) return;
    // The limit is tested before anything is appended, so a frame is never buffered in part.
    if (p.out.size() + payload.size() + sysop_protocol::kHeaderBytes > kMaxBuffered) {
        drop(p, "stopped reading (its buffer of 256 KiB is full)");
        return;
    }
    sysop_protocol::append_frame(p.out, type, payload);
    flush(p);
}

void SysopSocket::send_to_attached(Frame type, std::string_view payload) {
    for (auto& p : peers_)
        if (p->attached) send(*p, type, payload);
}

void SysopSocket::flush(Peer& p) {
    while (!p.dead && !p.out.empty()) {
        ssize_t w = ::send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            // The kernel may take only part of a frame. The remainder stays at the front, and
            // add_poll_fds() asks for POLLOUT until it is gone.
            p.out.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        drop(p, nullptr);
    }
}

// The descriptor stays open until reap(). Closing it here would let accept4() hand out the same
// number while service() still goes by its old list.
void SysopSocket::drop(Peer& p, const char* why) {
    if (p.dead) return;
    p.dead = true;
    if (why) log_(std::string("console: dropped one that ") + why);
    else if (p.attached) log_("console: detached (process " + std::to_string(p.pid) + ")");
}

void SysopSocket::reap() {
    bool holder_left = false;
    for (auto& p : peers_) {
        if (!p->dead) continue;
        // Noted before the erase below, after which nothing tells that the holder was among the
        // dead.
        holder_left = holder_left || p->holds_keys;
        close(p->fd);
        p->fd = -1;
    }
    std::erase_if(peers_, [](const auto& p) { return p->dead; });
    if (!holder_left) return;
    // The keys go to the console that has watched longest.
    Peer* next = nullptr;
    // The lowest serial attached first: of 3 and 7, the console with 3 gets the keys.
    for (auto& p : peers_)
        if (p->attached && (!next || p->serial < next->serial)) next = p.get();
    if (next) {
        give_keys(*next, "the holder left: the keys are here");
        return;
    }
    // Nobody holds the keys now: the holder's leaving is its Esc, which ends a sysop chat it
    // may have left running (and nothing else: no line input, "More:" or wait for Enter takes an
    // Esc).
    keys_.push_back(pc::key::kEsc);
}

void SysopSocket::poll_keys(pc::KeyQueue& keys) {
    service();
    while (!keys_.empty()) {
        // The key is removed only after push() took it, so a full buffer loses nothing and keeps
        // the order.
        if (!keys.push(keys_.front())) {
            // The BIOS buffer is full: the rest waits for the next poll, as typed-ahead keys do.
            break;
        }
        keys_.pop_front();
    }
}

void SysopSocket::present(const pc::VideoPage& page) {
    // page_ is kept current even when nobody is shown it, because attach() and pty_end() send it
    // whole.
    if (attached() == 0 || pty_mode_) {
        page_ = page;
        return;
    }
    // The difference must be taken before page_ is replaced; it is right for every attached
    // console because all of them were brought to page_.
    std::string diff = sysop_protocol::encode_diff(page_, page);
    page_ = page;
    if (!diff.empty()) send_to_attached(Frame::diff, diff);
    reap();
}

void SysopSocket::tone(uint32_t) {
    send_to_attached(Frame::tone, {});
    reap();
}

bool SysopSocket::take_break() {
    if (breaks_ == 0) return false;
    --breaks_;
    return true;
}

void SysopSocket::set_info(const sysop_protocol::Info& info) {
    // Compared in encoded form, so a change that would not show in the frame causes neither a
    // rename nor traffic.
    if (sysop_protocol::encode_info(info) == sysop_protocol::encode_info(info_)) return;
    info_ = info;
    follow_info_name();
    std::string payload = sysop_protocol::encode_info(info_);
    for (auto& p : peers_) send(*p, Frame::info, payload);
    reap();
}

bool SysopSocket::pty_begin() {
    // Handles waiting hang-ups and hellos first, so the test below sees who holds the keys now.
    service();
    if (!has_key_holder()) return false;
    pty_mode_ = true;
    pty_input_.clear();
    send_to_attached(Frame::pty_begin, {});
    reap();
    return true;
}

void SysopSocket::pty_output(const char* bytes, size_t n) {
    // Long output goes out in frames of at most 16384 bytes: 40000 become 16384, 16384 and 7232.
    while (n > 0) {
        size_t k = std::min(n, size_t{16384});
        send_to_attached(Frame::pty_output, std::string_view(bytes, k));
        bytes += k;
        n -= k;
    }
    reap();
}

std::string SysopSocket::take_pty_input() {
    std::string out;
    out.swap(pty_input_);
    return out;
}

void SysopSocket::pty_end() {
    if (!pty_mode_) return;
    pty_mode_ = false;
    send_to_attached(Frame::pty_end, {});
    // The consoles saw no differences during the terminal mode, so they need the whole page before
    // present() can send differences again.
    send_to_attached(Frame::page, sysop_protocol::encode_page(page_));
    reap();
}

}  // namespace host
