// The tty console: raw mode, key input through the decoder, page output through the renderer.
#include "host/sysop_tty.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "host/restore.h"
#include "pc/key_queue.h"

namespace host {

SysopTty::SysopTty(int in_fd, int out_fd, std::function<uint64_t()> clock)
    : in_(in_fd), out_(out_fd), clock_(std::move(clock)) {}

SysopTty::~SysopTty() { leave(); }

bool SysopTty::enter(std::string& error) {
    if (active_) return true;
    termios saved{};
    if (!isatty(in_) || !isatty(out_) || tcgetattr(in_, &saved) != 0) {
        error = "standard input and output are not a terminal";
        return false;
    }
    install_restore_on_exit();
    slot_ = remember_state(in_, &saved, -1, Renderer::leave_sequence());
    // Reads return at once with what is there: the terminal's descriptor stays blocking, as it
    // is shared with the shell that started the door.
    const termios raw = raw_mode_of(saved, RawMode{.eight_bits = true, .min_bytes = 0});
    tcsetattr(in_, TCSANOW, &raw);
    active_ = true;
    write_all(Renderer::enter_sequence());
    query_size();
    stale_ = true;
    if (have_page_) present(last_);
    return true;
}

void SysopTty::leave() {
    if (!active_) return;
    active_ = false;
    restore_state(slot_);  // writes the leave sequence and the saved mode
    slot_ = -1;
}

void SysopTty::query_size() {
    winsize ws{};
    int rows = pc::kRows, cols = pc::kCols;
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    renderer_.resize(rows, cols);
}

void SysopTty::write_all(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = ::write(out_, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the terminal went away; nothing to do about it here
        done += static_cast<size_t>(w);
    }
}

void SysopTty::poll_keys(pc::KeyQueue& keys) {
    if (!active_) return;
    uint64_t now = clock_();
    uint8_t buf[256];
    for (;;) {
        ssize_t n = ::read(in_, buf, sizeof buf);
        if (n <= 0) break;
        decoder_.feed(buf, static_cast<size_t>(n), now);
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
    decoder_.advance(now);
    uint16_t key = 0;
    while (decoder_.pop(key)) {
        if ((key & 0xFF) == 0x03 && (key >> 8) == 0x2E) {
            ++breaks_;
            continue;
        }
        held_.push_back(key);
    }
    // The BIOS buffer takes what fits; the rest waits for it to drain, as the terminal sent it
    // (a pasted line is longer than 16 keys).
    while (!held_.empty() && keys.push(held_.front())) held_.pop_front();
    if (held_.size() > kMaxHeld) {
        held_.resize(kMaxHeld);
        write_all("\a");  // more than a terminal's paste: the PC beeps for the rest
    }
}

void SysopTty::present(const pc::VideoPage& page) {
    if (&page != &last_) {
        if (have_page_ && !stale_ && page.generation == shown_generation_ && page.cells == last_.cells &&
            page.cursor_row == last_.cursor_row && page.cursor_col == last_.cursor_col)
            return;
        last_ = page;
        have_page_ = true;
    }
    if (!active_) return;
    std::string out = renderer_.frame(last_);
    shown_generation_ = last_.generation;
    stale_ = false;
    write_all(out);
}

void SysopTty::resized() {
    if (!active_) return;
    query_size();
    stale_ = true;
    if (have_page_) present(last_);
}

void SysopTty::tone(uint32_t) {
    if (active_) write_all("\a");
}

bool SysopTty::take_break() {
    if (breaks_ == 0) return false;
    --breaks_;
    return true;
}

}  // namespace host
