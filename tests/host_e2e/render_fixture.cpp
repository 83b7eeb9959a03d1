// Renders test pages for the terminal-emulator tests: host_render_fixture PAGE ROWS COLS OUT1
// [OUT2] writes the first frame for a ROWS by COLS terminal to OUT1 and, with OUT2, the frame
// that follows a small change of the page.
//   glyphs: codes 00h-FFh, 32 a row, from row 0, attribute 07h; cursor at row 9 column 5
//   attrs:  attribute r*16+c at row r column c (r, c 0-15), letter 'A'+c; cursor at row 20
//   session: rows 0-22 "row NN" then letters to column 80 (07h), rows 23 and 24 status rows
//            "STATUS 24"/"STATUS 25" then digits (70h, the last cell blank); cursor at row 22
//            column 10
//   scroll: the session page, whose change for OUT2 is a scroll instead
// The change for OUT2: the cell at row 3 column 7 becomes 'Z' in 4Eh, the cursor moves to (3,8);
// for scroll, rows 1-22 move up a row, row 22 becomes "new row" then dots (1Fh), and columns
// 70-74 of row 24 become 'X' (the status row's clock), the cursor staying at (22,10).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/renderer.h"

static bool write_file(const char* path, const std::string& s) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fwrite(s.data(), 1, s.size(), f);
    return std::fclose(f) == 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s glyphs|attrs|session ROWS COLS OUT1 [OUT2]\n", argv[0]);
        return 2;
    }
    pc::VideoPage page;
    if (std::strcmp(argv[1], "glyphs") == 0) {
        for (int i = 0; i < 256; ++i) page.at(i / 32, i % 32) = {static_cast<uint8_t>(i), 0x07};
        page.cursor_row = 9;
        page.cursor_col = 5;
    } else if (std::strcmp(argv[1], "session") == 0 || std::strcmp(argv[1], "scroll") == 0) {
        for (int r = 0; r < pc::kRows; ++r) {
            char label[16];
            std::snprintf(label, sizeof label, r < 23 ? "row %02d " : "STATUS %d ", r + 1);
            const bool status = r >= 23;
            for (int c = 0; c < pc::kCols; ++c) {
                const size_t n = std::strlen(label);
                char ch = c < static_cast<int>(n) ? label[c] : status ? static_cast<char>('0' + c % 10) : static_cast<char>('a' + c % 26);
                if (r == 24 && c == 79) ch = ' ';
                page.at(r, c) = {static_cast<uint8_t>(ch), static_cast<uint8_t>(status ? 0x70 : 0x07)};
            }
        }
        page.cursor_row = 22;
        page.cursor_col = 10;
    } else {
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                page.at(r, c) = {static_cast<uint8_t>('A' + c), static_cast<uint8_t>(r * 16 + c)};
        page.cursor_row = 20;
        page.cursor_col = 0;
    }
    host::Renderer r;
    r.resize(std::atoi(argv[2]), std::atoi(argv[3]));
    if (!write_file(argv[4], r.frame(page))) return 1;
    if (argc > 5 && std::strcmp(argv[1], "scroll") == 0) {
        for (int r = 0; r < 22; ++r)
            for (int c = 0; c < pc::kCols; ++c) page.at(r, c) = page.at(r + 1, c);
        const char* fresh = "new row";
        for (int c = 0; c < pc::kCols; ++c)
            page.at(22, c) = {static_cast<uint8_t>(c < 7 ? fresh[c] : '.'), 0x1F};
        for (int c = 70; c < 75; ++c) page.at(23, c) = {'X', 0x70};
        ++page.generation;
        if (!write_file(argv[5], r.frame(page))) return 1;
    } else if (argc > 5) {
        page.at(3, 7) = {'Z', 0x4E};
        page.cursor_row = 3;
        page.cursor_col = 8;
        ++page.generation;
        if (!write_file(argv[5], r.frame(page))) return 1;
    }
    return 0;
}
