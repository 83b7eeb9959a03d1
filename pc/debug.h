// Debug output for the sysop who asks why a screen or a line misbehaves, chosen by the
// environment setting DOORKIT_DEBUG: words separated by commas or blanks,
//   ansi  the console ANSI driver logs (to the door's log) the first escape sequence of each
//         kind that it does not know, with the count of unknown sequences so far;
//   uart  every register read and write of the UART the door drives, by register name, with
//         the counts of overruns and framing errors, to the trace file;
//   all   both.
// The trace file is DOORKIT_DEBUG_FILE, else doorkit-trace.log in the current directory; it is
// appended to, never followed through a symbolic link, and written in blocks (the rest when the
// door exits). With the setting unset nothing of this runs: the UART's quick register path is
// only left for the traced one while the trace is on.
#pragma once
#include <cstdint>

namespace pc::debug {

constexpr uint8_t kAnsi = 0x01;
constexpr uint8_t kUart = 0x02;

// The bits a DOORKIT_DEBUG text names (nullptr or empty: none; unknown words are ignored).
uint8_t parse(const char* setting);
// parse() of the environment's DOORKIT_DEBUG.
uint8_t from_environment();

// One line to the trace file (printf-style, the line end added); opened at the first line.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// What the trace file still holds in its buffer, written now (also done at exit).
void flush_trace();

}  // namespace pc::debug
