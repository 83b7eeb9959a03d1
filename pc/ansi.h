// The console ANSI driver: what DOS character output passes through on its way to the screen.
// It interprets the ANSI.SYS escape sequences (SGR, CUP/HVP, CUU/CUD/CUF/CUB, ED, EL, SCP/RCP)
// and writes everything through int 10h, so a handler installed there (the door kit's video
// hook) sees every cell, cursor move and line feed. Unknown sequences are left out and counted
// (an unknown final byte, SGR parameter or byte after Esc, and a sequence a control byte broke
// off); with the debug setting's ansi (debug.h) the first of each kind is logged. A malformed
// sequence ends where it stops making sense and the byte that ended it is shown.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>

namespace pc {

class AnsiDriver {
public:
    void put(uint8_t ch);
    uint8_t attribute() const;
    // Logs the first unknown sequence of each kind from now on.
    void set_log_unknown(bool on) { log_unknown_ = on; }
    // Unknown sequences (and SGR parameters) left out since the start.
    uint32_t unknown_count() const { return unknown_; }

private:
    enum class State : uint8_t { kText, kEscape, kCsi };
    enum class Unknown : uint8_t { kFinal, kSgr, kEscape, kBrokenOff };
    // One unknown sequence: counted, and logged when it is the first of its kind. `key` is the
    // byte (final, after Esc, or the control byte) or the SGR parameter.
    void unknown(Unknown kind, int key);
    void sequence(uint8_t ch);
    void text(uint8_t ch);
    void control(uint8_t ch);
    void dispatch(uint8_t final_byte);
    void sgr();
    int param(int i, int fallback) const;

    State state_ = State::kText;
    std::array<int, 16> params_{};
    int count_ = 0;  // parameters seen (the one being typed included)
    bool private_ = false;
    uint8_t marker_ = 0;  // '=' or '?' of a private sequence
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
    uint8_t attr_ = 0x07;  // the attribute of the colours above, kept as each SGR sets them
    uint8_t saved_row_ = 0, saved_col_ = 0;
    uint32_t unknown_ = 0;
    bool log_unknown_ = false;
    // The kinds logged: final bytes 40h-7Eh (+ 64 in a private sequence), SGR parameters (127:
    // every one above 126), bytes after Esc, bytes that broke a sequence off.
    std::bitset<128> final_seen_, sgr_seen_;
    std::bitset<256> escape_seen_, broken_seen_;
};

}  // namespace pc
