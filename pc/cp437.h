// Code page 437, the PC's character set, against Unicode: the glyph each of the 256 codes shows
// on a PC screen (the control codes too: 01h is a smiling face), and the way back for text the
// sysop types in a UTF-8 terminal, and the one UTF-8 encoder and decoder. The host's renderer and
// key decoder and the setup program's console use it.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// The Unicode code point of the glyph PC video shows for a character code.
char32_t cp437_to_unicode(uint8_t code);
// The code whose glyph is this code point; false when code page 437 has none. Code points below
// 80h are taken as the same code (control characters stay control characters).
bool unicode_to_cp437(char32_t cp, uint8_t& code);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);
// The length of the UTF-8 sequence a lead byte starts (1 to 4); 0 for a byte that cannot start
// one.
int utf8_length(uint8_t lead);
// Decodes one sequence of utf8_length(s[0]) bytes; false when a continuation byte is not one.
bool decode_utf8(const uint8_t* s, int len, char32_t& cp);

// A caller whose terminal speaks UTF-8. Going out, a byte the door sends becomes the UTF-8 form
// of its glyph, except printable ASCII and the control codes a terminal must act on (NUL, BEL,
// BS, TAB, LF, FF, CR, ESC), which stay as they are, so ANSI sequences pass untouched; DEL and the
// other control codes show their pictures.
void append_caller_utf8(std::string& out, uint8_t code);
// Coming in, the caller's UTF-8 one byte at a time, back to code page 437: a character the code
// page has above 7Fh becomes that code, one it lacks (or the glyph of a control code: a typed "‼"
// must not act as Ctrl-S) becomes "?"; ASCII stays; bytes that are not UTF-8 pass as they are.
class Utf8ToCp437 {
public:
    void feed(uint8_t byte, std::string& out);
    // Bytes that began a character and were not followed by the rest, as they came.
    void flush(std::string& out);

private:
    uint8_t partial_[4] = {};
    int have_ = 0, want_ = 0;
};

}  // namespace pc
