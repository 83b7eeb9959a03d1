// 0FFh in sz's ZMODEM stream sent as ZDLE 'm' (0x18 0x6D, ZRUB1), for a caller on a telnet line.
// The door's telnet filter doubles every 0FFh it sends (IAC IAC), and C-Kermit's telnet client,
// for every doubled 0FFh it takes out of the stream, hands its ZMODEM receiver one stray byte: a
// "Bad CRC" and a resent subpacket each time. ZDLE 'm' is the ZMODEM escape of 0FFh that every
// receiver decodes (lrzsz's rz included), in data and headers alike; lrzsz's sz never sends it,
// not even with -e. The byte right after a ZDLE (the second half of an escape, or of the five
// CANs of an abort) passes as it is, so the escape never splits one of sz's own.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace dsz {

constexpr char kZdle = 0x18;     // ZMODEM's escape byte (CAN)
constexpr char kZrub1 = 0x6D;    // 'm': ZDLE 'm' stands for 0FFh

// The state between two pieces of the stream: a piece may end on a ZDLE.
struct ZmodemEscape {
    bool after_zdle = false;  // the last byte seen was a ZDLE that began an escape
    size_t escaped = 0;       // the 0FFh bytes sent as ZDLE 'm' so far
};

// Appends to out the piece with each 0FFh that does not follow a ZDLE sent as ZDLE 'm'.
void escape_ff(ZmodemEscape& state, std::string_view piece, std::string& out);

}  // namespace dsz
