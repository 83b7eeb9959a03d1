// The seeded property run of quin-sim (docs/testing.md): a seed picks a state of the session, a
// fault mix and an end event at a random moment, and the door must end within the event's bound
// (or, where the state does not honour the event, within its bound after the state is left),
// through its closing path exactly once, leaving a well-formed PCBOARD.SYS.
#pragma once
#include <cstdint>
#include <string>

#include "sim/sim.h"
#include "tests/scenarios/scenario.h"

namespace scenario {

// Runs a scenario on the simulator (a child process, sim::run_isolated) with these options.
// mark_closing: the door's last exit handler records on standard output whether it closed
// through its closing path (closed_through_path). error: a record field the scenario names
// wrongly; the result is empty then.
sim::IsolatedResult run(Scenario& s, const sim::Options& opts, bool mark_closing, std::string& error);
bool closed_through_path(const sim::IsolatedResult& r);
// The transcript of a run: input and output by virtual time, programs run, the log, the exit
// status and the final screen.
void print_transcript(const Scenario& s, const sim::IsolatedResult& r);

}  // namespace scenario

namespace property {

// One property run from its seed: prints one line (the seed, the state, the faults, the event
// and the result) and, with `transcript` or when it fails, the reasons and the transcript.
// True when every promise held.
bool run_seed(uint64_t seed, bool transcript);
// `count` runs whose seeds derive from `base`; prints each failing seed with the command that
// replays it. The number of runs that failed.
int run_batch(uint64_t base, int count, bool transcript);

}  // namespace property
