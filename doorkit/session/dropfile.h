// The text drop-file reader: DOOR.SYS (31 and 52 lines), DORINFOx.DEF, CALLINFO.BBS,
// GENERIC.SYS, DOOR32.SYS and the no-system record.
#pragma once
#include <array>
#include <cstdint>

namespace doorkit {

// The text drop-file reader's state; the member initialisers are its state before a session.
struct DropFileState {
    uint8_t drop_lines{};  // line ends counted while splitting
    // DOOR32.SYS: set by the opening from the file's name (the reader also sets tw_GAP, so the
    // rest of the kit treats the session as a DOOR.SYS one).
    int16_t door32{};
    int16_t door32_type{};       // line 1: 0 local, 1 serial, 2 telnet
    int32_t door32_handle{-1};   // line 2: the descriptor of the caller's line
    std::array<char, 26> alias{};  // line 7: the caller's alias (25 characters)
    // The line of a DOOR32.SYS that was missing or held no number where one belongs; 0 when
    // the file was read.
    int16_t refused_line{};
};
extern DropFileState dropfile;

}  // namespace doorkit

inline uint8_t& tw_drop_lines = doorkit::dropfile.drop_lines;
// The drop file is a DOOR32.SYS: doorkit/open.cpp, doorkit/session/dropfile.cpp.
inline int16_t& tw_DOOR32 = doorkit::dropfile.door32;
inline std::array<char, 26>& tw_alias = doorkit::dropfile.alias;

// The environment setting that makes a DOOR32.SYS of comm type 0 a local session (the sysop is
// the caller); without it such a file's caller is on COM1 like every other.
constexpr const char* kDoor32Setting = "DOORKIT_DOOR32";

// path: the drop file, or (tw_NOSYSTEM) a tollwaygeneric record. Returns 0, 1 or 2. A DOOR32.SYS
// that is refused (too few lines, no number where one belongs) is 2 and logged with its line.
int16_t tw_read_text_dropfile(const void* path_or_record);
// The splitting and line rules of the reader applied to the first count bytes (at most 4095)
// already in tw_text_buffer, by the kind flags. No file, no clock: the reader's core, which the
// fuzz targets drive directly. Returns 0, or for a DOOR32.SYS the number of the first line that
// is missing or holds no number where one belongs (also left in doorkit::dropfile.refused_line).
int16_t tw_parse_text_dropfile(uint16_t count);
// What refused_line names, for the log: "minutes left".
const char* tw_door32_line_name(int16_t line);
