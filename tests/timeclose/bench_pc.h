// A small, fully scripted PC for the time and closing tests: a machine on a host whose clock is
// virtual (it jumps when the machine idles), whose wall clock is a day we choose, whose COM1 line
// records every byte and every DTR change with the virtual time it happened, and which delivers
// host signals at chosen times. Each test builds a fresh one and resets the kit's globals that
// the time accounting and the closing read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace bench {

constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;

// The caller's end of COM1.
class CallerLine : public pc::Line {
public:
    struct Sent { uint64_t at_ns; uint8_t byte; };
    struct DtrChange { uint64_t at_ns; bool on; };

    explicit CallerLine(const uint64_t& now_ns) : now_ns_(now_ns) {}
    size_t read(uint8_t* buf, size_t max) override;
    size_t write(const uint8_t* buf, size_t n) override;
    pc::ModemLines modem() const override { return lines; }
    void set_dtr(bool on) override { dtr.push_back({now_ns_, on}); }
    void set_rts(bool) override {}

    std::string sent_text() const;
    // Bytes sent since the given index (sent.size() taken earlier).
    std::string sent_since(size_t index) const;

    pc::ModemLines lines{true, true, true};
    // The line takes bytes at this rate (9600 bps), so that output really queues in the kit.
    uint64_t bytes_per_second = 960;
    std::string typed;  // what the caller types, taken in order
    std::vector<Sent> sent;
    std::vector<DtrChange> dtr;

private:
    const uint64_t& now_ns_;
};

class QuietConsole : public pc::Console {
public:
    void poll_keys(pc::KeyQueue&) override {}
    void present(const pc::VideoPage&) override {}
};

class ScriptedHost : public pc::Host {
public:
    struct Signal { uint64_t at_ns; int number; };

    uint64_t monotonic_ns() override { return now_ns; }
    pc::WallClock wall_clock() override;
    void idle_until(uint64_t deadline_ns, const pc::IdleHints& hints) override;
    pc::Console& console() override { return console_; }
    pc::Line* line(int com_index) override { return com_index == 0 ? &caller : nullptr; }
    int run_program(const std::vector<std::string>&) override { return -1; }
    std::string drive_root(char) override { return {}; }
    int take_signal() override;

    uint64_t now_ns = 0;
    pc::WallClock start;  // the wall clock at now_ns 0
    std::vector<Signal> signals;
    CallerLine caller{now_ns};

private:
    QuietConsole console_;
};

// One test's PC: the host, the machine on it (made current), the kit's globals reset.
struct Pc {
    Pc(int hour, int minute, int second);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Moves the wall clock on to the given time of day (the next day when it is earlier).
    void clock_to(int hour, int minute, int second);
    // The local screen's rows as text, trailing blanks removed, joined with '\n'.
    std::string screen_text() const;
    // The attribute of the first cell of the first place the text shows on the screen, or -1.
    int screen_attr_of(const std::string& text) const;

    ScriptedHost host;
    std::unique_ptr<pc::Machine> machine;
};

// The time of day of the wall clock as HH:MM:SS, as a caller of DOS 2Ch would see it.
std::string clock_hhmmss(const pc::WallClock& c);

// Stamps the opening clock texts of the session at the machine's current time.
void stamp_opening();
// Opens COM1 for a remote session, as the opening does after reading the drop file.
void open_remote_port();

// A PCBOARD.SYS made in the test: 160 bytes, byte i holding 'A' + i % 26, in a fresh directory,
// opened read/write as the reader leaves it (handle in tw_pcbsys_handle).
struct PcbsysFile {
    PcbsysFile();
    ~PcbsysFile();
    std::string bytes() const;  // the file's contents now
    static std::string original();
    std::string dir, path;
};

uint16_t word_at(const std::string& bytes, size_t offset);

}  // namespace bench
