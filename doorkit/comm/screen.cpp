// The kit's local screen writers, the current text attribute and the scrolling window.
//
// Everything here goes through the video BIOS (int 10h) and DOS (int 21h) by way of the vector
// table, never straight to the page, so that the video and DOS hooks (hooks_screen.cpp) see each
// call and keep line feeds and cursor moves inside the window above the two status rows. Text
// written here never reaches the caller; the echo to the caller belongs to the output family.
#include "doorkit/comm/screen.h"

#include "doorkit/shared/state.h"
#include "pc/pc.h"

doorkit::ScreenState doorkit::screen;

namespace {
constexpr uint8_t kLastCol = 79;  // 0-based, 80 columns
uint8_t& g_attribute = doorkit::screen.attribute;
}  // namespace

void tw_local_putc(uint8_t c) {
    if (c < 0x20) {
        tw_bios_teletype(c);
    } else {
        tw_bios_putcell(c);
    }
}

void tw_local_puts(const char* s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) tw_local_putc(static_cast<uint8_t>(*s));
}

void tw_dos_puts(const char* s) {
    if (s == nullptr) return;
    for (; *s != '\0'; ++s) pc::dos::put_char(static_cast<uint8_t>(*s));
}

void tw_dos_putn(const char* s, size_t length) {
    for (size_t i = 0; i < length; ++i) pc::dos::put_char(static_cast<uint8_t>(s[i]));
}

void tw_bios_putcell(uint8_t c) {
    pc::bios::write_char_attr(c, g_attribute, 1);
    tw_cursor_advance();
}

void tw_bios_teletype(uint8_t c) { pc::bios::teletype(c); }

void tw_cursor_advance() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    if (col < kLastCol) {
        pc::bios::set_cursor(row, static_cast<uint8_t>(col + 1));
    } else if (tw_status_busy == 0) {
        tw_bios_newline();
    } else {
        // A full status row 24 runs straight on into row 25 instead of scrolling (what the
        // status line's tw_set_r_c(25, 1) does, without reaching up into it).
        pc::bios::set_cursor(24, 0);
    }
}

void tw_bios_newline() {
    tw_bios_teletype('\r');
    tw_bios_teletype('\n');
}

int16_t tw_cursor_row() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    return static_cast<int16_t>(row + 1);
}

int16_t tw_cursor_col() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    return static_cast<int16_t>(col + 1);
}

void tw_set_attribute(uint8_t attr) { g_attribute = attr; }

uint8_t tw_get_attribute() { return g_attribute; }

void tw_window_full() {
    tw_text_window.bottom = 24;
    pc::bios::set_cursor(22, 0);
}

void tw_window_text() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    if (row == 23 || row == 24) {
        pc::bios::set_cursor(22, col);
        pc::bios::get_cursor(row, col);
    }
    tw_text_window.bottom = row;
}

void tw_set_vector(uint8_t n, pc::Isr handler) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | n);
    r.isr = handler;
    pc::int86(0x21, r);
}

pc::Isr tw_get_vector(uint8_t n) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(0x3500 | n);
    pc::int86(0x21, r);
    return r.isr;
}
