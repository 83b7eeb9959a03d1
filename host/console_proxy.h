// The console the machine holds from the start (LinuxHost::SysopScreenProxy), shared inside the
// host by the boot (linux_host.cpp), the idle wait (host_idle.cpp) and program runs
// (program_run.cpp). Until the console decision it keeps the last page (so that a tty console
// can show it at once) and gives no keys; then it hands on to the tty console and the socket
// console, or keeps behaving as none. While a program runs on the caller's line it reads the
// sysop's keys and holds them for the machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "host/linux_host.h"
#include "host/sysop_socket.h"
#include "host/sysop_tty.h"
#include "pc/key_queue.h"
#include "pc/machine.h"

namespace host {

class LinuxHost::SysopScreenProxy : public pc::SysopScreen {
public:
    void attach(SysopTty* tty);
    // The socket console (beside a tty console or alone).
    void attach_socket(SysopSocket* socket);
    void poll_keys(pc::KeyQueue& keys) override;
    // While a program runs on the caller's line the machine does not poll: the sysop's keys are
    // read here and kept for the kit's next key poll, where they do what they always do. True
    // once F8 (when the door takes it: exit_key) or a break (Ctrl-Break, Ctrl-C) came, which end
    // the program as a hang-up does.
    bool sysop_ends_program(bool exit_key);
    // Keys (or a break) read during a program and not yet given to the machine: its next wait
    // must not sleep on the consoles, which have nothing new to say.
    bool holds_keys() const { return !held_.empty() || held_break_; }
    // The sysop's consoles' descriptors, for the relay's wait.
    void add_key_fds(std::vector<int>& fds) const;
    void present(const pc::VideoPage& page) override;
    void tone(uint32_t freq_hz) override;
    bool take_break() override;
    int read_fd() const override { return tty_ ? tty_->read_fd() : -1; }
    void set_decided() { decided_ = true; }
    uint64_t polls() const { return polls_; }

private:
    SysopTty* tty_ = nullptr;
    SysopSocket* socket_ = nullptr;
    bool decided_ = false;
    std::unique_ptr<pc::VideoPage> page_;  // the last page, until the decision
    uint64_t polls_ = 0;
    static constexpr size_t kMaxHeldKeys = 64;
    std::deque<uint16_t> held_;  // keys read during a program on the line
    bool held_break_ = false;
};

}  // namespace host
