// dsz's files: DOS wildcards on 8.3 and longer names, and DOS names resolved through a drive map
// in a scratch tree (drive letters, wrong case, a backslash root, wildcards, the names that
// match nothing or cannot be sent).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dsz/files.h"

namespace fs = std::filesystem;

namespace {

TEST(DszWildcards, MatchAsDosDoesOnShortNamesAndAsRunsOnLongOnes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        // 8.3 names: field by field.
        {"GAME.ZIP", "game.zip", true},
        {"*.*", "README", true},
        {"*.*", "GAME.ZIP", true},
        {"*", "README", true},
        {"*", "GAME.ZIP", false},  // "*" is "????????." : no extension
        {"*.ZIP", "GAME.ZIP", true},
        {"*.ZIP", "GAME.ZIPX", false},
        {"GAME?.ZIP", "GAME.ZIP", true},  // '?' also takes the field's end
        {"GAME?.ZIP", "GAME2.ZIP", true},
        {"GAME?.ZIP", "GAME22.ZIP", false},
        {"?.ZIP", "AB.ZIP", false},
        {"G*E.ZIP", "GAB.ZIP", true},  // after '*' the field is not compared
        {"*ARCHIVE*", "README", true},
        {"*.Z?", "A.ZIP", false},
        {"*.Z??", "A.ZIP", true},
        {"*.Z??", "A.Z", true},
        {"GAME.*", "GAME", true},
        {"GAME", "GAME.ZIP", false},
        {"GAMEFILE1.ZIP", "GAMEFILE.ZIP", true},  // DOS cuts a pattern's name at 8
        // Longer names: '*' any run (dots too), '?' exactly one character.
        {"*", "backup.tar.gz", true},
        {"*.*", "Long Name", true},
        {"*.gz", "backup.tar.gz", true},
        {"*.TAR.GZ", "backup.tar.gz", true},
        {"back*", "backup.tar.gz", true},
        {"*tar*", "backup.tar.gz", true},
        {"*.zip", "backup.tar.gz", false},
        {"backup.tar.g?", "backup.tar.gz", true},
        {"backup.tar.gz?", "backup.tar.gz", false},
        {"readme-*.*", "readme-first", true},  // a trailing ".*" also takes no extension
        {"*-*-*", "a-b-c-d-e.longext", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dsz::dos_wildcard_match(c.pattern, c.name), c.match) << c.pattern << " on " << c.name;
    }
}

class DszFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("dsz-files-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const char* f : {"files/game.zip", "files/GAME2.ZIP", "files/readme", "files/.hidden.zip",
                              "files/Backup Archive.tar.gz", "files/sub/inner.zip", "top.txt"}) {
            fs::create_directories((root_ / f).parent_path());
            std::ofstream(root_ / f) << f;
        }
    }
    void TearDown() override { fs::remove_all(root_); }

    pc::DriveRootLookup drives() const {
        return [root = root_.string()](char letter) { return letter == 'C' ? root : std::string{}; };
    }
    std::string at(const char* relative) const { return (root_ / relative).string(); }

    fs::path root_;
};

TEST_F(DszFiles, NamesResolveThroughTheDriveMapWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> files;  // relative to drive C:
    };
    const Case cases[] = {
        {{"C:\\FILES\\GAME.ZIP"}, {"files/game.zip"}},
        {{"c:\\Files\\Game.Zip"}, {"files/game.zip"}},
        {{"C:/FILES/GAME.ZIP"}, {"files/game.zip"}},
        {{"\\FILES\\GAME.ZIP"}, {"files/game.zip"}},  // rooted on C:
        {{"C:TOP.TXT"}, {"top.txt"}},
        {{"C:\\FILES\\*.ZIP"}, {"files/GAME2.ZIP", "files/game.zip"}},  // byte order; no hidden name
        {{"C:\\FILES\\GAME?.ZIP"}, {"files/GAME2.ZIP", "files/game.zip"}},
        {{"C:\\FILES\\*"}, {"files/Backup Archive.tar.gz", "files/readme"}},  // no directory
        {{"C:\\FILES\\*.*"}, {"files/Backup Archive.tar.gz", "files/GAME2.ZIP", "files/game.zip", "files/readme"}},
        // On the 8.3 name the pattern is "????????." (DOS ignores what follows '*'): readme too.
        {{"c:\\files\\*ARCHIVE*"}, {"files/Backup Archive.tar.gz", "files/readme"}},
        {{"c:\\files\\*ARCHIVE*.*"}, {"files/Backup Archive.tar.gz", "files/GAME2.ZIP", "files/game.zip", "files/readme"}},
        {{"c:\\files\\B*ARCHIVE.T*"}, {"files/Backup Archive.tar.gz"}},
        {{"C:\\FILES\\SUB\\*.*", "C:\\FILES\\README"}, {"files/sub/inner.zip", "files/readme"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names[0]);
        std::vector<std::string> files, expected;
        std::string error;
        ASSERT_TRUE(dsz::resolve_files(c.names, drives(), files, error)) << error;
        for (const std::string& f : c.files) expected.push_back(at(f.c_str()));
        EXPECT_EQ(files, expected);
    }
}

