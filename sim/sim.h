// The deterministic simulator: a host for the PC layer whose clock moves only when the
// program waits, with a scripted caller on any COM port, scripted local keys, host signals,
// fake programs, screen snapshots and a harness that runs a program's main in a child process.
// The same script run twice gives byte-identical results.
//
// Times in scripts are milliseconds of virtual time since the host was built (at_ms); the
// machine's tick 0 is at 0. An idle wait of the machine jumps the clock to the next scripted
// event or to its next timer tick, whichever is first, so five simulated minutes take
// milliseconds.
//
//   sim::Options opts;                      // 1992-09-19 10:00:00, COM ports idle
//   sim::SimHost host(opts);
//   host.caller(0).send(1000, "3\r");       // the caller on COM1 types at t = 1 s
//   pc::Machine m(host, opts.machine);
//   pc::set_machine(&m);
//   ... call kit code ...
//   sim::run_for_ms(2000);                  // let virtual time pass, interrupts running
//   EXPECT_EQ(host.caller(0).received(), "...");
//   EXPECT_EQ(sim::check_snapshot("menu", sim::screen_text(m.video())), "");
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pc/faults.h"
#include "pc/host.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace sim {

// Faults of the scripted callers' lines, all off by default. Which bytes and which moment are
// chosen by a generator seeded from Options::seed (and the COM port), so a run with faults is as
// repeatable as one without: the same seed gives the same faults.
struct Faults {
    uint32_t drop_per_mille = 0;   // of the bytes a caller sends, lost on the way to the UART
    uint32_t delay_per_mille = 0;  // of the bytes a caller sends, held back by up to
    uint32_t delay_max_ms = 0;     // this long; the bytes after one wait behind it
    // The carrier drops (as hang_up) at a moment chosen in [0, this) ms; 0: never.
    uint64_t carrier_drop_within_ms = 0;
    // The caller takes at most this many bytes a second from the line, when that is slower
    // than the line's own pace (set_line_cps); 0: no slower.
    uint32_t slow_reader_cps = 0;
    // Bytes sent before this moment (ms) are neither lost nor delayed: a run can reach a state
    // on a clean line and meet the faults there.
    uint64_t bytes_from_ms = 0;

    bool any() const {
        return drop_per_mille || delay_per_mille || carrier_drop_within_ms || slow_reader_cps;
    }
};

struct Options {
    uint64_t seed = 1;  // of the faults; the harness prints it when a run with faults goes wrong
    Faults faults;
    // Fault points inside the PC layer (pc/faults.h), installed while the host lives; all off
    // by default.
    pc::FaultPoints pc_faults;
    pc::WallClock start{1992, 9, 19, 6, 10, 0, 0, 0};  // Saturday 19 Sep 1992, 10:00:00.00
    pc::MachineConfig machine;
    // The environment DOS programs see (dos::getenv, PATH, COMSPEC); nothing else is visible.
    std::map<std::string, std::string> env;
    // DOS drive letter -> host directory, relative to the working directory (default C: = .).
    std::map<char, std::string> drives{{'C', "."}};
    // Virtual time after which the simulation ends the program (exit status 124); 0: never.
    uint64_t time_limit_ms = 0;
};

// The far side of one COM port: a caller and the modem between. Implements pc::Line.
class Caller : public pc::Line {
public:
    struct Chunk {
        uint64_t at_ns;
        std::string bytes;
    };

    // Script (at_ms: virtual time). Bytes are taken in order; send() honours RTS (a held RTS
    // holds them), push() arrives regardless, for a driver's own overflow paths.
    void send(uint64_t at_ms, std::string_view bytes);
    void push(uint64_t at_ms, std::string_view bytes);
    void hang_up(uint64_t at_ms);           // carrier drops; later bytes are never sent
    void set_cts(uint64_t at_ms, bool on);  // CTS and DSR start high
    void set_dsr(uint64_t at_ms, bool on);
    void set_carrier(uint64_t at_ms, bool on);  // carrier (DCD) changes without a hang-up
    // The line takes this many bytes a second from the UART (0: every byte at once).
    void set_line_cps(uint32_t cps) { cps_ = cps; }
    // Lowering DTR hangs the line up (true, as a modem does) or is only recorded.
    void set_hangs_up_on_dtr(bool on) { dtr_hangs_up_ = on; }
    // A line without modem control lines (a socket, a pipe, a pseudo-terminal): the host is
    // certain the caller is gone once it hung up. Callers are modem lines unless told otherwise.
    void set_modem_control(bool on) { modem_control_ = on; }
    // The screen rows the caller's terminal reports (as a telnet client's window size), from
    // at_ms on; 0: none reported.
    void set_rows(uint64_t at_ms, uint16_t rows);
    // The caller's terminal speaks UTF-8 on a line set to UTF-8 (as a host line ",utf8"): what
    // it sends from now on is UTF-8 turned into code page 437 before the UART sees it, and what
    // it receives is recorded as the UTF-8 the line turns the door's bytes into. Bytes a program
    // sends on the line stay raw.
    void set_utf8(bool on) { utf8_ = on; }
    // From at_ms on the caller reads nothing more: the line stays up and takes no byte.
    void stop_reading(uint64_t at_ms) { stops_reading_ns_ = at_ms * 1'000'000u; }

