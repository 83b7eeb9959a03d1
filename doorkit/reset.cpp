// The kit's one reset. Each subsystem keeps its state in one struct whose member initialisers
// are its defaults (shared/state.h, comm/serial.h, comm/hooks.h ...), so the reset is one
// assignment per subsystem: a new subsystem's state joins it with one line here.
#include "doorkit/reset.h"

#include "doorkit/doorkit.h"

void doorkit::reset_kit() {
    shared_state = {};
    tw_reset_end();
    reset_messages();
    serial = {};
    hooks = {};
    screen = {};
    output = {};
    input = {};
    display = {};
    dropfile = {};
    closing = {};
    status = {};
    pcboard = {};
    shell = {};
}
