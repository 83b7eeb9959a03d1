// The kit's presets for the test rigs that run the kit in one process on the simulator (the kit
// I/O, sysop and time-and-closing tests): the state a case starts from, in one place, so that no
// rig repeats the kit's defaults (doorkit::reset_kit) or what the serial driver's opening sets
// (tw_comm_open) by hand. Each rig adds only what its cases are about.
#pragma once
#include <cstdint>
#include <memory>

#include "doorkit/doorkit.h"
#include "doorkit/reset.h"
#include "pc/pc.h"
#include "sim/sim.h"

namespace kit_rig {

// Minutes left in a rig's session: more than a day, so the time check never ends a case.
inline constexpr int16_t kMinutesLeft = 2000;

// The kit as before a session, then what a drop-file reader leaves for a remote session on COM
// `port`: the local screen on, colour and ANSI for the caller, more than a day left.
inline void preset_remote(int16_t port = 1) {
    doorkit::reset_kit();
    tw_port = port;
    tw_display = 1;
    tw_graphics = 1;
    tw_ansi_enabled = 1;
    tw_min_left = kMinutesLeft;
}

// The kit as before a session, then a local session's presets: no port, the local screen on.
inline void preset_local() {
    doorkit::reset_kit();
    tw_local = 1;
    tw_display = 1;
}

// The port opened as the door's opening opens it (which puts the kit's hooks on their vectors),
// and the text attribute the opening sets.
inline void open_port() {
    tw_comm_open(tw_port);
    tw_set_attribute(0x07);
}

// Closes what open_port opened, also after a case that lost the carrier.
inline void close_port() {
    tw_reset_end();
    tw_comm_close();
}

// A fresh simulated PC, the machine and the simulation the kit's calls reach, with a caller on
// COM1 (carrier up) unless `with_caller` is false. Destroyed, it is no longer current.
class SimPc {
public:
    explicit SimPc(bool with_caller = true, const sim::Options& opts = {})
        : host_(std::make_unique<sim::SimHost>(opts)) {
        if (with_caller) host_->caller(0);  // attached before the machine is built
        machine_ = std::make_unique<pc::Machine>(*host_, opts.machine);
        pc::set_machine(machine_.get());
        sim::make_current(host_.get());
    }
    ~SimPc() {
        pc::set_machine(nullptr);
        sim::make_current(nullptr);
    }
    SimPc(const SimPc&) = delete;
    SimPc& operator=(const SimPc&) = delete;

    sim::SimHost& host() { return *host_; }
    pc::Machine& machine() { return *machine_; }
    const pc::Machine& machine() const { return *machine_; }

private:
    std::unique_ptr<sim::SimHost> host_;
    std::unique_ptr<pc::Machine> machine_;
};

}  // namespace kit_rig
