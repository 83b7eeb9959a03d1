// sz's ZMODEM stream on its way to the line: 0FFh sent as ZDLE 'm' (the bytes of each piece, the
// state carried from one piece to the next, and what must pass untouched: sz's own escapes, an
// abort's CANs), the control bytes escaped inside frames only, and where a frame is open.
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
        dsz::ZmodemOutput stream({.ff = true, .controls = false});
        std::string out;
        for (const std::string& piece : c.pieces) stream.feed(piece, out);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(stream.escaped_ff(), c.escaped) << c.name;
    }
}

// A transfer as lrzsz's sz writes it, piece by piece, with whether a frame is open after each
// piece and what goes to the line with every control byte escaped. CRCs are made up: the
// stream is not checked, only followed.
struct Piece {
    const char* what;
    std::string sz;       // sz's bytes
    bool open;            // a frame is open after them
    std::string escaped;  // the line's bytes with controls (and 0FFh) escaped
};

std::vector<Piece> a_transfer() {
    using namespace std::string_literals;
    return {
        {"rz and CR", "rz\r"s, false, "rz\r"s},
        {"half a hex ZRQINIT", "**\x18" "B0000"s, true, "**\x18" "B0000"s},
        {"its rest, CR LF XON", "000000000\r\x8A\x11"s, false, "000000000\r\x8A\x11"s},
        {"ZFILE (CRC-32 header)", "*\x18" "C\x04\x00\x00\x00\x01\x11\x0D\x8A\x02"s, true,
         "*\x18" "C\x18" "D\x18@\x18@\x18@\x18" "A\x18Q\x18M\x18\xCA\x18" "B"s},
        {"its name and ZCRCW", "f\x00" "1 0\x18k"s, true, "f\x18@1 0\x18k"s},
        {"the CRC, one byte escaped by sz", "\x01\x18\x4D\x03\x04"s, false,
         "\x18" "A\x18\x4D\x18" "C\x18" "D"s},
        {"sz's XON after ZCRCW", "\x11"s, false, "\x11"s},
        {"ZDATA", "*\x18" "C\x0A\x00\x00\x00\x00\x01\x02\x03\x04"s, true,
         "*\x18" "C\x18J\x18@\x18@\x18@\x18@\x18" "A\x18" "B\x18" "C\x18" "D"s},
        {"data with CR LF and 0FFh", "ab\r\n\xFF\x9F"s, true, "ab\x18M\x18J\x18m\x18\xDF"s},
        {"ZCRCG and its CRC", "\x18i\x05\x06\x07\x08"s, true, "\x18i\x18" "E\x18" "F\x18G\x18H"s},
        {"the next subpacket, ZDLE at the end", "cd\x18"s, true, "cd\x18"s},
        {"ZCRCE and its CRC", "h\x01\x02\x03\x04"s, false, "h\x18" "A\x18" "B\x18" "C\x18" "D"s},
        {"ZEOF (CRC-16 header)", "*\x18" "A\x0B\x00\x10\x00\x00\x01\x02"s, false,
         "*\x18" "A\x18K\x18@\x18P\x18@\x18@\x18" "A\x18" "B"s},
        {"hex ZFIN: CR LF, no XON", "**\x18" "B0800000000022d\r\x8A"s, false, "**\x18" "B0800000000022d\r\x8A"s},
        {"OO", "OO"s, false, "OO"s},
    };
}

TEST(DszZmodemStream, FramesAreFollowedAndOnlyTheirControlBytesEscaped) {
    for (const bool controls : {false, true}) {
        dsz::ZmodemOutput stream({.ff = true, .controls = controls});
        for (const Piece& p : a_transfer()) {
            std::string out;
            stream.feed(p.sz, out);
            std::string plain = p.sz;  // 0FFh alone escaped
            for (size_t at; (at = plain.find('\xFF')) != std::string::npos;) plain.replace(at, 1, "\x18m");
            EXPECT_EQ(out, controls ? p.escaped : plain) << p.what << (controls ? ", controls escaped" : "");
            EXPECT_EQ(stream.frame_open(), p.open) << p.what;
        }
    }
}

TEST(DszZmodemStream, ByteByByteGivesTheSameLineAndTheSameFrames) {
    const std::vector<Piece> pieces = a_transfer();
    dsz::ZmodemOutput stream({.ff = true, .controls = true});
    std::string out, expected;
    for (const Piece& p : pieces) {
        for (char c : p.sz) stream.feed(std::string_view(&c, 1), out);
        expected += p.escaped;
        EXPECT_EQ(stream.frame_open(), p.open) << p.what;
    }
    EXPECT_EQ(out, expected);
}

// sz's hex headers end CR LF XON; a byte that cuts the trailer short belongs to what follows the
// header, and is escaped (once) as there.
TEST(DszZmodemStream, AByteThatCutsAHexTrailerShortIsTakenOnce) {
    using namespace std::string_literals;
    struct Cut {
        const char* what;
        dsz::EscapeSettings settings;
        std::string sz;
        std::string line;
        size_t ff, controls;
        bool open;
    };
    const Cut cuts[] = {
        {"ZRINIT, 0FFh after its CR", {.ff = true, .controls = false}, "**\x18" "B0100000000aaaa\r\xFF"s,
         "**\x18" "B0100000000aaaa\r\x18m"s, 1, 0, false},
        {"hex ZDATA, data after its CR", {.ff = true, .controls = true}, "**\x18" "B0a00000000aaaa\r\x01\xFF"s,
         "**\x18" "B0a00000000aaaa\r\x18" "A\x18m"s, 1, 1, true},
    };
    for (const Cut& c : cuts) {
        dsz::ZmodemOutput stream(c.settings);
        std::string out;
        stream.feed(c.sz, out);
        EXPECT_EQ(out, c.line) << c.what;
        EXPECT_EQ(stream.escaped_ff(), c.ff) << c.what;
        EXPECT_EQ(stream.escaped_controls(), c.controls) << c.what;
        EXPECT_EQ(stream.frame_open(), c.open) << c.what;
    }
}

}  // namespace
