// The key words (scan code high, character code low) a US PC keyboard gives for characters: the
// one scan-code table the host's key decoder and the simulator's typed keys share.
#pragma once
#include <cstdint>

namespace pc {

// The key word of one plain byte (ASCII or a control code) as a US PC keyboard gives it; a byte
// beyond ASCII has no key of its own (scan code 0).
uint16_t key_word_for_byte(uint8_t byte);
// The key word of Alt with this character, 0 when the PC keyboard has none.
uint16_t alt_key_word(uint8_t ch);

}  // namespace pc