    // A change of DTR or RTS made by the UART or the FOSSIL driver. Only changes are logged:
    // both lines start high, and setting a line to the state it has records nothing.
    struct ControlChange {
        uint64_t at_ns;
        char line;  // 'D' DTR, 'R' RTS
        bool on;
    };

    // What the caller received.
    std::string received() const;
    const std::vector<Chunk>& received_log() const { return log_; }
    // Virtual time at which byte `index` of received() left the UART; ~0 past the end.
    uint64_t received_at_ns(size_t index) const;
    // Bytes written after the hang-up: the modem took them in command state (the "ATH1\r" a
    // door sends once DTR is back), the caller never saw them. With their times.
    const std::vector<Chunk>& modem_log() const { return modem_log_; }
    std::string modem_received() const;
    void clear_received() {
        log_.clear();
        modem_log_.clear();
    }
    const std::vector<ControlChange>& control_log() const { return controls_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    bool hung_up() const;
    // Virtual time of the hang-up (by script or by DTR), ~0 while there was none.
    uint64_t hang_up_ns() const { return hang_up_ns_; }

    // pc::Line
    size_t read(uint8_t* buf, size_t max) override;
    size_t read_ignoring_rts(uint8_t* buf, size_t max) override;
    size_t read_marked(uint8_t* buf, bool* pushed, size_t max) override;
    size_t write(const uint8_t* buf, size_t n) override;
    pc::ModemLines modem() override;
    pc::LineFacts facts() override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;

    // For the host.
    explicit Caller(const uint64_t* now_ns, const Faults& faults = {}, uint64_t seed = 1);
    uint64_t next_event_after(uint64_t t) const;
    void record_external(std::string_view bytes);  // what a fake program sent
    // The bytes due by now, as a program on this line reads them (RTS does not hold them).
    std::string take_due();

private:
    struct Pending {
        uint64_t at_ns;
        uint8_t byte;
        bool forced;
    };
    struct Change {
        uint64_t at_ns;
        char what;  // 'c' CTS, 'd' DSR, 'h' carrier
        bool on;
    };
    bool state_at(char what, uint64_t t) const;
    size_t take(uint8_t* buf, bool* pushed, size_t max, bool forced_only);

    const uint64_t* now_;
    std::vector<Pending> pending_;  // sorted by time (stable)
    size_t next_ = 0;
    std::vector<Change> changes_;
    std::vector<Chunk> log_;
    std::vector<Chunk> modem_log_;
    std::vector<ControlChange> controls_;
    uint64_t hang_up_ns_ = ~uint64_t{0};
    bool dtr_ = true, rts_ = true;
    bool dtr_hangs_up_ = true;
    bool modem_control_ = true;
    bool utf8_ = false;
    uint64_t rows_from_ns_ = ~uint64_t{0};
    uint64_t stops_reading_ns_ = ~uint64_t{0};
    uint16_t rows_ = 0;
    uint32_t cps_ = 0;
    uint64_t tx_busy_until_ns_ = 0;
    Faults faults_;
    std::mt19937_64 random_;
    uint64_t fault_delay_ns_ = 0;  // what the delayed bytes so far have added to every later one
    // The time a byte sent at at_ns arrives with the faults, or false when it is lost.
    bool arrival(uint64_t at_ns, uint64_t& arrives_ns);
};

// A program the simulated DOS can run: it is found by the search rule at `path` (a file the
// host creates, relative to the working directory), sends `line_bytes` to the caller, takes
// `run_ms` of virtual time and ends with `type` << 8 | `exit_code`. It is ended as the Linux host
// ends a program (as by SIGHUP, 0x201) when SIGHUP, SIGTERM or SIGINT reaches the door or the
// caller hangs up meanwhile. Run on a COM port (as the kit runs its transfer driver) the program
// talks on that port's line: it sends there, reads what the caller sends while it runs, and is
// ended by the sysop's F8 or Ctrl-Break too; run on the sysop's side it drives the UART of COM
// `com` (0-based) itself, as a DOS program does, and the sysop's shell is ended when the console
// it runs on leaves.
struct FakeProgram {
    std::string path;
    std::string line_bytes;
    int com = 0;
    uint64_t run_ms = 0;
    uint8_t exit_code = 0;
    uint8_t type = 0;  // 0 normal, 1 Ctrl-C, 2 critical error, 3 resident
};

class SimHost : public pc::Host, public pc::SysopScreen {
public:
    explicit SimHost(Options opts = {});
    ~SimHost() override;

