// The fixture of the sysop-side tests (status rows, sysop keys, chat): a fresh simulated PC with
// the kit's hooks installed, a remote session on COM1 with the caller's carrier up (or a local
// one), the session globals of a given kind of drop file set as its reader sets them, and
// helpers to read the status rows cell by cell and to script keys from both sides.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/video_page.h"
#include "sim/sim.h"

// The kinds of session whose globals the status line reads.
enum class Session { door_sys, dorinfo, callinfo, generic, pcboard, pcboard_users, pcboard12, local };

class Sysop : public ::testing::Test {
protected:
    void SetUp() override { open(Session::pcboard); }
    void TearDown() override;

    // A fresh machine and session of this kind (the status rows drawn as the opening draws them).
    void open(Session kind);

    sim::SimHost& host();
    sim::Caller& caller();
    uint64_t now_ms();
    const pc::VideoPage& page() const;
    // The text of a 1-based row and columns, as the page holds it (not trimmed).
    std::string cells(int row, int col = 1, int count = 80) const;
    std::string row_text(int row) const;  // trailing blanks cut
    uint8_t attr_at(int row, int col) const;  // 1-based
    // The attributes of a run of cells, when they are all one value; else -1.
    int attr_of(int row, int col, int count) const;

    // Keys pressed now (key words), and polls of the kit until the keyboard buffer is empty.
    void press(std::initializer_list<uint16_t> key_words);
    void poll_keys();
    std::string take_caller();  // what the caller received since the last take
    std::string image(int offset, int count) const;  // bytes of the PCBOARD.SYS image
};
