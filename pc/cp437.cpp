// The code page 437 glyph table and its reverse lookup.
#include "pc/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {
namespace {

// Converts text between code page 437 bytes, Unicode code points and UTF-8. kGlyphs serves both
// directions: cp437_to_unicode() indexes it, and unicode_to_cp437() searches a sorted copy of its
// upper half, then its control glyphs. Going out, append_caller_utf8() picks between the raw byte
// and the UTF-8 form of its glyph. Coming in, Utf8ToCp437 collects one sequence across feed()
// calls, decodes it and looks the result up, so a character may be split between calls; flush()
// has to follow the last byte if an unfinished sequence is to be kept.
constexpr std::array<char16_t, 256> kGlyphs = {
    // 00h-1Fh: the glyphs PC video shows for the control codes (00h shows blank)
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20h-7Fh: ASCII, and the house at 7Fh
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E,
    0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
    0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
    0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B,
    0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x2302,
    // 80h-AFh: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h-DFh: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580,
    // E0h-FFh: Greek and mathematics, and the no-break space
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9,
    0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321,
    0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Code points at 80h and above, sorted, with their codes: the reverse table.
const std::array<std::pair<char16_t, uint8_t>, 128>& reverse_table() {
    // Built on the first call and kept after that. Pairs compare by code point first, which is the
    // order lower_bound() needs.
    static const auto table = [] {
        std::array<std::pair<char16_t, uint8_t>, 128> t{};
        for (int i = 0; i < 128; ++i) t[i] = {kGlyphs[128 + i], static_cast<uint8_t>(128 + i)};
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

}  // namespace

char32_t cp437_to_unicode(uint8_t code) { return kGlyphs[code]; }

bool unicode_to_cp437(char32_t cp, uint8_t& code) {
    if (cp < 0x80) {
        code = static_cast<uint8_t>(cp);
        return true;
    }
    const auto& t = reverse_table();
    // The {0, 0} value is a dummy: the comparison reads the captured cp instead, at its full 32
    // bits, so 1263Ah is not cut down to 263Ah and taken for a smiling face.
    auto it = std::lower_bound(t.begin(), t.end(), std::pair<char16_t, uint8_t>{0, 0},
                               [cp](const auto& a, const auto&) { return a.first < cp; });
    if (it != t.end() && it->first == cp) {
        code = it->second;
        return true;
    }
    // The glyphs of the control codes, typed as characters, give those codes.
    for (int i = 1; i < 32; ++i) {
        if (kGlyphs[i] == cp) {
            code = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

int utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // Continuation bytes (80h-BFh) and F8h-FFh end here; feed() passes such a byte through
    // unchanged when no sequence is open.
    return 0;
}

bool decode_utf8(const uint8_t* s, int len, char32_t& cp) {
    if (len <= 1) {
        cp = s[0];
        return len == 1;
    }
    // The mask keeps the lead byte's payload: 1Fh, 0Fh or 07h for 2, 3 or 4 bytes. E2h 98h BAh
    // starts as 2, becomes 98h, then 263Ah.
    cp = s[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // E9h comes here: C0h | 3 and 80h | 29h give C3h A9h.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
bool kept_as_control(uint8_t b) {
    switch (b) {
        case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1B:
            return true;
        default:
            return false;
    }
}
}  // namespace

void append_caller_utf8(std::string& out, uint8_t code) {
    // The range stops short of 7Fh so that it comes out as the house glyph. Control codes outside
    // the kept set become glyphs too: 01h is sent as E2h 98h BAh.
    if ((code >= 0x20 && code < 0x7F) || kept_as_control(code)) {
        out += static_cast<char>(code);
    } else {
        append_utf8(out, cp437_to_unicode(code));
    }
}

void Utf8ToCp437::feed(uint8_t b, std::string& out) {
    // The held bytes go out raw before b is looked at as a new start: C3h 41h yields both bytes
    // unchanged.
    if (have_ > 0 && (b & 0xC0) != 0x80) flush(out);  // a character cut short
    if (have_ == 0) {
        const int len = utf8_length(b);
        if (len <= 1) {
            out += static_cast<char>(b);
            return;
        }
        partial_[0] = b;
        have_ = 1;
        want_ = len;
        return;
    }
    partial_[have_++] = b;
    // want_ is at most 4 here, so partial_ must have room for four bytes.
    if (have_ < want_) return;
    char32_t cp = 0;
    if (!decode_utf8(partial_, want_, cp)) cp = 0xFFFD;
    uint8_t code = 0;
    // Both limits keep control bytes out of the output: 263Ah maps to 01h, and C0h 8Dh decodes to
    // 0Dh, yet each becomes '?'.
    const bool known = cp >= 0x80 && unicode_to_cp437(cp, code) && code >= 0x80;
    out += static_cast<char>(known ? code : '?');
    have_ = 0;
}

void Utf8ToCp437::flush(std::string& out) {
    out.append(reinterpret_cast<const char*>(partial_), static_cast<size_t>(have_));
    have_ = 0;
}

}  // namespace pc