    // The caller on COM n (0-based); attaches one on first use.
    Caller& caller(int com_index);

    // Local keys: text (each character a key), a key by name ("Enter", "Esc", "Tab",
    // "Backspace", "F1".."F10", "Alt-A".."Alt-Z", "Up", "Down", "Left", "Right", "Home", "End",
    // "PgUp", "PgDn", "Ins", "Del", "Ctrl-A".."Ctrl-Z"), a raw key word, Ctrl-Break.
    void type(uint64_t at_ms, std::string_view text);
    bool key(uint64_t at_ms, std::string_view name);  // false: unknown name
    void key_word(uint64_t at_ms, uint16_t word);
    void ctrl_break(uint64_t at_ms);
    void signal(uint64_t at_ms, int sig);
    // The attached console that holds the keys leaves, and no other takes them: a sysop's shell
    // running on it is hung up then (nothing else changes in the simulation).
    void console_leaves(uint64_t at_ms);

    void add_program(FakeProgram p);
    void add_program(std::string path, uint8_t exit_code, uint64_t run_ms = 0,
                     std::string line_bytes = {}, int com = 0, uint8_t type = 0) {
        add_program(FakeProgram{std::move(path), std::move(line_bytes), com, run_ms, exit_code,
                                type});
    }
    // Every program run: argv as the machine passed it (argv[0] the host path).
    const std::vector<std::vector<std::string>>& runs() const { return runs_; }
    // For each run: the COM port (0-based) it ran on, -1 the sysop's side; and what it read
    // from that line.
    const std::vector<int>& run_ports() const { return run_ports_; }
    const std::vector<std::string>& program_input() const { return program_input_; }

    // A screen snapshot (screen_text) taken when virtual time reaches at_ms.
    void snapshot_at(uint64_t at_ms);
    void take_snapshot();  // now
    const std::vector<std::string>& snapshots() const { return snapshots_; }
    // Bells and tones the console was told about, with their virtual time: the last
    // kSysopToneHistory of them (a flood of bells must not grow a test without bound), and
    // how many there were in all.
    static constexpr std::size_t kSysopToneHistory = 256;
    const std::vector<std::pair<uint64_t, uint32_t>>& sysop_tones() const { return tones_; }
    uint64_t sysop_tone_count() const { return tone_count_; }

    // The door's log: the last kLogHistory lines as "node N: text" (node "-" until the door
    // names one), and how many lines there were in all.
    static constexpr std::size_t kLogHistory = 512;
    const std::deque<std::string>& log_lines() const { return log_lines_; }
    uint64_t log_count() const { return log_count_; }
    int presents() const { return presents_; }

    uint64_t now_ns() const { return now_; }
    uint64_t now_ms() const { return now_ / 1'000'000; }
    // Moves the clock forward without the machine (a test of a blocking call).
    void advance_ms(uint64_t ms) { now_ += ms * 1'000'000; }
    const Options& options() const { return opts_; }
    // Changes the environment DOS programs see from now on (empty value: unset).
    void set_env(const std::string& name, const std::string& value);

    // pc::Host
    uint64_t monotonic_ns() override { return now_; }
    pc::WallClock wall_clock() override;
    void idle_until(uint64_t deadline_ns, const pc::IdleHints& hints) override;
    pc::SysopScreen& sysop_screen() override { return *this; }
    pc::Line* line(int com_index) override;
    using pc::Host::run_program;
    int run_program(const std::vector<std::string>& argv, const pc::ProgramRun& how) override;
    std::string drive_root(char letter) override;
    int take_signal() override;
    const char* getenv(const char* name) override;
    void log(std::string_view line) override;
    void set_log_node(std::string_view node) override { log_node_ = node.empty() ? "-" : std::string(node); }

