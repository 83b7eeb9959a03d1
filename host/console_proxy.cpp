// The console proxy's hand-on to the tty and socket consoles, and the sysop's keys it holds
// while a program runs on the caller's line (console_proxy.h).
#include "host/console_proxy.h"

#include <poll.h>

#include <algorithm>

namespace host {

// The kept page is shown but not released, so a socket console attached next can show it too;
// present drops it once the decision is made.
void LinuxHost::SysopScreenProxy::attach(SysopTty* tty) {
    tty_ = tty;
    if (tty_ && page_) tty_->present(*page_);
}

void LinuxHost::SysopScreenProxy::attach_socket(SysopSocket* socket) {
    socket_ = socket;
    if (socket_ && page_) socket_->present(*page_);
}

void LinuxHost::SysopScreenProxy::poll_keys(pc::KeyQueue& keys) {
    // Held keys go first to keep the typing order. A key leaves held_ only after push accepts it,
    // so the rest wait for the next poll.
    ++polls_;
    while (!held_.empty() && keys.push(held_.front())) held_.pop_front();
    if (tty_) tty_->poll_keys(keys);
    if (socket_) socket_->poll_keys(keys);
}

// Drains the consoles into a local queue and keeps up to 64 keys; later ones are dropped. F8 is
// searched for but not removed, so with exit_key this stays true on further calls until poll_keys
// hands the key on.
bool LinuxHost::SysopScreenProxy::sysop_ends_program(bool exit_key) {
    pc::KeyQueue q;
    if (tty_) tty_->poll_keys(q);
    if (socket_) socket_->poll_keys(q);
    while (!q.empty()) {
        const uint16_t k = q.pop();
        if (held_.size() < kMaxHeldKeys) held_.push_back(k);
    }
    if ((tty_ && tty_->take_break()) || (socket_ && socket_->take_break())) held_break_ = true;
    return held_break_ || (exit_key && std::find(held_.begin(), held_.end(), pc::key::kF8) != held_.end());
}

void LinuxHost::SysopScreenProxy::add_key_fds(std::vector<int>& fds) const {
    if (tty_ && tty_->read_fd() >= 0) fds.push_back(tty_->read_fd());
    if (socket_) {
        std::vector<pollfd> p;
        socket_->add_poll_fds(p);
        for (const pollfd& x : p) fds.push_back(x.fd);
    }
}

void LinuxHost::SysopScreenProxy::present(const pc::VideoPage& page) {
    if (tty_) tty_->present(page);
    if (socket_) socket_->present(page);
    // Before the decision, with no console attached, the latest page is copied into one allocation
    // that later calls reuse.
    if (!tty_ && !socket_ && !decided_) {
        if (!page_) page_ = std::make_unique<pc::VideoPage>();
        *page_ = page;
    } else if (decided_) {
        page_.reset();  // the consoles that came with the decision have it
    }
}

void LinuxHost::SysopScreenProxy::tone(uint32_t freq_hz) {
    if (tty_) tty_->tone(freq_hz);
    if (socket_) socket_->tone(freq_hz);
}

bool LinuxHost::SysopScreenProxy::take_break() {
    // A held break is reported once, ahead of the consoles' own, which stay for the next call.
    if (held_break_) {
        held_break_ = false;
        return true;
    }
    return (tty_ && tty_->take_break()) || (socket_ && socket_->take_break());
}

}  // namespace host
