// The fixture of the kit's screen and input tests: a fresh simulated PC with a remote session
// on COM1 opened (so the kit's hooks are on their vectors), the local screen on, and helpers to
// read the page and the caller's bytes and to type from either side.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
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
    void caller_sends(const std::string& bytes);  // and lets them arrive
    void caller_types(const std::string& bytes);  // one byte every 5 ms from now on
    int bells() const;  // local bells (BIOS teletype of 07h)
    std::string snapshot() const;  // the page as text, for sim::check_snapshot
};

// KitIo in a scratch directory, the current one while a case runs, for cases with files of their
// own; it is removed again afterwards.
class KitIoInScratchDir : public KitIo {
protected:
    void SetUp() override;
    void TearDown() override;  // also called by KitIo::SetUp, before there is a directory
    bool in_scratch_dir() const { return !dir_.empty(); }

    std::filesystem::path old_, dir_;
};
