// The key sequence table and the decoder that runs input through it.
#include "host/key_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "pc/cp437.h"
#include "pc/key_queue.h"
#include "pc/key_words.h"

namespace host {
namespace {

constexpr uint8_t kEscByte = 0x1B;

// One PC key with its key words plain, with Shift, with Ctrl and with Alt.
struct PcKey {
    uint16_t plain, shift, ctrl, alt;
};

constexpr PcKey kUp{0x4800, 0x4800, 0x8D00, 0x9800}, kDown{0x5000, 0x5000, 0x9100, 0xA000};
constexpr PcKey kRight{0x4D00, 0x4D00, 0x7400, 0x9D00}, kLeft{0x4B00, 0x4B00, 0x7300, 0x9B00};
constexpr PcKey kHome{0x4700, 0x4700, 0x7700, 0x9700}, kEnd{0x4F00, 0x4F00, 0x7500, 0x9F00};
constexpr PcKey kPgUp{0x4900, 0x4900, 0x8400, 0x9900}, kPgDn{0x5100, 0x5100, 0x7600, 0xA100};
constexpr PcKey kIns{0x5200, 0x5200, 0x9200, 0xA200}, kDel{0x5300, 0x5300, 0x9300, 0xA300};
constexpr PcKey fkey(int n) {  // F1..F10
    return {static_cast<uint16_t>((0x3A + n) << 8), static_cast<uint16_t>((0x53 + n) << 8),
            static_cast<uint16_t>((0x5D + n) << 8), static_cast<uint16_t>((0x67 + n) << 8)};
}
constexpr PcKey kF11{0x8500, 0x8700, 0x8900, 0x8B00}, kF12{0x8600, 0x8800, 0x8A00, 0x8C00};

// xterm's modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl) to one of the four words; Ctrl
// wins over Alt wins over Shift, as the PC has no word for the combinations.
uint16_t with_modifier(const PcKey& k, int mod) {
    int bits = mod - 1;
    if (bits & 4) return k.ctrl;
    if (bits & 2) return k.alt;
    if (bits & 1) return k.shift;
    return k.plain;
}

struct Seq {
    std::string text;
    uint16_t key;
};

std::vector<Seq> build_table() {
    std::vector<Seq> t;
    const std::string esc(1, '\x1b');
    // Final letters of CSI and SS3 forms: cursor keys, Home, End, F1-F4.
    const std::pair<char, PcKey> letters[] = {{'A', kUp},   {'B', kDown}, {'C', kRight},
                                              {'D', kLeft}, {'H', kHome}, {'F', kEnd},
                                              {'P', fkey(1)}, {'Q', fkey(2)}, {'R', fkey(3)},
                                              {'S', fkey(4)}};
    for (const auto& [ch, k] : letters) {
        if (ch < 'P') t.push_back({esc + "[" + ch, k.plain});  // CSI P..S are not keys
        t.push_back({esc + "O" + ch, k.plain});
        for (int mod = 2; mod <= 8; ++mod)
            t.push_back({esc + "[1;" + std::to_string(mod) + ch, with_modifier(k, mod)});
    }
    // Numbered forms ending in a tilde (xterm, the Linux console, tmux, rxvt).
    const std::pair<int, PcKey> numbered[] = {
        {1, kHome},     {2, kIns},      {3, kDel},      {4, kEnd},      {5, kPgUp},
        {6, kPgDn},     {7, kHome},     {8, kEnd},      {11, fkey(1)},  {12, fkey(2)},
        {13, fkey(3)},  {14, fkey(4)},  {15, fkey(5)},  {17, fkey(6)},  {18, fkey(7)},
        {19, fkey(8)},  {20, fkey(9)},  {21, fkey(10)}, {23, kF11},     {24, kF12}};
    for (const auto& [n, k] : numbered) {
        t.push_back({esc + "[" + std::to_string(n) + "~", k.plain});
        for (int mod = 2; mod <= 8; ++mod)
            t.push_back(
                {esc + "[" + std::to_string(n) + ";" + std::to_string(mod) + "~", with_modifier(k, mod)});
    }
    // The Linux console's F1-F5.
    for (int i = 0; i < 5; ++i) t.push_back({esc + "[[" + static_cast<char>('A' + i), fkey(i + 1).plain});
    t.push_back({esc + "[Z", 0x0F00});  // Shift-Tab
    return t;
}

const std::vector<Seq>& table() {
    static const std::vector<Seq> t = build_table();
    return t;
}

// A CSI sequence (Esc [ parameters intermediates final) that the table does not know: how long,
// 0 while it is still incomplete, SIZE_MAX when the bytes are not a CSI sequence at all.
size_t unknown_csi_length(std::string_view buf) {
    for (size_t i = 2; i < buf.size(); ++i) {
        auto b = static_cast<uint8_t>(buf[i]);
        if (b >= 0x40 && b <= 0x7E && !(i == 2 && b == '[')) return i + 1;
        if (b < 0x20 || b > 0x7E) return SIZE_MAX;
    }
    return 0;
}

}  // namespace

SeqMatch match_key_sequence(std::string_view buf, uint16_t& key, size_t& length) {
    bool partial = false;
    for (const auto& s : table()) {
        if (buf.size() >= s.text.size()) {
            if (buf.compare(0, s.text.size(), s.text) == 0) {
                key = s.key;
                length = s.text.size();
                return SeqMatch::complete;
            }
        } else if (s.text.compare(0, buf.size(), buf) == 0) {
            partial = true;
        }
    }
    return partial ? SeqMatch::partial : SeqMatch::not_mine;
}


void KeyDecoder::feed(const uint8_t* bytes, size_t n, uint64_t now_ns) {
    if (n == 0) return;
    size_t before = pending_.size();
    pending_.append(reinterpret_cast<const char*>(bytes), n);
    // What is left waiting is the start of a sequence: its clock starts with its first byte.
    if (decode(false) >= before || before == 0) pending_since_ns_ = now_ns;
}

void KeyDecoder::advance(uint64_t now_ns) {
    if (!pending_.empty() && now_ns >= deadline_ns()) decode(true);
}

bool KeyDecoder::pop(uint16_t& key_word) {
    if (keys_.empty()) return false;
    key_word = keys_.front();
    keys_.pop_front();
    return true;
}

// Decodes from the front of pending_ until it is empty or holds only the start of a sequence.
// timed_out: that start has waited long enough and is taken for what it can be on its own.
size_t KeyDecoder::decode(bool timed_out) {
    std::string_view buf = pending_;
    size_t used = 0;
    auto take = [&](size_t n) { buf.remove_prefix(n); used += n; };
    while (!buf.empty()) {
        auto b = static_cast<uint8_t>(buf[0]);
        if (b == kEscByte) {
            if (buf.size() == 1) {
                if (!timed_out) break;
                keys_.push_back(pc::key::kEsc);
                take(1);
                continue;
            }
            uint16_t key = 0;
            size_t len = 0;
            SeqMatch m = match_key_sequence(buf, key, len);
            if (m == SeqMatch::complete) {
                keys_.push_back(key);
                take(len);
                continue;
            }
            if (m == SeqMatch::not_mine && buf[1] == '[') {
                size_t csi = unknown_csi_length(buf);
                if (csi == 0) m = SeqMatch::partial;
                if (csi != 0 && csi != SIZE_MAX) {  // a sequence we have no key for: dropped
                    take(csi);
                    continue;
                }
            }
            if (m == SeqMatch::partial) {
                if (!timed_out) break;
                // Cut short: Alt with the one character that followed, or Esc and the rest.
                uint16_t alt = buf.size() == 2 ? alt_key_word(static_cast<uint8_t>(buf[1])) : 0;
                if (alt) {
                    keys_.push_back(alt);
                    take(2);
                } else {
                    keys_.push_back(pc::key::kEsc);
                    take(1);
                }
                timed_out = false;  // what follows starts afresh
                continue;
            }
            // Esc and a character no sequence begins with: Alt and that character.
            uint16_t alt = alt_key_word(static_cast<uint8_t>(buf[1]));
            if (alt) {
                keys_.push_back(alt);
                take(2);
            } else {
                keys_.push_back(pc::key::kEsc);
                take(1);
            }
            continue;
        }
        if (b >= 0x80) {
            const auto need = static_cast<size_t>(pc::utf8_length(b));
            if (need < 2) {  // not the start of a UTF-8 character
                take(1);
                continue;
            }
            if (buf.size() < need) {
                if (!timed_out) break;
                take(buf.size());
                continue;
            }
            char32_t cp = 0;
            if (!pc::decode_utf8(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<int>(need), cp)) {
                take(1);
                continue;
            }
            take(need);
            uint8_t code = 0;
            if (pc::unicode_to_cp437(cp, code)) keys_.push_back(code < 0x80 ? key_word_for_byte(code) : code);
            continue;
        }
        keys_.push_back(key_word_for_byte(b));
        take(1);
    }
    pending_.erase(0, used);
    return used;
}

}  // namespace host
