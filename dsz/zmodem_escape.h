// sz's ZMODEM stream on its way to a line that is not a plain byte pipe, and where in the stream
// it stands.
//
// 0FFh as ZDLE 'm' (0x18 0x6D, ZRUB1), for a caller on a telnet line. The door's telnet filter
// doubles every 0FFh it sends (IAC IAC), and C-Kermit's telnet client, for every doubled 0FFh it
// takes out of the stream, hands its ZMODEM receiver one stray byte: a "Bad CRC" and a resent
// subpacket each time. ZDLE 'm' is the ZMODEM escape of 0FFh that lrzsz's rz, C-Kermit and qodem
// decode, in data and headers alike; lrzsz's sz never sends it, not even with -e. The byte right
// after a ZDLE (the second half of an escape, or of the five CANs of an abort) passes as it is,
// so the escape never splits one of sz's own.
//
// Every control byte escaped (00h-1Fh and 80h-9Fh, CR included, as ZDLE and the byte xor 40h,
// the escape sz itself uses for ZDLE, XON and XOFF), for a line that passes through a relay
// that is not binary-clean (one that adds a CR before each LF, drops the NUL after a CR, or
// takes 0FFh for a telnet command). That is the escaping of sz -e, done here on sz's plain output: sz -e also
// announces it to the receiver with a ZSINIT before the first file, and lrzsz's rz answers the
// ZRINIT it sends twice at the start with two ZACKs, so sz sends the file header twice, takes the
// receiver's second ZRPOS as a request to start again and, when it notices that only at the
// file's end, reads the receiver's closing ZRINIT as a skip: a whole file reported skipped. Only
// the bytes inside frames are escaped (binary headers, data subpackets and their CRCs); what sz
// writes between them (the hex headers with their CR, LF and XON, "rz\r", the XON after a ZCRCW
// subpacket, the "OO" at the end) reaches the receiver as sz -e sends it.
//
// The stream's place: a frame is open from the first byte of a header until the header ends,
// and, for a header that data follows (ZSINIT, ZFILE, ZDATA, ZCOMMAND), until the CRC of a
// subpacket ended by ZCRCE or ZCRCW; a ZCRCG or ZCRCQ subpacket leaves it open for the next one.
// A byte dsz adds of its own (the XON that nudges C-Kermit) goes only where no frame is open:
// inside one some receivers (qodem) take an unescaped control byte as data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dsz {

constexpr char kZdle = 0x18;   // ZMODEM's escape byte (CAN)
constexpr char kZrub1 = 0x6D;  // 'm': ZDLE 'm' stands for 0FFh

struct EscapeSettings {
    bool ff = false;        // 0FFh as ZDLE 'm'
    bool controls = false;  // every control byte inside a frame escaped
};

class ZmodemOutput {
public:
    explicit ZmodemOutput(EscapeSettings settings) : settings_(settings) {}
    // Appends to out the piece as the line gets it. The pieces may split anything anywhere.
    void feed(std::string_view piece, std::string& out);
    // The stream stands inside a header, or inside a data frame (see above).
    bool frame_open() const { return state_ != State::idle && state_ != State::aborted; }
    size_t escaped_ff() const { return escaped_ff_; }              // 0FFh sent as ZDLE 'm'
    size_t escaped_controls() const { return escaped_controls_; }  // control bytes escaped

private:
    enum class State : uint8_t {
        idle,         // between frames: hex trailers, "rz\r", "OO"
        format,       // after ZPAD ZDLE: the header's format letter next
        binary,       // a binary header's type, flags and CRC
        hex,          // a hex header's 14 digits
        hex_trailer,  // its CR, LF and XON
        data,         // a data subpacket
        crc,          // the CRC after ZDLE ZCRCx
        aborted,      // ZDLE ZDLE: sz's abort, CANs and backspaces to the end
    };
    void take(char c, bool escaped, std::string& out);  // one byte of sz's, decoded
    void header_done();

    EscapeSettings settings_;
    State state_ = State::idle;
    bool after_zdle_ = false;  // the last byte was a ZDLE that began an escape
    bool after_pad_ = false;   // idle, and the last byte was a ZPAD ('*')
    bool crc32_ = false;       // the frame's CRC is 4 bytes (a 'C' header), else 2
    uint8_t type_ = 0;         // the header's frame type
    int left_ = 0;             // bytes left of the header or the CRC
    int trailer_ = 0;          // bytes of the hex trailer seen
    char frame_end_ = 0;       // the ZCRCx that ended the subpacket
    size_t escaped_ff_ = 0;
    size_t escaped_controls_ = 0;
};

}  // namespace dsz
