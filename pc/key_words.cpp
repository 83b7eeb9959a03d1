// The US keyboard's scan codes for the ASCII characters, and the key words built on them.
#include "pc/key_words.h"

#include <array>

#include "pc/key_queue.h"

namespace pc {
namespace {

// Scan codes run consecutively along a row, so each is the row's first plus the index: 'e' is
// index 2 of the second row, 0x10 + 2 = 0x12, and 'E' gets the same. Both strings of a row must be
// equally long, since the loop stops at the end of the unshifted one.
constexpr std::array<uint8_t, 128> build_scan_codes() {
    std::array<uint8_t, 128> s{};
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i]; ++i) {
            s[static_cast<uint8_t>(rows[r][i])] = static_cast<uint8_t>(first[r] + i);
            s[static_cast<uint8_t>(shifted[r][i])] = static_cast<uint8_t>(first[r] + i);
        }
    }
    s[' '] = 0x39;
    return s;
}
constexpr auto kScan = build_scan_codes();

}  // namespace

// The switch has to precede the Ctrl-letter range, or 0x08 would come out as Ctrl-H, 0x2308,
// instead of Backspace.
uint16_t key_word_for_byte(uint8_t b) {
    switch (b) {
        case 0x00: return 0x0300;  // Ctrl-@
        case 0x08: case 0x7F: return pc::key::kBackspace;
        case 0x09: return pc::key::kTab;
        case 0x0A: return 0x1C0A;  // Ctrl-Enter
        case 0x0D: return pc::key::kEnter;
        case 0x1B: return pc::key::kEsc;
        case 0x1C: return 0x2B1C;
        case 0x1D: return 0x1B1D;
        case 0x1E: return 0x071E;
        case 0x1F: return 0x0C1F;
        default: break;
    }
    // Ctrl-A to Ctrl-Z take the letter's scan code: 0x03 looks up 'c' and gives 0x2E03.
    if (b >= 0x01 && b <= 0x1A) return static_cast<uint16_t>(kScan['a' + b - 1] << 8 | b);
    if (b < 0x80) return static_cast<uint16_t>(kScan[b] << 8 | b);
    return b;  // a character beyond ASCII: no key of its own (as typed with Alt and the keypad)
}

uint16_t alt_key_word(uint8_t ch) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 'a');
    if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(kScan[ch] << 8);
    // '1' gives 0x7800 and '9' 0x8000. '0' continues the run at 0x81 but sorts before '1' in
    // ASCII, so the switch handles it.
    if (ch >= '1' && ch <= '9') return static_cast<uint16_t>((0x78 + ch - '1') << 8);
    switch (ch) {
        case '0': return 0x8100;
        case '-': return 0x8200;
        case '=': return 0x8300;
        case 0x7F: case 0x08: return 0x0E00;
        case 0x0D: return 0x1C00;
        default: return 0;
    }
}

}  // namespace pc
