// What an idle door gives back to the system: the pages that hold nothing live while it waits
// for its caller, so that a board's many idle nodes cost it only what each really keeps.
#pragma once

namespace host {

// Returns the free pages of the heap and the stack pages below the caller's frame (dead by the
// ABI: the next call that needs them gets zeroed pages again). Called when the door starts a
// long sleep after it was busy; a few system calls.
void release_idle_memory();

}  // namespace host
