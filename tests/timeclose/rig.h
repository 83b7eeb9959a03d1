// The simulated PC of the time and closing tests: the simulator's host with a wall clock set per
// case (1 March 1994 at a chosen time of day), a caller on COM1 whose line takes bytes at 9600
// bps (so that output really queues in the kit), and the machine on it made current. Each case
// builds a fresh one and resets the kit's globals that the time accounting and the closing read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "sim/sim.h"

namespace rig {

constexpr uint64_t kNsPerSecond = 1'000'000'000ULL;

struct Pc {
    Pc(int hour, int minute, int second);
    ~Pc();
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // Moves the wall clock on to the given time of day (the next day when it is earlier), on
    // the second, without the machine: the ticks that fell due are delivered at its next call.
    void clock_to(int hour, int minute, int second);
    uint64_t now_ns() const { return host.now_ns(); }
    // Modem lines of the caller, changed now.
    void set_cts(bool on) { caller.set_cts(host.now_ms(), on); }
    void set_carrier(bool on) { caller.set_carrier(host.now_ms(), on); }

    // What the caller received from byte `index` of the transcript on (received().size()
    // taken earlier).
    std::string sent_since(size_t index) const { return caller.received().substr(index); }
    size_t sent_count() const { return caller.received().size(); }
    // DTR changes from entry `index` of the control log on.
    std::vector<sim::Caller::ControlChange> dtr_changes(size_t index = 0) const;

    // The local screen's rows as text, trailing blanks removed, each ending with '\n'.
    std::string screen_text();
    // The attribute of the first cell of the first place the text shows on the screen, or -1.
    int screen_attr_of(const std::string& text);

    sim::SimHost host;
    sim::Caller& caller;  // COM1
    pc::Machine machine;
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

}  // namespace rig
