// The kit's one reset: every subsystem's state back to what it is before tw_open_door.
#pragma once

namespace doorkit {

// Only memory changes (no port, vector or DOS call), so a test may reset the kit before or
// after it builds its machine. A program that runs one session never needs it.
void reset_kit();

}  // namespace doorkit
