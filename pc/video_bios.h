// The video BIOS (int 10h) on page 0 of the 80 by 25 colour text mode: cursor, scrolling,
// character writes and the teletype. Every change bumps the page's generation, and only a real
// change does, so a redraw of identical text is not "progress".
#pragma once
#include <cstdint>

#include "pc/regs.h"
#include "pc/video_page.h"

namespace pc {

// The handler at the bottom of the 10h chain.
void video_bios(Regs& r);

// The operations behind it, on a page (the machine's, or a test's).
namespace video {
void set_cursor(VideoPage& page, int row, int col);
void scroll_up(VideoPage& page, int lines, uint8_t attr, int top, int left, int bottom, int right);
void scroll_down(VideoPage& page, int lines, uint8_t attr, int top, int left, int bottom,
                 int right);
void write_cells(VideoPage& page, uint8_t ch, uint8_t attr, bool keep_attr, int count);
// Teletype; returns true for a bell (the caller sounds it).
bool teletype(VideoPage& page, uint8_t ch);
}  // namespace video

}  // namespace pc