    // pc::SysopScreen
    void poll_keys(pc::KeyQueue& keys) override;
    void present(const pc::VideoPage& page) override;
    void tone(uint32_t freq_hz) override;
    bool take_break() override;

private:
    struct Timed {
        uint64_t at_ns;
        uint16_t value;
    };
    uint64_t next_event_after(uint64_t t) const;
    void take_due_snapshots();

    Options opts_;
    uint64_t now_ = 0;
    std::array<std::unique_ptr<Caller>, 4> callers_{};
    std::vector<Timed> keys_;
    size_t next_key_ = 0;
    std::vector<uint64_t> breaks_;
    size_t next_break_ = 0;
    std::vector<uint64_t> console_leaves_;  // sorted
    std::vector<Timed> signals_;
    size_t next_signal_ = 0;
    std::vector<uint64_t> snapshot_times_;
    size_t next_snapshot_ = 0;
    std::vector<std::string> snapshots_;
    std::vector<FakeProgram> programs_;
    std::vector<std::string> program_paths_;  // canonical
    std::vector<std::vector<std::string>> runs_;
    std::vector<int> run_ports_;
    std::vector<std::string> program_input_;
    std::vector<std::pair<uint64_t, uint32_t>> tones_;
    uint64_t tone_count_ = 0;
    std::deque<std::string> log_lines_;
    uint64_t log_count_ = 0;
    std::string log_node_ = "-";
    int presents_ = 0;
};

// The key word of a key name (see SimHost::key), 0 when unknown.
uint16_t key_word_of(std::string_view name);
// The key word of a typed character, with the scan code of a US keyboard.
uint16_t key_word_of_char(char c);

// Lets virtual time pass on the current machine with interrupts running (its idle waits).
void run_for_ms(uint32_t ms);

// The page as text: "cursor R,C", then the 25 rows (code page 437 shown as UTF-8) between
// bars, then the attributes as runs per row ("row 3: 0-9 1F, 10-79 07"; rows all 07 omitted).
std::string screen_text(const pc::VideoPage& page);
// Code page 437 as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);
// Compares text with snapshots/<name>.txt beside the calling test's source file; with
// UPDATE_SNAPSHOTS=1 writes it instead. Returns "" on a match, else a description.
std::string check_snapshot(const std::string& name, const std::string& text,
                           const char* caller_file = __builtin_FILE());

// The child-process harness: forks; the child makes a temporary working directory seeded with
// `files` (relative path -> content), builds a SimHost from `opts`, runs `script` on it, builds
// and installs a machine, runs `body` and exits with its result (the body may also exit()
// itself). The parent waits and hands back what happened. A wall-clock guard of
// real_timeout_s kills a child that hangs.
struct IsolatedResult {
    int exit_status = -1;  // exit code, or 128 + signal when killed
    int signal = 0;        // the signal that ended the child (the real-time guard's SIGALRM too), or 0
    std::array<std::string, 4> received;                     // per COM, what the caller got
    std::array<std::vector<Caller::Chunk>, 4> received_log;  // with times
    std::array<bool, 4> hung_up{};
    std::array<uint64_t, 4> hang_up_ns{};  // ~0 where there was none (see Caller)
    std::array<std::vector<Caller::Chunk>, 4> modem_log;             // written after the hang-up
    std::array<std::vector<Caller::ControlChange>, 4> control_log;  // DTR and RTS changes
    std::string stdout_text;
    std::string final_screen;            // screen_text at the end
    std::vector<std::string> snapshots;  // scripted and sim::snapshot() ones
    std::vector<pc::Tone> tones;
    std::vector<std::string> log;  // the door's log lines (SimHost::log_lines)
    std::vector<std::vector<std::string>> runs;
    uint64_t end_ms = 0;                        // virtual time at the end
    std::map<std::string, std::string> files;  // the working directory afterwards
};
IsolatedResult run_isolated(const Options& opts, const std::map<std::string, std::string>& files,
                            const std::function<void(SimHost&)>& script,
                            const std::function<int()>& body, int real_timeout_s = 60);

// Inside a body: snapshot the current screen into the results.
void snapshot();
// The host of the running simulation (inside run_isolated or after make_current), or null.
SimHost* current_host();
void make_current(SimHost* host);

}  // namespace sim
