// The fixture of the kit's screen and input tests: a fresh PC with the video and DOS hooks on
// their vectors, a remote session on COM1 whose caller's bytes are kept, the local screen on,
// and helpers to read the page and to type from either side.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/video_page.h"

class KitIo : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What the caller received, and what went through DOS character output, since the last take.
    std::string take_caller();
    std::string take_console();
    const pc::VideoPage& page() const;
    // Text of a 0-based row with its trailing blanks cut.
    std::string row_text(int row) const;
    uint8_t attr_at(int row, int col) const;
    void fill_row(int row, char ch, uint8_t attr);
    void cursor_to(int row, int col);

    void press(std::initializer_list<uint16_t> key_words);
    void press_text(const std::string& text);  // plain keys, character code only
    void caller_sends(const std::string& bytes);
    int bells() const;
    int scrolls() const;
};
