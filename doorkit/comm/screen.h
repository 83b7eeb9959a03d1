// Local screen primitives: the kit's writers through the video BIOS and DOS, the current text
// attribute, and the scrolling window that keeps rows 24 and 25 for the sysop status line.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/regs.h"

struct tw_window {
    uint8_t top = 0, left = 0, bottom = 22, right = 79;  // 0-based
};

namespace doorkit {

// The local screen's state; the member initialisers are its state before a session.
struct ScreenState {
    tw_window text_window{};
    // The row below the window that a cursor on its bottom row stands for (0: none): set by a
    // cursor request below the window, moved down by line feeds there, 0 again at a request for
    // a row above the bottom row (hooks_screen.cpp).
    uint8_t last_clamped_row{};
    uint8_t attribute{};  // the current text attribute; the opening sets 07h
};
extern ScreenState screen;

}  // namespace doorkit

inline tw_window& tw_text_window = doorkit::screen.text_window;
inline uint8_t& tw_last_clamped_row = doorkit::screen.last_clamped_row;

void tw_local_putc(uint8_t c);
void tw_local_puts(const char* s);
void tw_dos_puts(const char* s);
void tw_dos_putn(const char* s, size_t length);  // a run of bytes, NULs included
void tw_bios_putcell(uint8_t c);
void tw_bios_teletype(uint8_t c);
void tw_cursor_advance();
void tw_bios_newline();
int16_t tw_cursor_row();  // 1-based
int16_t tw_cursor_col();  // 1-based
void tw_set_attribute(uint8_t attr);
uint8_t tw_get_attribute();
void tw_window_full();
void tw_window_text();
void tw_set_vector(uint8_t n, pc::Isr handler);
pc::Isr tw_get_vector(uint8_t n);
