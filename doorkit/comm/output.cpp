// The output family: every text the kit or the door shows goes through here. One call writes
// the same bytes to the sysop's screen (while tw_display is 1) and then to the caller through
// the serial driver, which sends nothing in a local session. No byte is translated on either
// side (a run of bytes may hold NULs: tw_s_putstdn and tw_transmit_bytes take its length). A
// colour is a number 0..17: an ANSI sequence for the caller, and locally the text attribute
// whose value is the colour number itself.
#include "doorkit/comm/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/shared/state.h"

doorkit::OutputState doorkit::output;

const std::array<const char*, 18> tw_color_table = {
    "\x1b[0m",      "\x1b[34;40m",  "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m",   "\x1b[0;37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m",   "\x1b[1;35m",   "\x1b[1;33m", "\x1b[1;37m", "\x1b[0;30;47m",
    "\x1b[0;31;47m",
};

namespace {
constexpr int16_t kDefaultColor = 7;
constexpr const char* kNewline = "\r\n";
constexpr const char* kClearScreen = "\x1b[2J";
// The caller's clear screen homes the cursor too: ANSI.SYS and BBS terminals do that by
// themselves after ESC [2J, xterm-like terminals do not (the local console driver homes).
constexpr const char* kClearScreenHome = "\x1b[2J\x1b[H";
constexpr const char* kFormFeed = "\f";
constexpr const char* kBackSpace = "\b \b";
constexpr const char* kClearEol = "\x1b[K";
}  // namespace

void tw_s_puts(const char* s) {
    if (tw_display == 1) tw_s_putsn(s);
    tw_transmit_data(s);
}

void tw_s_putstd(const char* s) {
    if (s != nullptr) tw_s_putstdn(s, std::strlen(s));
}

void tw_s_putstdn(const char* s, size_t length) {
    if (tw_display == 1) tw_dos_putn(s, length);
    tw_transmit_bytes(s, length);
}

void tw_s_putc(int16_t c) {
    const auto byte = static_cast<uint8_t>(c & 0xFF);
    if (tw_display == 1) tw_local_putc(byte);
    tw_send_char(byte);
}

void tw_s_putsn(const char* s) {
    if (tw_display != 1 || s == nullptr) return;
    for (; *s != '\0'; ++s) tw_local_putc(static_cast<uint8_t>(*s));
}

void tw_transmit_data(const char* s) {
    if (s != nullptr) tw_transmit_bytes(s, std::strlen(s));
}

void tw_transmit_bytes(const char* s, size_t length) {
    if (tw_carrier_lost != 0) return;
    tw_send_bytes(s, length);
}

void tw_s_putv(const char* first, ...) {
    va_list args;
    va_start(args, first);
    for (const char* s = first; s != nullptr; s = va_arg(args, const char*)) tw_s_puts(s);
    va_end(args);
}

void tw_newline() {
    tw_s_puts(kNewline);
    ++tw_linenum;
}

void tw_color(int16_t n) {
    if ((tw_graphics & 1) == 0 || n < 0 || n > 17) n = kDefaultColor;
    tw_set_attribute(static_cast<uint8_t>(n));
    const char* seq = tw_color_table[static_cast<size_t>(n)];
    if (tw_graphics != 0) {
        tw_s_putstd(seq);
    } else {
        // A caller without colour gets plain text; the local console still changes colour.
        tw_dos_puts(seq);
    }
}

void tw_set_ANSI(int16_t on) { tw_ansi_enabled = on; }

void tw_pos_cursor(int16_t row, int16_t col) {
    if (tw_ansi_enabled == 0 || row < 1 || row > 25 || col < 1 || col > 80) return;
    char seq[14];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    tw_s_putstd(seq);
}

void tw_clr_screen() {
    if (tw_session_ending()) return;
    if (tw_ansi_enabled != 0) {
        if (tw_display == 1) tw_dos_puts(kClearScreen);
        tw_transmit_data(kClearScreenHome);
    } else {
        tw_transmit_data(kFormFeed);
        tw_dos_puts(kClearScreen);
    }
}

void tw_clear_eol() {
    if (tw_ansi_enabled != 0) tw_s_putstd(kClearEol);
}

void tw_clear_row(int16_t row) {
    if (tw_ansi_enabled == 0) return;
    tw_pos_cursor(row, 1);
    tw_clear_eol();
}

void tw_back_space(int16_t count) {
    for (int16_t i = 0; i < count; ++i) tw_s_puts(kBackSpace);
}
