// The door's log: one line per event a sysop should be able to read afterwards (the door's start
// and end, partitions chosen, files shown or missing, programs run, wrong passwords, opening
// errors). The PC layer only formats the text; the host decides where it goes (a file on Linux,
// a bounded list in the simulator) and adds the date, the time, the node and the process id.
// Never fails: a log that cannot be written is dropped without a word.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// printf-style; the text is one line without its line end, cut at kLogLineMax bytes.
constexpr std::size_t kLogLineMax = 480;
void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Names the node of the session for every later line (the drop file's node, once the session is
// open); before it the host writes "-".
void log_node(std::string_view node);

// The host file a DOS name stands for, as an absolute path: what a log line names.
std::string log_path(const char* dos_name);

}  // namespace pc
