// The Linux host of the PC layer: the monotonic and wall clocks, the idle wait (poll() on the
// lines, the console and a self-pipe for signals), the caller's lines behind COM1..COM4 (opened
// when the machine first asks for them), the sysop's console (tty or none, decided when the
// door first waits, once it has had the time to open its port), host programs, drive letters
// and the signals that reach the door.
#pragma once
#include <array>
#include <ctime>
#include <memory>
#include <string>

#include "host/config.h"
#include "host/door_log.h"
#include "host/lines.h"
#include "host/sysop_protocol.h"
#include "host/sysop_socket.h"
#include "host/sysop_tty.h"
#include "pc/host.h"
#include "pc/machine.h"

namespace host {

class LinuxHost : public pc::Host {
public:
    explicit LinuxHost(HostConfig config);
    ~LinuxHost() override;
    LinuxHost(const LinuxHost&) = delete;
    LinuxHost& operator=(const LinuxHost&) = delete;

    uint64_t monotonic_ns() override;
    bool clock_is_costly() const override { return true; }
    // An idle door wakes about once a second instead of at every tick (pc/host.h).
    uint64_t tick_batch_ns() const override { return kTickBatchNs; }
    static constexpr uint64_t kTickBatchNs = 1'000'000'000;
    pc::WallClock wall_clock() override;
    void idle_until(uint64_t deadline_ns, const pc::IdleHints& hints) override;
    pc::SysopScreen& sysop_screen() override;
    pc::Line* line(int com_index) override;
    using pc::Host::run_program;
    int run_program(const std::vector<std::string>& argv, const pc::ProgramRun& how) override;
    void drain_lines(int timeout_ms);
    std::string drive_root(char letter) override;
    int take_signal() override;
    void session_opened(std::string_view node, int com_port, std::string_view caller) override;
    void minutes_left(int minutes) override;
    // A DOOR32.SYS's line (pc/session_report.h): COM n goes on the handle when it is the kind
    // the comm type names (a socket for 2, with telnet already negotiated; a terminal for 1) and
    // the sysop set no DOORKIT_COMn; otherwise the port keeps its line, and the log says why.
    void dropfile_line(int com_index, int comm_type, int32_t handle, std::string_view board) override;
    // The door's log (door_log.h): none until a door sets it.
    void set_log(LogSettings settings);
    void log(std::string_view line) override;
    void set_log_node(std::string_view node) override;

    const HostConfig& config() const { return config_; }
    // "tty", "none", "socket" or "tty,socket" once decided, "" before.
    const char* sysop_screen_kind() const;
    // Decides the console now. idle_until does it the first time it runs, except that while the
    // choice depends on a port on stdio the door has not opened yet (the default console, stdio
    // a terminal), it waits until kSysopScreenDecisionWaitNs after the host was made.
    void decide_sysop_screen();
    static constexpr uint64_t kSysopScreenDecisionWaitNs = 500'000'000;

    class SysopScreenProxy;

private:
    bool conflicts_with_terminal(const HostLine& line) const;
    bool sysop_screen_undecidable_yet() const;
    bool stderr_is_taken() const;
    std::unique_ptr<HostLine> open_port(int i);
    void open_sysop_socket();

    HostConfig config_;
    std::array<std::unique_ptr<HostLine>, 4> lines_;
    std::array<bool, 4> tried_{};
    std::array<uint64_t, 4> reads_at_poll_{};
    std::array<bool, 4> readable_at_poll_{};
    // A sleep at least this long is the door idle (tickless: up to kTickBatchNs); the first
    // after a busy moment releases idle memory (idle_memory.h).
    static constexpr uint64_t kLongSleepNs = 200'000'000;
    bool released_ = false;
    time_t wall_secs_ = -1;  // wall_clock's last second and its local time
    std::tm wall_tm_{};
    uint64_t sysop_polls_at_poll_ = 0;     // input seen on the console and not read since
    bool sysop_readable_at_poll_ = false;
    std::unique_ptr<SysopScreenProxy> proxy_;
    std::unique_ptr<SysopTty> tty_;
    std::unique_ptr<SysopSocket> socket_;
    sysop_protocol::Info info_;  // what the socket console's list shows
    bool session_reported_ = false;
    bool decided_ = false;
    uint64_t start_ns_ = 0;
    std::unique_ptr<DoorLog> log_;
};

// Reads the configuration from the environment and builds the host; null with a one-line
// reason when a value is bad. config receives the machine's part (UART models, FOSSIL ports).
std::unique_ptr<LinuxHost> make_host_from_environment(std::string& error, pc::MachineConfig& config);
// As above for a program's main: on a bad value prints "doorkit: <reason>" on standard error
// and exits with status 1.
std::unique_ptr<LinuxHost> boot_host_from_environment(pc::MachineConfig& config);
// What a door's main calls first: the host from the environment (as above) and the machine on
// it, made the current machine. Both live in static storage, so they outlive main and every
// atexit handler registered after this call (a door's closing handler can still reach its
// caller after main returns or exit() is called). Once per program.
pc::Machine& boot_machine_from_environment();
LinuxHost& booted_host();

}  // namespace host
