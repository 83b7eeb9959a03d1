// 0FFh as ZDLE 'm' in sz's ZMODEM stream: see zmodem_escape.h.
#include "dsz/zmodem_escape.h"

namespace dsz {

void escape_ff(ZmodemEscape& state, std::string_view piece, std::string& out) {
    for (char c : piece) {
        if (state.after_zdle) {
            state.after_zdle = false;
            out += c;
        } else if (c == kZdle) {
            state.after_zdle = true;
            out += c;
        } else if (c == '\xFF') {
            ++state.escaped;
            out += kZdle;
            out += kZrub1;
        } else {
            out += c;
        }
    }
}

}  // namespace dsz
