// Draws the PC video page on an ANSI/xterm-like terminal and remembers what the terminal shows,
// so that each frame sends only the cells that changed, sets the colours only when they change,
// and moves the cursor only when the next cell is not where the terminal's cursor already is.
// The page's 80 by 25 cells land in the terminal's top left corner. A narrower terminal shows
// the left part of every row; a shorter one shows the sysop status rows on its bottom two lines
// and above them a window of the session's rows that keeps the cursor's row in view (first the
// last rows, then moved as little as the cursor needs). Auto-wrap is off, so nothing spills
// into another row. When the page scrolled (rows moved up within the window), the terminal
// scrolls them itself (a scroll region and line feeds) and only the new rows are drawn.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/video_page.h"

namespace host {

// The SGR parameters for a PC attribute: colours of the PC's order mapped to ANSI's, bright
// foregrounds as bold with the bright colour, blink as blink. Without the leading "\x1b[".
std::string sgr_for_attribute(uint8_t attr);

class Renderer {
public:
    // The terminal's size; the next frame redraws everything.
    void resize(int rows, int cols);
    // Forget what the terminal shows (after another program used it): the next frame redraws.
    void invalidate() { valid_ = false; }
    // The bytes that bring the terminal from what it shows to the page.
    std::string frame(const pc::VideoPage& page);
    // Sequences to take over the terminal and to give it back as it was.
    static const char* enter_sequence();
    static const char* leave_sequence();

private:
    static constexpr int kStatusRows = 2;
    void move_to(std::string& out, int row, int col);
    int page_row(int line) const;  // the page row a terminal line shows
    int line_of(int row) const;    // the terminal line showing a page row, -1 for none
    void follow_cursor(int cursor_row);
    int scrolled_by(const pc::VideoPage& page, int cols) const;
    void set_attr(std::string& out, uint8_t attr);

    int rows_ = pc::kRows, cols_ = pc::kCols;
    // The session's rows on the terminal's first lines: window_ of them from window_top_; the
    // rest of a short terminal's lines show the status rows.
    int window_ = pc::kRows, window_top_ = 0;
    bool valid_ = false;
    std::vector<pc::Cell> shown_;   // what the terminal's lines show, kCols cells a line
    int cur_row_ = -1, cur_col_ = -1;  // the terminal's cursor; -1: not known
    int attr_ = -1;                    // the terminal's current attribute; -1: not known
    int cursor_shown_ = -1;            // the terminal's cursor visibility; -1: not known
};

}  // namespace host
