// Console kind socket: the door listens on a Unix-domain socket and any number of consoles
// (quin-console) of the door's user (or root) attach to it, watch the page and, one at a time,
// hold the keys. Every descriptor is non-blocking and each console has a bounded output buffer:
// a console that stops reading is dropped once kMaxBuffered bytes wait for it, and the door
// never waits for a console.
//
// Keys: the first console to attach holds the keys; a watching console can take them (the
// holder is told); when the holder leaves, the longest-attached watcher gets them, and when there
// is none its leaving counts as its Esc (a chat it left running ends). Ctrl-C (the
// key word 2E03h) is a break, as on the tty console. F5 is refused with a line on that console
// until the door can show the shell on a pseudo-terminal there (set_shell_available); the
// pseudo-terminal mode itself is here (pty_begin ... pty_end).
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/sysop_protocol.h"
#include "pc/host.h"
#include "pc/video_page.h"

namespace host {

class SysopSocket : public pc::SysopScreen {
public:
    // Bytes that may wait for one console before it is dropped as not reading (beyond what the
    // kernel's socket buffer holds).
    static constexpr size_t kMaxBuffered = size_t{256} * 1024;
    static constexpr size_t kMaxConsoles = 8;
    // Key words from the holder not yet taken by the machine; more are refused with a bell.
    static constexpr size_t kMaxPendingKeys = 64;
    static constexpr size_t kMaxPtyInput = size_t{64} * 1024;

    // listen_fd: a listening socket (sysop_socket_dir.h) at path; the console owns both and
    // removes path when it goes. uid: the door's user. log: one line for the sysop's log.
    using LogFn = std::function<void(const std::string&)>;
    SysopSocket(int listen_fd, std::string path, uid_t uid, LogFn log);
    // The console socket: at configured_path when the sysop named one, otherwise in the private
    // directory (sysop_socket_dir.h, stale sockets swept first) under the name of info's node and
    // port and this process. Null with the reason when it cannot listen.
    static std::unique_ptr<SysopSocket> open(const std::string& configured_path, const EnvLookup& env,
                                             const sysop_protocol::Info& info, LogFn log, std::string& error);
    ~SysopSocket() override;
    SysopSocket(const SysopSocket&) = delete;
    SysopSocket& operator=(const SysopSocket&) = delete;

    void poll_keys(pc::KeyQueue& keys) override;
    void present(const pc::VideoPage& page) override;
    void tone(uint32_t freq_hz) override;
    bool take_break() override;

    // For the host's wait: the descriptors to watch, and the work once any of them is ready.
    void add_poll_fds(std::vector<pollfd>& fds) const;
    void service();

    // What the info frame says; sent again to every console when it changes.
    void set_info(const sysop_protocol::Info& info);
    const sysop_protocol::Info& info() const { return info_; }
    // The socket moves to a new name in the same directory (the node became known); false when
    // the name is taken by a live door (the socket keeps its name).
    bool rename_to(const std::string& path);
    // The info changed: the default name follows the node and port.
    void follow_info_name();
    const std::string& path() const { return path_; }

    size_t attached() const;
    bool has_key_holder() const;

    // The sysop's shell on a pseudo-terminal, shown on the consoles. Until that is connected,
    // F5 from a console is refused with a line there.
    void set_shell_available(bool available) { shell_available_ = available; }
    // True once after F5 came from the key holder (with the shell available): the shell that
    // key starts is to run on this console's pseudo-terminal (run_on_sysop_pty).
    bool take_shell_request() {
        bool r = shell_requested_;
        shell_requested_ = false;
        return r;
    }
    // Starts showing a program's terminal on the attached consoles; false when no console holds
    // the keys (the program would have no keyboard).
    bool pty_begin();
    void pty_output(const char* bytes, size_t n);
    // The holder's raw input for the program since the last call.
    std::string take_pty_input();
    // The holder's terminal size (0 when not known).
    int pty_rows() const { return pty_rows_; }
    int pty_cols() const { return pty_cols_; }
    // The program ended: the page comes back on every console.
    void pty_end();
    bool in_pty_mode() const { return pty_mode_; }

private:
    struct Peer {
        int fd = -1;
        uid_t uid = 0;
        pid_t pid = 0;
        bool attached = false;
        bool holds_keys = false;
        bool dead = false;
        uint64_t serial = 0;  // attach order
        sysop_protocol::FrameReader in;
        std::string out;
    };

    void accept_all();
    void read_from(Peer& p);
    void handle(Peer& p, sysop_protocol::Frame type, const std::string& payload);
    void send(Peer& p, sysop_protocol::Frame type, std::string_view payload);
    void send_to_attached(sysop_protocol::Frame type, std::string_view payload);
    void flush(Peer& p);
    void drop(Peer& p, const char* why);
    void reap();
    void give_keys(Peer& p, const char* why);
    void send_role(Peer& p, const char* text);
    void attach(Peer& p, std::string_view hello);

    int listen_fd_;
    std::string path_;
    std::string dir_;  // the private directory when the name is ours to choose; empty: the sysop's path
    uid_t uid_;
    std::function<void(const std::string&)> log_;
    std::vector<std::unique_ptr<Peer>> peers_;
    uint64_t next_serial_ = 1;
    pc::VideoPage page_{};     // the page every attached console shows
    sysop_protocol::Info info_;
    std::deque<uint16_t> keys_;
    int breaks_ = 0;
    bool shell_available_ = false;
    bool shell_requested_ = false;
    bool pty_mode_ = false;
    std::string pty_input_;
    int pty_rows_ = 0, pty_cols_ = 0;
};

}  // namespace host
