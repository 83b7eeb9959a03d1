// A console for tests: keys and lines come from a script (one key is one byte, a line ends at
// LF), and what the program shows is recorded as text, with the screen operations written as
// markers: {cls}, {at COL,ROW}, {fg N}, {bg N}. The end of the script ends the program as the
// real console does at the end of its input.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "setup/console.h"
#include "setup/setup.h"

namespace qntsetup_test {

class ScriptConsole : public qntsetup::Console {
public:
    explicit ScriptConsole(std::string input = {}) : in(std::move(input)) {}

    void write(std::string_view text) override { out += text; }
    // Configuration texts: a control byte shows as {^XX}, so a test sees it was never sent raw.
    void write_text(std::string_view text) override {
        for (char c : text) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x20 && b != 0x7F) {
                out += c;
                continue;
            }
            char mark[8];
            std::snprintf(mark, sizeof mark, "{^%02X}", b);
            out += mark;
        }
    }
    int getch() override { return next(); }
    int getche() override {
        int key = next();
        if (key >= 0x20) out += static_cast<char>(key);
        return key;
    }
    std::string getline() override {
        if (pos >= in.size()) throw qntsetup::ProgramExit{1};
        std::string line;
        while (pos < in.size() && in[pos] != '\n') line += in[pos++];
        if (pos < in.size()) ++pos;
        out += line + "\n";
        return line;
    }
    void clrscr() override { out += "{cls}"; }
    void gotoxy(int col, int row) override {
        out += "{at " + std::to_string(col) + "," + std::to_string(row) + "}";
    }
    void textcolor(int c) override { out += "{fg " + std::to_string(c) + "}"; }
    void textbackground(int c) override { out += "{bg " + std::to_string(c) + "}"; }

    bool input_used_up() const { return pos == in.size(); }

    std::string in;
    std::size_t pos = 0;
    std::string out;

private:
    int next() {
        if (pos >= in.size()) throw qntsetup::ProgramExit{1};
        return static_cast<unsigned char>(in[pos++]);
    }
};

// Runs a test in a fresh empty directory, the program's working directory.
class InTempDir {
public:
    InTempDir() {
        char tmpl[] = "/tmp/qntsetup-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
        old = ::getcwd(nullptr, 0);
        if (::chdir(dir.c_str()) != 0) dir.clear();
    }
    ~InTempDir() {
        if (old != nullptr && ::chdir(old) == 0 && !dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        std::free(old);
    }
    std::string dir;
    char* old = nullptr;
};

}  // namespace qntsetup_test
