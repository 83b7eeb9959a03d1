// Text file display with "More:" paging, non-stop mode, the typed-ahead NS and the Ctrl-K abort.
#pragma once
#include <cstdint>

// The 4 KB work buffer handed over by tw_open_door (tw_text_buffer).
extern char* tw_display_buffer;

int16_t tw_display_file(const char* path);
int16_t tw_nomore();