// ".." stops at the root of the drive: a file beside the directory mapped to C: is never sent
// through a DOS name, while a Linux path the sysop wrote is sent as written.
TEST_F(DszFiles, DotDotNeverLeavesTheDrive) {
    const fs::path outside = root_.string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "x") << "secret";
    const std::string leaf = outside.filename().string();
    const std::vector<std::string> names = {"C:\\..\\" + leaf + "\\X", "C:\\FILES\\..\\..\\" + leaf + "\\X",
                                            "C:..\\" + leaf + "\\X", "\\..\\" + leaf + "\\X",
                                            "C:\\FILES\\..\\..\\" + leaf + "\\*.*"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> files;
        std::string error;
        EXPECT_FALSE(dsz::resolve_files({name}, drives(), files, error)) << files.front();
    }
    std::vector<std::string> files;
    std::string error;
    EXPECT_TRUE(dsz::resolve_files({"C:\\FILES\\..\\TOP.TXT"}, drives(), files, error)) << error;
    EXPECT_EQ(files, std::vector<std::string>{at("top.txt")});
    const std::string sysops = at("files/../../" ) + leaf + "/x";
    EXPECT_TRUE(dsz::resolve_files({sysops}, drives(), files, error)) << error;
    EXPECT_EQ(files, std::vector<std::string>{sysops});
    fs::remove_all(outside);
}

TEST_F(DszFiles, NamesOutsideTheDriveAreRelativeToTheCurrentDirectory) {
    fs::path before = fs::current_path();
    fs::current_path(root_ / "files");
    std::vector<std::string> files;
    std::string error;
    bool ok = dsz::resolve_files({"GAME.ZIP", "SUB\\INNER.ZIP", "*.ZIP"}, drives(), files, error);
    fs::current_path(before);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(files, (std::vector<std::string>{"game.zip", "sub/inner.zip", "GAME2.ZIP", "game.zip"}));
}

TEST_F(DszFiles, ANameThatGivesNoFileEndsTheRunWithItsName) {
    struct Case {
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {"C:\\FILES\\NOPE.ZIP", "C:\\FILES\\NOPE.ZIP: no such file"},
        {"C:\\NODIR\\GAME.ZIP", "C:\\NODIR\\GAME.ZIP: no such file"},
        {"C:\\FILES\\*.EXE", "C:\\FILES\\*.EXE: no file matches"},
        {"C:\\FILES\\.HIDDEN.ZIP", ""},  // named exactly, a hidden file is still a file
        {"C:\\NODIR\\*.ZIP", "C:\\NODIR\\*.ZIP: no such directory"},
        {"C:\\*\\GAME.ZIP", "wildcards only in the file name"},
        {"C:\\FILES\\SUB", "C:\\FILES\\SUB: not a file"},
        {"D:\\GAME.ZIP", "D:\\GAME.ZIP: drive D: is not mapped (DOORKIT_DRIVE_D)"},
        {"d:*.*", "drive D: is not mapped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        std::string error;
        // Behind a good name, so that one bad name is enough to end the run.
        bool ok = dsz::resolve_files({"C:\\FILES\\GAME.ZIP", c.name}, drives(), files, error);
        if (*c.reason == '\0') {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

TEST_F(DszFiles, AFileThatCannotBeReadEndsTheRun) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file (the end-to-end test drops to nobody)";
    ::chmod(at("files/game.zip").c_str(), 0);
    std::vector<std::string> files;
    std::string error;
    EXPECT_FALSE(dsz::resolve_files({"C:\\FILES\\*.ZIP"}, drives(), files, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

}  // namespace
