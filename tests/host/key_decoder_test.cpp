// The key decoder: terminal input of xterm, the Linux console and tmux to BIOS key words,
// sequences split across reads, and the lone Esc that waits on the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "host/key_decoder.h"

namespace {

std::vector<uint16_t> decode(const std::string& input, uint64_t then_ns = 0) {
    host::KeyDecoder d;
    d.feed(reinterpret_cast<const uint8_t*>(input.data()), input.size(), 1000);
    if (then_ns) d.advance(then_ns);
    std::vector<uint16_t> keys;
    uint16_t k;
    while (d.pop(k)) keys.push_back(k);
    return keys;
}

struct Case {
    const char* terminal;
    std::string input;
    std::vector<uint16_t> keys;
};

TEST(KeyDecoder, TableOfTerminalSequences) {
    const Case cases[] = {
        {"xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"xterm", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4700, 0x4F00}},
        {"xterm app", "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF", {0x4800, 0x5000, 0x4D00, 0x4B00, 0x4700, 0x4F00}},
        {"xterm", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
        {"xterm mods", "\x1b[1;5D\x1b[1;5C\x1b[1;2P\x1b[15;5~\x1b[21;3~", {0x7300, 0x7400, 0x5400, 0x6200, 0x7100}},
        {"linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
        {"linux", "\x1b[1~\x1b[4~\x1b[2~\x1b[3~", {0x4700, 0x4F00, 0x5200, 0x5300}},
        {"tmux", "\x1b[1~\x1b[4~\x1bOA\x1b[6~", {0x4700, 0x4F00, 0x4800, 0x5100}},
        {"rxvt", "\x1b[11~\x1b[14~\x1b[7~\x1b[8~", {0x3B00, 0x3E00, 0x4700, 0x4F00}},
        {"alt", "\x1bh\x1bn\x1bx\x1bH\x1b" "1\x1b" "0", {0x2300, 0x3100, 0x2D00, 0x2300, 0x7800, 0x8100}},
        {"controls", "\r\t\x7f\x08\x01\x1a", {0x1C0D, 0x0F09, 0x0E08, 0x0E08, 0x1E01, 0x2C1A}},
        {"ascii", "aZ1 ?", {0x1E61, 0x2C5A, 0x0231, 0x3920, 0x353F}},
        {"utf-8", "\xc3\xa9\xe2\x96\x91\xc3\x87", {0x0082, 0x00B0, 0x0080}},
        {"unknown CSI dropped", "\x1b[?1;2cq", {0x1071}},
        {"two Esc", "\x1b\x1b[A", {0x011B, 0x4800}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.input), c.keys) << c.terminal << ": " << c.input.substr(1);
}

// The sysop's keys of the door kit (Alt-H, Alt-N, Alt-X, F3, F4, F5, F7, F8, F9, F10) as each
// terminal sends them; Alt is the Esc-prefix form all of them use (xterm with metaSendsEscape).
// tmux and screen send the xterm forms whatever terminal they run in.
TEST(KeyDecoder, EverySysopKeyFromEveryTerminal) {
    const std::string alt = "\x1bh\x1bn\x1bx";
    const std::string f5_to_f10 = "\x1b[15~\x1b[18~\x1b[19~\x1b[20~\x1b[21~";
    const struct {
        const char* terminal;
        std::string input;
    } cases[] = {
        {"xterm, tmux, screen", alt + "\x1bOR\x1bOS" + f5_to_f10},
        {"the Linux console", alt + "\x1b[[C\x1b[[D\x1b[[E\x1b[18~\x1b[19~\x1b[20~\x1b[21~"},
        {"rxvt", alt + "\x1b[13~\x1b[14~" + f5_to_f10},
        {"Alt with Shift", "\x1bH\x1bN\x1bX" "\x1bOR\x1bOS" + f5_to_f10},
    };
    const std::vector<uint16_t> sysop_keys = {0x2300, 0x3100, 0x2D00, 0x3D00, 0x3E00,
                                              0x3F00, 0x4100, 0x4200, 0x4300, 0x4400};
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.input), sysop_keys) << c.terminal;
        // One key a read, as a sysop types them.
        host::KeyDecoder d;
        std::vector<uint16_t> keys;
        for (size_t at = 0; at < c.input.size();) {
            const size_t next = std::min(c.input.find('\x1b', at + 1), c.input.size());
            d.feed(reinterpret_cast<const uint8_t*>(c.input.data()) + at, next - at, 1000 + at * 1'000'000'000);
            for (uint16_t k; d.pop(k);) keys.push_back(k);
            at = next;
        }
        d.advance(~uint64_t{0} / 2);
        for (uint16_t k; d.pop(k);) keys.push_back(k);
        EXPECT_EQ(keys, sysop_keys) << c.terminal << ", one key a read";
    }
}

TEST(KeyDecoder, EveryTableSequenceDecodesWhenSplitAtEveryByte) {
    const std::string inputs[] = {"\x1b[15;5~", "\x1bOP", "\x1b[[C", "\x1b[1;5D", "\x1b[6~", "\xe2\x96\x91"};
    for (const auto& in : inputs) {
        auto whole = decode(in);
        ASSERT_EQ(whole.size(), 1u) << in.substr(1);
        for (size_t cut = 1; cut < in.size(); ++cut) {
            host::KeyDecoder d;
            d.feed(reinterpret_cast<const uint8_t*>(in.data()), cut, 1000);
            uint16_t k;
            EXPECT_FALSE(d.pop(k)) << "nothing before the rest arrives";
            d.feed(reinterpret_cast<const uint8_t*>(in.data()) + cut, in.size() - cut, 2000);
            ASSERT_TRUE(d.pop(k));
            EXPECT_EQ(k, whole[0]) << in.substr(1) << " cut at " << cut;
            EXPECT_FALSE(d.pop(k));
        }
    }
}

TEST(KeyDecoder, LoneEscWaitsThenIsEsc) {
    host::KeyDecoder d;
    const uint8_t esc = 0x1B;
    d.feed(&esc, 1, 1'000'000);
    uint16_t k;
    EXPECT_FALSE(d.pop(k));
    EXPECT_EQ(d.deadline_ns(), 1'000'000 + host::KeyDecoder::kEscWaitNs);
    d.advance(1'000'000 + host::KeyDecoder::kEscWaitNs - 1);
    EXPECT_FALSE(d.pop(k));
    d.advance(1'000'000 + host::KeyDecoder::kEscWaitNs);
    ASSERT_TRUE(d.pop(k));
    EXPECT_EQ(k, 0x011B);
    EXPECT_EQ(d.deadline_ns(), 0u);
}

TEST(KeyDecoder, SequenceCutShortIsEscAndTheRest) {
    // "Esc [" then nothing: Esc and '['; "Esc O" then nothing: Alt-O.
    EXPECT_EQ(decode("\x1b[", 1000 + host::KeyDecoder::kEscWaitNs), (std::vector<uint16_t>{0x011B, 0x1A5B}));
    EXPECT_EQ(decode("\x1bO", 1000 + host::KeyDecoder::kEscWaitNs), (std::vector<uint16_t>{0x1800}));
    // A late byte after the wait is not glued onto the old Esc.
    host::KeyDecoder d;
    const uint8_t esc = 0x1B, a = 'A';
    d.feed(&esc, 1, 0);
    d.advance(host::KeyDecoder::kEscWaitNs);
    d.feed(&a, 1, host::KeyDecoder::kEscWaitNs + 1);
    uint16_t k1 = 0, k2 = 0;
    ASSERT_TRUE(d.pop(k1));
    ASSERT_TRUE(d.pop(k2));
    EXPECT_EQ(k1, 0x011B);
    EXPECT_EQ(k2, 0x1E41);
}

TEST(Cp437, GlyphTableIsCompleteAndReversible) {
    std::vector<char32_t> seen;
    for (int i = 1; i < 256; ++i) {
        char32_t cp = pc::cp437_to_unicode(static_cast<uint8_t>(i));
        ASSERT_NE(cp, 0u) << i;
        seen.push_back(cp);
        if (i >= 0x80) {
            uint8_t back = 0;
            ASSERT_TRUE(pc::unicode_to_cp437(cp, back)) << i;
            EXPECT_EQ(back, i);
        }
    }
    std::sort(seen.begin(), seen.end());
    // Every glyph is distinct except the two blanks (20h and the no-break space stay apart).
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(pc::cp437_to_unicode(0x01), U'\u263A');
    EXPECT_EQ(pc::cp437_to_unicode(0xDB), U'\u2588');
    uint8_t code;
    EXPECT_FALSE(pc::unicode_to_cp437(U'\u4E00', code));
}

}  // namespace
