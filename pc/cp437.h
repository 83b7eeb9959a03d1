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

}  // namespace pc
