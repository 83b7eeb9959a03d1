// dsz's run of the transfer program: sz's standard error as the log gets it, and the outcome of
// stand-ins for sz that end in each of the ways sz can, one leaving a child behind (the real sz
// against rz, and a door killed under dsz, are in dsz_e2e).
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dsz/transfer.h"

namespace {

using Lines = std::vector<std::string>;

TEST(DszStderr, ProgressThatSzOverwritesIsDroppedInAnyPieces) {
    // sz's own output for two files, the second with two progress updates.
    const std::string out =
        "Sending: f1\n\rBytes Sent:   1000   BPS:816966          \nSending: f2\n"
        "\rBytes Sent:   1024/   2000   BPS:4678613  ETA 00:00  \rBytes Sent:   2000   BPS:5249441   \n"
        "\r\nTransfer complete\n";
    const Lines expected{"Sending: f1", "Bytes Sent:   1000   BPS:816966", "Sending: f2",
                         "Bytes Sent:   2000   BPS:5249441", "Transfer complete"};
    for (size_t piece : {out.size(), size_t{1}, size_t{7}}) {
        dsz::StderrLines lines;
        Lines got;
        for (size_t i = 0; i < out.size(); i += piece) {
            for (auto& l : lines.feed(std::string_view(out).substr(i, piece))) got.push_back(l);
        }
        EXPECT_TRUE(lines.finish().empty());
        EXPECT_EQ(got, expected) << "pieces of " << piece;
    }
    dsz::StderrLines lines;
    EXPECT_TRUE(lines.feed("sz: caught signal 13; exiting").empty());
    EXPECT_EQ(lines.finish(), Lines{"sz: caught signal 13; exiting"});
    EXPECT_EQ(lines.feed(std::string(5000, 'x') + "\n").at(0).size(), 1024u);
}

TEST(DszTransfer, OnlyAStatusOfZeroWithNothingSkippedIsSent) {
    struct Case {
        const char* script;
        dsz::TransferResult result;
        int skipped;
    };
    const Case cases[] = {
        {"echo 'Transfer complete' >&2; exit 0", dsz::TransferResult::sent, 0},
        {"echo 'sz: skipped: f1' >&2; echo 'Transfer complete' >&2; exit 0", dsz::TransferResult::failed, 1},
        {"exit 128", dsz::TransferResult::failed, 0},
        {"kill -TERM $$", dsz::TransferResult::failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        dsz::Transfer t = dsz::run_transfer({"/bin/sh", "-c", c.script});
        EXPECT_EQ(t.result, c.result) << t.reason;
        EXPECT_EQ(t.skipped, c.skipped);
        if (c.result != dsz::TransferResult::sent) {
            EXPECT_FALSE(t.reason.empty());
        }
    }
}

// sz that ends leaving a child with its standard error: the run ends with sz, not with the
// pipe, and still passes on what sz wrote.
TEST(DszTransfer, AChildThatSzLeavesHoldingItsStandardErrorKeepsNothingWaiting) {
    char dir[] = "/tmp/dsz-transfer-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string pid_file = std::string(dir) + "/pid";
    const auto start = std::chrono::steady_clock::now();
    dsz::Transfer t = dsz::run_transfer(
        {"/bin/sh", "-c", "sleep 30 & echo $! > " + pid_file + "; echo 'Transfer complete' >&2; exit 0"});
    const auto took = std::chrono::steady_clock::now() - start;
    std::ifstream in(pid_file);
    pid_t left = 0;
    in >> left;
    if (left > 0) ::kill(left, SIGKILL);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(t.result, dsz::TransferResult::sent) << t.reason;
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(DszTransfer, AProgramThatCannotStartIsNotStarted) {
    for (const char* program : {"/nonexistent/sz", "dsz-test-no-such-program"}) {
        int started = 0;
        dsz::Transfer t = dsz::run_transfer({program, "--", "f"}, [&started] { ++started; });
        EXPECT_EQ(t.result, dsz::TransferResult::not_started) << program;
        EXPECT_NE(t.reason.find("cannot start"), std::string::npos) << t.reason;
        EXPECT_EQ(started, 0);
    }
}

// The log's account of a run (sz itself runs quietly): the bytes the program wrote, whatever
// way it ended, and its start told once, before its messages.
TEST(DszTransfer, WhatTheProgramWroteIsCountedAndItsStartToldOnce) {
    for (const char* script : {"head -c 3000 /dev/zero > /dev/null", "head -c 3000 /dev/zero > /dev/null; kill -TERM $$"}) {
        SCOPED_TRACE(script);
        int started = 0;
        dsz::Transfer t = dsz::run_transfer({"/bin/sh", "-c", script}, [&started] { ++started; });
        EXPECT_EQ(started, 1);
        EXPECT_GE(t.written, 3000);
        const std::string text = dsz::written_text(t);
        EXPECT_EQ(text.rfind("sz wrote " + std::to_string(t.written) + " bytes in ", 0), 0u) << text;
    }
    EXPECT_EQ(dsz::written_text(dsz::Transfer{}), "");
}

}  // namespace
