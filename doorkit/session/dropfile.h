// The text drop-file reader: DOOR.SYS (31 and 52 lines), DORINFOx.DEF, CALLINFO.BBS,
// GENERIC.SYS and the no-system record.
#pragma once
#include <cstdint>

extern uint8_t tw_drop_lines;  // line ends counted while splitting

// path: the drop file, or (tw_NOSYSTEM) a tollwaygeneric record. Returns 0, 1 or 2.
int16_t tw_read_text_dropfile(const void* path_or_record);
