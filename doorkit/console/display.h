// Text file display with "More:" paging, non-stop mode, the typed-ahead NS and the Ctrl-K abort.
#pragma once
#include <cstdint>

namespace doorkit {

// The file display's state; the member initialisers are its state before a session.
struct DisplayState {
    char* display_buffer{};  // the 4 KB work buffer handed over by tw_open_door (tw_text_buffer)
};
extern DisplayState display;

}  // namespace doorkit

inline char*& tw_display_buffer = doorkit::display.display_buffer;

int16_t tw_display_file(const char* path);
int16_t tw_nomore();
