// The console ANSI driver: what DOS character output passes through on its way to the screen.
// It interprets the ANSI.SYS escape sequences (SGR, CUP/HVP, CUU/CUD/CUF/CUB, ED, EL, SCP/RCP)
// and writes everything through int 10h, so a handler installed there (the door kit's video
// hook) sees every cell, cursor move and line feed. Unknown sequences are swallowed; a
// malformed one ends where it stops making sense and the byte that ended it is shown.
#pragma once
#include <array>
#include <cstdint>

namespace pc {

class AnsiDriver {
public:
    void put(uint8_t ch);
    uint8_t attribute() const;

private:
    enum class State : uint8_t { kText, kEscape, kCsi };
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
    uint8_t fg_ = 7, bg_ = 0;
    bool bold_ = false, blink_ = false, reverse_ = false, conceal_ = false;
    uint8_t attr_ = 0x07;  // the attribute of the colours above, kept as each SGR sets them
    uint8_t saved_row_ = 0, saved_col_ = 0;
};

}  // namespace pc
