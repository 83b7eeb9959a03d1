// Terminal input to BIOS key words (scan code high, character code low), apart from any screen
// state. Bytes go in as they arrive; a sequence table says whether the bytes at hand are a
// complete key sequence, the start of one, or not one of its own. A lone Esc, or a sequence
// cut short, waits kEscWaitNs on the caller's clock before it is taken as the Esc key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/key_words.h"

namespace host {

enum class SeqMatch { complete, partial, not_mine };

// Looks the start of buf (which begins with Esc) up in the table of terminal key sequences
// (xterm and its kin, the Linux console, tmux and screen, rxvt). On complete, key and length.
SeqMatch match_key_sequence(std::string_view buf, uint16_t& key, size_t& length);

// The key words of plain bytes and of Alt with a character (pc/key_words.h).
using pc::alt_key_word;
using pc::key_word_for_byte;

class KeyDecoder {
public:
    static constexpr uint64_t kEscWaitNs = 100'000'000;

    // Bytes read from the terminal at now_ns.
    void feed(const uint8_t* bytes, size_t n, uint64_t now_ns);
    // Resolves what has waited long enough (a lone Esc, a sequence cut short).
    void advance(uint64_t now_ns);
    bool pop(uint16_t& key_word);
    // When advance() has something to resolve; 0 when nothing is waiting.
    uint64_t deadline_ns() const { return pending_.empty() ? 0 : pending_since_ns_ + kEscWaitNs; }

private:
    size_t decode(bool timed_out);  // bytes used
    std::string pending_;
    uint64_t pending_since_ns_ = 0;
    std::deque<uint16_t> keys_;
};

}  // namespace host
