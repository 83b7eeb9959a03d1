// The sysop's terminal as the PC's local screen and keyboard (console kind tty), and the console
// of kind none. The terminal is put in raw mode (no echo, no signals from keys, no output
// translation) on the alternate screen, and given back as it was on every way out.
//
// Keys: the terminal's bytes are decoded as they come; what the BIOS buffer (16 keys) has no room
// for waits here and is fed to it as it drains, so a pasted line arrives whole.
//
// Ctrl-C: with the terminal raw, Ctrl-C arrives as the byte 03h. The console reports it as a
// break (take_break) and does not queue it as a key: the break handler is where the door wants
// it, and a 2E03h left in the buffer would also reach the door as an ordinary key.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "host/key_decoder.h"
#include "host/renderer.h"
#include "pc/host.h"
#include "pc/video_page.h"

namespace host {

class SysopTty : public pc::SysopScreen {
public:
    // in_fd, out_fd: the terminal (normally 0 and 1). clock: monotonic ns, for the Esc wait.
    SysopTty(int in_fd, int out_fd, std::function<uint64_t()> clock);
    ~SysopTty() override;

    // Takes the terminal over; false with a reason when it is no terminal.
    bool enter(std::string& error);
    // Gives the terminal back (for another program, or for good); enter() again takes it back
    // and redraws.
    void leave();

    void poll_keys(pc::KeyQueue& keys) override;
    void present(const pc::VideoPage& page) override;
    void tone(uint32_t freq_hz) override;
    bool take_break() override;
    int read_fd() const override { return active_ ? in_ : -1; }

    // The terminal changed size: redraw now from the last page shown.
    void resized();
    // When the key decoder wants another look (a lone Esc waiting), 0 when never.
    uint64_t deadline_ns() const { return decoder_.deadline_ns(); }
    int in_fd() const { return in_; }
    int out_fd() const { return out_; }

private:
    void write_all(const std::string& bytes);
    void query_size();

    int in_, out_;
    std::function<uint64_t()> clock_;
    bool active_ = false;
    int slot_ = -1;
    KeyDecoder decoder_;
    Renderer renderer_;
    pc::VideoPage last_{};
    bool have_page_ = false;
    uint64_t shown_generation_ = 0;
    bool stale_ = true;
    int breaks_ = 0;
    // Keys the terminal sent that the BIOS buffer had no room for yet, oldest first.
    std::deque<uint16_t> held_;
    static constexpr size_t kMaxHeld = 4096;
};

// Console kind none: no terminal. Takes pages and gives no keys.
class NoSysopScreen : public pc::SysopScreen {
public:
    void poll_keys(pc::KeyQueue&) override {}
    void present(const pc::VideoPage&) override {}
};

}  // namespace host
