// The video (10h) and DOS (21h) hooks: they keep every line feed and cursor move of anyone, the
// kit, DOS or a program the sysop runs, inside the scrolling window, so the two status rows are
// never scrolled away. Each hook handles only the few requests that could leave the window and
// passes everything else, unchanged, to the handler it replaced.
//
// The hooks call int 10h themselves (cursor reads, window scrolls); those nested calls pass the
// video hook again, which lets them through because they are neither line feeds nor requests
// below the window.
#include "doorkit/comm/hooks.h"
#include "doorkit/comm/screen.h"
#include "pc/check.h"
#include "pc/pc.h"
#include "pc/video_page.h"

namespace {
constexpr uint8_t kFillAttr = 0x07;

void chain(pc::Isr old, pc::Regs& r) {
    if (old != nullptr) old(r);
}

uint8_t cursor_row() {
    uint8_t row = 0, col = 0;
    pc::bios::get_cursor(row, col);
    return row;
}

void scroll_window() {
    const tw_window& w = tw_text_window;
    // A window off the page would scroll what is not the session's (or nothing at all).
    pc::check(w.top <= w.bottom && w.bottom < pc::kRows && w.left <= w.right && w.right < pc::kCols,
              "the text window lies inside the page");
    pc::bios::scroll_up(1, kFillAttr, w.top, w.left, w.bottom, w.right);
}

// The hooks pass every call of a text display, several a byte: what they do besides passing it
// on is kept out of line, and the helpers below pass the call on themselves, so that passing
// on stays a jump without register saves.

// A line feed on the bottom row of the window scrolls the window alone and is consumed; the
// cursor stays where it is. While the cursor stands on the bottom row for a row below the window
// (tw_last_clamped_row), a line feed only moves that row down, as it would on the whole screen,
// until it reaches the screen's last row: there the whole screen would scroll, so the window
// does. Any other line feed is passed on to `old`.
[[gnu::noinline]] void line_feed_in_window(const pc::Isr& old, pc::Regs& r) {
    if (cursor_row() < tw_text_window.bottom) {
        chain(old, r);
        return;
    }
    if (tw_last_clamped_row != 0 && tw_last_clamped_row < pc::kRows - 1) {
        ++tw_last_clamped_row;
    } else {
        scroll_window();
    }
    r.carry = false;
}

// A cursor request below the window (art drawn for all 25 rows) lands on the window's bottom
// row without scrolling anything: what the rows below would show is drawn over the bottom row,
// and the rows above keep what they hold. The requested row is remembered until a request for
// a row above the bottom row.
[[gnu::noinline]] void cursor_below_window(pc::Regs& r) {
    tw_last_clamped_row = r.dh();
    r.set_dh(tw_text_window.bottom);
    chain(tw_old_int10, r);
}

// Standard output and standard error become characters, each through the DOS hook again.
[[gnu::noinline]] void write_as_characters(pc::Regs& r) {
    const auto* bytes = static_cast<const uint8_t*>(r.ptr);
    const uint16_t count = bytes != nullptr ? r.cx : 0;
    for (uint16_t i = 0; i < count; ++i) {
        pc::Regs c;
        c.ax = 0x0200;
        c.dx = bytes[i];
        pc::int86(0x21, c);
    }
    r.ax = count;
    r.carry = false;
}
}  // namespace

void tw_video_hook(pc::Regs& r) {
    switch (r.ah()) {
        case 0x09:  // write character and attribute: whoever writes sets the kit's attribute
            tw_set_attribute(r.bl());
            break;
        case 0x02:  // set cursor
            if (r.dh() > tw_text_window.bottom) {
                cursor_below_window(r);
                return;
            }
            // A request above the bottom row ends the stand-in; one on it (the cursor moving
            // along the row as text is written) keeps it.
            if (r.dh() < tw_text_window.bottom) tw_last_clamped_row = 0;
            break;
        case 0x0E:  // teletype
            if (r.al() == '\n') {
                line_feed_in_window(tw_old_int10, r);
                return;
            }
            break;
        case 0x06:  // scroll up
            if (r.dh() > tw_text_window.bottom) r.set_dh(tw_text_window.bottom);
            break;
        default:
            break;
    }
    chain(tw_old_int10, r);
}

void tw_dos_hook(pc::Regs& r) {
    switch (r.ah()) {
        case 0x02:  // character output
            if (r.dl() == '\n') {
                line_feed_in_window(tw_old_int21, r);
                return;
            }
            break;
        case 0x40:  // write to handle
            if (r.bx == 1 || r.bx == 2) {
                write_as_characters(r);
                return;
            }
            break;
        default:
            break;
    }
    chain(tw_old_int21, r);
}
