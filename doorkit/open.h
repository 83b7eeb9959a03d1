// Opening the door: tw_open_door and the port override of its arguments. It stands above the
// kit's folders because it starts every one of them (the drop-file readers, the serial driver
// and its hooks, the status line, the time accounting).
#pragma once
#include <cstdint>

// Opens the session. Arguments are texts (null counts as empty); the first is upper-cased in
// place. Returns 0 or an error code 1..9.
int16_t tw_open_door(char* arg1, char* arg2, char* arg3);

// The port override of the command line applied to one argument: 0, 7 or 8.
int16_t tw_port_override_arg(const char* arg);
