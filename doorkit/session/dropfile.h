// The text drop-file reader: DOOR.SYS (31 and 52 lines), DORINFOx.DEF, CALLINFO.BBS,
// GENERIC.SYS and the no-system record.
#pragma once
#include <cstdint>

namespace doorkit {

// The text drop-file reader's state; the member initialisers are its state before a session.
struct DropFileState {
    uint8_t drop_lines{};  // line ends counted while splitting
};
extern DropFileState dropfile;

}  // namespace doorkit

inline uint8_t& tw_drop_lines = doorkit::dropfile.drop_lines;

// path: the drop file, or (tw_NOSYSTEM) a tollwaygeneric record. Returns 0, 1 or 2.
int16_t tw_read_text_dropfile(const void* path_or_record);
// The splitting and line rules of the reader applied to the first count bytes (at most 4095)
// already in tw_text_buffer, by the kind flags. No file, no clock: the reader's core, which the
// fuzz target drives directly.
void tw_parse_text_dropfile(uint16_t count);
