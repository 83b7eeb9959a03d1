// What the session tests read back from a case run on the simulator: the session globals a
// drop-file reader or tw_open_door wrote, as named texts. Every case runs in a fresh process
// (sim::run_isolated), so that each one starts from the kit's initial globals.
#pragma once
#include <functional>
#include <map>
#include <string>

#include "sim/sim.h"

using Fields = std::map<std::string, std::string>;

// A simulated PC for one case: the options (wall clock, FOSSIL drivers through
// opts.machine.fossil), the files of drive C: (host paths relative to the working directory,
// which is C:\) and a script for callers and keys.
struct SimCase {
    sim::Options opts;
    std::map<std::string, std::string> files;
    std::function<void(sim::SimHost&)> script;
};

// Runs body on a fresh machine in a child process and returns the fields it reported. A child
// that crashes, hangs or exits on its own reports the single field "child" saying so.
Fields run_case(const SimCase& setup, const std::function<Fields()>& body);

// The session globals a drop-file reader writes, by name ("port", "fullname", "user.city", ...).
Fields session_fields();

// What the port override and the serial driver's opening set: "uart_base", "io_base", "irq",
// "irq_vector", "irq_mask", "port_override", "fossil_init", and "fossil" as the three flags
// tw_FOSSIL, tw_fossil_active and tw_port_open.
Fields port_fields();

// Fixture helper: each line followed by the line end.
std::string lines_of(const std::initializer_list<std::string>& lines, const std::string& end = "\r\n");
