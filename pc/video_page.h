// Video page 0 of the PC's colour text mode: 80 by 25 cells of character (code page 437) and
// attribute (low nibble foreground, bits 4-6 background, bit 7 blink), and the cursor. The BIOS
// video service writes it; consoles render it; tests snapshot it. Its generation tells a console
// whether anything changed since it last presented the page.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

struct VideoPage {
    std::array<Cell, static_cast<size_t>(kRows) * kCols> cells{};
    uint8_t cursor_row = 0;  // 0-based
    uint8_t cursor_col = 0;
    uint64_t generation = 0;  // bumped on every change, cursor moves included

    Cell& at(int row, int col) { return cells[static_cast<size_t>(row) * kCols + static_cast<size_t>(col)]; }
    const Cell& at(int row, int col) const { return cells[static_cast<size_t>(row) * kCols + static_cast<size_t>(col)]; }
};

}  // namespace pc
