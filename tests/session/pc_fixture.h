// A simulated PC for the tests of opening and the clock: a wall clock, drive C: on a host
// directory, and FOSSIL drivers on chosen COM ports. boot() runs inside a child (in_child), so
// every case has a machine and globals of its own.
#pragma once
#include <array>
#include <string>

#include "pc/host.h"

struct PcSetup {
    pc::WallClock clock{1992, 1, 15, 3, 10, 20, 30, 0};
    std::array<bool, 4> fossil{};
    std::string c_root;  // host directory of drive C:
};

void boot(const PcSetup& setup);
// Lets the simulated clock run on by the given seconds.
void advance_seconds(unsigned seconds);

// A fresh host directory for drive C: holding the given files (DOS-style relative names with
// backslashes, e.g. "BBS\\DOOR.SYS"; created with the case given).
std::string make_drive(const std::initializer_list<std::pair<std::string, std::string>>& files);
