// Output to the caller and the local screen: one call writes the same bytes to the sysop's
// screen (when tw_display is 1) and to the caller (through the serial driver), and carries the
// kit's colour convention (colour number = local attribute; an ANSI sequence for the caller).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace doorkit {

// The output family's state; the member initialisers are its state before a session.
struct OutputState {
    int16_t linenum{};  // lines sent with tw_newline, for door programs
};
extern OutputState output;

}  // namespace doorkit

inline int16_t& tw_linenum = doorkit::output.linenum;
extern const std::array<const char*, 18> tw_color_table;

void tw_s_puts(const char* s);
void tw_s_putstd(const char* s);
// tw_s_putstd of a run of bytes that may hold NULs (a file's): the length ends it, not a NUL.
void tw_s_putstdn(const char* s, size_t length);
void tw_s_putc(int16_t c);
void tw_s_putsn(const char* s);
void tw_transmit_data(const char* s);
void tw_transmit_bytes(const char* s, size_t length);  // tw_transmit_data of a run of bytes
void tw_s_putv(const char* first, ...);  // strings, then a null pointer
void tw_newline();
void tw_color(int16_t n);
void tw_set_ANSI(int16_t on);
void tw_pos_cursor(int16_t row, int16_t col);
void tw_clr_screen();
void tw_clear_eol();
void tw_clear_row(int16_t row);
void tw_back_space(int16_t count);
