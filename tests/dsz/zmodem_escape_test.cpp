// 0FFh sent as ZDLE 'm' in sz's ZMODEM stream: the bytes of each piece, the state carried from
// one piece to the next, and what must pass untouched (sz's own escapes, an abort's CANs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsz/zmodem_escape.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> pieces;  // as dsz reads them from sz, one after another
    std::string expected;             // what goes to the line, all pieces together
    size_t escaped;
};

TEST(DszZmodemEscape, EveryFfOutsideAnEscapeBecomesZdleM) {
    using namespace std::string_literals;
    const std::vector<Case> cases = {
        {"no 0FFh", {"abc\x7F\xFE"s}, "abc\x7F\xFE"s, 0},
        {"0FFh alone and in a row", {"a\xFF" "b\xFF\xFF"s}, "a\x18m" "b\x18m\x18m"s, 3},
        {"0FFh at a piece's start and end", {"\xFF" "x\xFF"s, "\xFF"s}, "\x18mx\x18m\x18m"s, 3},
        {"sz's escape of 0FFh^40h kept", {"\x18\xBF\xFF"s}, "\x18\xBF\x18m"s, 1},
        {"ZDLE 0FFh kept", {"\x18\xFF\xFF"s}, "\x18\xFF\x18m"s, 1},
        {"ZDLE at a piece's end, 0FFh at the next one's start", {"ab\x18"s, "\xFF\xFF"s},
         "ab\x18\xFF\x18m"s, 1},
        {"ZDLE at a piece's end, its escape in the next", {"\x18"s, "m\xFF"s}, "\x18m\x18m"s, 1},
        {"an empty piece keeps the state", {"\x18"s, ""s, "\xFF"s}, "\x18\xFF"s, 0},
        {"the end of a frame (ZDLE ZCRCW) then 0FFh", {"d\x18k\xFF"s}, "d\x18k\x18m"s, 1},
        // An abort: eight CANs then eight backspaces; pairs of CANs pass as they are.
        {"abort sequence kept", {"\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b"s},
         "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b"s, 0},
        {"five CANs split across pieces, then 0FFh", {"\x18\x18\x18"s, "\x18\x18"s, "\xFF\xFF"s},
         "\x18\x18\x18\x18\x18\xFF\x18m"s, 1},
    };
    for (const Case& c : cases) {
        dsz::ZmodemEscape state;
        std::string out;
        for (const std::string& piece : c.pieces) dsz::escape_ff(state, piece, out);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(state.escaped, c.escaped) << c.name;
    }
}

}  // namespace
