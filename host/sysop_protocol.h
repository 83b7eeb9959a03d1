// The framed protocol between a door and an attached console (quin-console) on the door's
// Unix-domain socket. Every frame is a type byte, a 16-bit little-endian payload length and the
// payload. The door speaks first: an info frame as soon as the peer is accepted (that is all a
// listing needs), then, once the console said hello, its role, the whole page and, from then
// on, the page's differences. The console sends key words; while the door shows a program on a
// pseudo-terminal it sends that program's raw bytes instead, and the door sends the program's
// output raw.
//
// Shared by the door side (sysop_socket.*) and the console program; pure data, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/video_page.h"

namespace host::sysop_protocol {

constexpr int kVersion = 1;
constexpr size_t kHeaderBytes = 3;
constexpr size_t kMaxPayload = 0xFFFF;

enum class Frame : uint8_t {
    // Door to console.
    info = 'I',        // "key=value\n" lines: version, node, com, caller, minutes_left, since, pid
    role = 'R',        // one byte: 1 this console holds the keys, 0 it watches; then a text
    page = 'P',        // the whole page: cursor row, cursor column, then 80x25 (character, attribute)
    diff = 'D',        // cursor row, cursor column, then runs: row, column, count, count cells
    message = 'M',     // a line for the sysop (not part of the page)
    tone = 'B',        // the speaker sounded
    pty_begin = 'S',   // a program on a pseudo-terminal takes the screen; the page is set aside
    pty_output = 'O',  // that program's output, raw
    pty_end = 'E',     // the program ended; a page frame follows
    // Console to door.
    hello = 'H',       // one byte of version, then rows and columns (16 bits each): attach
    keys = 'K',        // key words, 16 bits each (character low, scan code high)
    take = 'T',        // a watching console takes the keys
    pty_input = 'i',   // raw bytes for the program on the pseudo-terminal
    pty_size = 'W',    // rows and columns (16 bits each) of the console's terminal
};

// Appends one frame; a payload over kMaxPayload is cut there (no frame the door makes is).
void append_frame(std::string& out, Frame type, std::string_view payload);

// Takes a byte stream apart into frames.
class FrameReader {
public:
    void feed(const char* bytes, size_t n) { buffer_.append(bytes, n); }
    // The next whole frame, false when none is complete yet.
    bool next(Frame& type, std::string& payload);
    size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
    size_t start_ = 0;
};

// Payloads of the page frames.
std::string encode_page(const pc::VideoPage& page);
// The runs of cells where after differs from before, and the cursor; empty when nothing differs.
std::string encode_diff(const pc::VideoPage& before, const pc::VideoPage& after);
// Apply a page or diff payload to page (cells and cursor); false when it is malformed (page is
// then left as it was).
bool apply_page(std::string_view payload, pc::VideoPage& page);
bool apply_diff(std::string_view payload, pc::VideoPage& page);

// The info frame's fields.
struct Info {
    int version = 0;
    std::string node;    // as the drop file gives it, may be blank
    int com = 0;         // the caller's COM port, 0 when local or not known
    std::string caller;  // the caller's name, empty before the door opened its session
    int minutes_left = -1;
    int64_t since = 0;   // when the door started, seconds since the epoch
    int pid = 0;
};
std::string encode_info(const Info& info);
Info decode_info(std::string_view payload);

// 16-bit little-endian helpers for the key and size frames.
void append_u16(std::string& out, uint16_t v);
uint16_t read_u16(std::string_view s, size_t at);

}  // namespace host::sysop_protocol
