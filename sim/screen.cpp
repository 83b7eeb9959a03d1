// Screen snapshots as text: code page 437 shown as UTF-8, attributes as runs, and the
// compare-or-update helper behind UPDATE_SNAPSHOTS=1.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pc/cp437.h"
#include "sim/sim.h"

namespace sim {

// Turns a text-mode video page into readable UTF-8 and compares such text with files kept beside
// the tests. screen_text gathers each row as raw code page bytes, passes it through cp437_to_utf8,
// then lists attribute runs for rows that are not all 07. check_snapshot works on any string: it
// either writes the file or reads it back, and returns an empty string on success or a message
// holding the text.
std::string cp437_to_utf8(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) pc::append_utf8(out, pc::cp437_to_unicode(static_cast<uint8_t>(ch)));
    return out;
}

std::string screen_text(const pc::VideoPage& page) {
    std::ostringstream out;
    out << "cursor " << int{page.cursor_row} << ',' << int{page.cursor_col} << '\n';
    for (int row = 0; row < pc::kRows; ++row) {
        std::string text;
        for (int col = 0; col < pc::kCols; ++col) text += static_cast<char>(page.at(row, col).ch);
        out << '|' << cp437_to_utf8(text) << "|\n";
    }
    for (int row = 0; row < pc::kRows; ++row) {
        bool plain = true;
        for (int col = 0; col < pc::kCols; ++col) plain = plain && page.at(row, col).attr == 0x07;
        if (plain) continue;
        out << "row " << row << ':';
        int start = 0;
        // The loop goes one past the last column to close the final run. With 1F in columns 0-9
        // and 07 after, col 10 emits "0-9 1F" and col 80 emits "10-79 07". The end test comes
        // first, so at() is not asked for column 80.
        for (int col = 1; col <= pc::kCols; ++col) {
            if (col == pc::kCols || page.at(row, col).attr != page.at(row, start).attr) {
                char buf[32];
                std::snprintf(buf, sizeof buf, " %d-%d %02X", start, col - 1,
                              page.at(row, start).attr);
                out << buf << (col == pc::kCols ? "" : ",");
                start = col;
            }
        }
        out << '\n';
    }
    return out.str();
}

std::string check_snapshot(const std::string& name, const std::string& text,
                           const char* caller_file) {
    namespace fs = std::filesystem;
    fs::path path = fs::path(caller_file).parent_path() / "snapshots" / (name + ".txt");
    const char* update = std::getenv("UPDATE_SNAPSHOTS");
    if (update && std::string(update) == "1") {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream(path, std::ios::binary) << text;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no snapshot " + path.string() + " (run with UPDATE_SNAPSHOTS=1)\n" + text;
    std::stringstream want;
    want << in.rdbuf();
    if (want.str() == text) return {};
    return "snapshot " + path.string() + " differs; expected:\n" + want.str() + "actual:\n" + text;
}

}  // namespace sim
