// The configuration records: the default images byte for byte (built here from the file offsets,
// not from the structures), reading whole and short files, texts that lack their NUL, and the
// save that never leaves a partial file behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "config/config.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put(Bytes& b, std::size_t off, std::string_view text) {
    std::memcpy(b.data() + off, text.data(), text.size());
}

Bytes file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

template <typename T>
Bytes image(const T& rec) {
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    return Bytes(p, p + sizeof rec);
}

class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/config-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string dir;
};

TEST(ConfigDefaults, SystemRecordImageIsByteExact) {
    Bytes want(112, 0);
    put(want, 47, "MENU");
    put(want, 56, "WELCOME");
    put(want, 65, "PROTOCOL");
    put(want, 87, "[*]:>");
    want[110] = 7;
    EXPECT_EQ(image(config::default_total()), want);
}

TEST(ConfigDefaults, PartitionTableImageIsByteExact) {
    Bytes want(9840, 0);
    for (std::size_t n = 0; n < 40; ++n) {
        std::size_t rec = 246 * n;
        put(want, rec + 0, "NONE");
        put(want, rec + 31, "NONE");
        put(want, rec + 92, "NONE");
        put(want, rec + 153, "XXXX");
        put(want, rec + 158, "Accessing...");
        put(want, rec + 229, "NONE");
    }
    EXPECT_EQ(image(config::default_table()), want);
}

TEST(ConfigDefaults, ClearingKeepsTextFileExitingStringAndPassword) {
    config::M2 p = config::default_partition();
    config::set_text(p.tname, "FILES");
    config::set_text(p.exittalk, "Bye");
    config::set_text(p.pwchk, "SECRET");
    p.task = 4;
    p.seclvl = 20;
    p.egress = 33;
    config::clear_partition(p);
    EXPECT_EQ(config::text_of(p.title), "-NOTHING-");
    EXPECT_EQ(config::text_of(p.fname), "-NOTHING-");
    EXPECT_EQ(config::text_of(p.key), "XXXX");
    EXPECT_EQ(config::text_of(p.tname), "FILES");
    EXPECT_EQ(config::text_of(p.exittalk), "Bye");
    EXPECT_EQ(config::text_of(p.pwchk), "SECRET");
    EXPECT_EQ(p.task, 0);
    EXPECT_EQ(p.seclvl, 0);
    EXPECT_EQ(p.egress, 0);
}

TEST(ConfigText, FieldWithoutNulEndsAtFieldEnd) {
    config::M2 p{};
    std::memset(&p, 'A', sizeof p);  // a damaged file: no NUL anywhere
    EXPECT_EQ(config::text_of(p.title), std::string(31, 'A'));
    EXPECT_EQ(config::text_of(p.pwchk), std::string(11, 'A'));
}

TEST(ConfigText, SetTextKeepsBytesAfterTheNulAndAlwaysTerminates) {
    std::array<char, 9> field{};
    config::set_text(field, "WELCOME");
    config::set_text(field, "AB");
    EXPECT_EQ(std::string(field.data(), 9), std::string("AB\0COME\0\0", 9));
    config::set_text(field, "TOOLONGNAME");
    EXPECT_EQ(config::text_of(field), "TOOLONGN");
    EXPECT_EQ(field[8], '\0');
}

TEST_F(ConfigFiles, WholeRecordRoundTripsAndMissingFileIsTheOnlyError) {
    config::M3 table = config::default_table();
    std::memset(&table.part[39], 0x5A, sizeof table.part[39]);
    ASSERT_TRUE(config::write_record(path("QUINPART.DAT").c_str(), table));
    EXPECT_EQ(file_bytes(path("QUINPART.DAT")), image(table));

    config::M3 back{};
    ASSERT_TRUE(config::read_record(path("QUINPART.DAT").c_str(), back));
    EXPECT_EQ(image(back), image(table));

    config::TOTAL t{};
    EXPECT_FALSE(config::read_record(path("QUINUSER.DAT").c_str(), t));
}

TEST_F(ConfigFiles, ShortFileLeavesTheRestAsItWas) {
    Bytes part(50, 'x');
    write_file(path("QUINUSER.DAT"), part);
    config::TOTAL t = config::default_total();
    ASSERT_TRUE(config::read_record(path("QUINUSER.DAT").c_str(), t));
    Bytes got = image(t);
    Bytes want = image(config::default_total());
    std::memset(want.data(), 'x', 50);
    EXPECT_EQ(got, want);

    // A longer file gives only the record's size.
    write_file(path("QUINUSER.DAT"), Bytes(500, 'y'));
    ASSERT_TRUE(config::read_record(path("QUINUSER.DAT").c_str(), t));
    EXPECT_EQ(image(t), Bytes(112, 'y'));
}

TEST_F(ConfigFiles, SaveReplacesTheFileAndKeepsItsPermissions) {
    write_file(path("QUINUSER.DAT"), Bytes(112, 1));
    ::chmod(path("QUINUSER.DAT").c_str(), 0640);
    ASSERT_TRUE(config::write_record(path("QUINUSER.DAT").c_str(), config::default_total()));
    EXPECT_EQ(file_bytes(path("QUINUSER.DAT")), image(config::default_total()));
    auto perms = std::filesystem::status(path("QUINUSER.DAT")).permissions();
    EXPECT_EQ(static_cast<int>(perms) & 0777, 0640);
    EXPECT_EQ(entries(), std::vector<std::string>{"QUINUSER.DAT"});
}

// A write that fails halfway (here: the file size limit, as a full disk would) leaves the old
// file whole and no temporary file behind.
TEST_F(ConfigFiles, FailedSaveLeavesTheOldFileIntact) {
    Bytes old(9840, 0x33);
    write_file(path("QUINPART.DAT"), old);

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool ok = config::write_record(path("QUINPART.DAT").c_str(), config::default_table());
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_FALSE(ok);
    EXPECT_EQ(file_bytes(path("QUINPART.DAT")), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"QUINPART.DAT"});
}

TEST_F(ConfigFiles, SaveIntoMissingDirectoryFails) {
    EXPECT_FALSE(config::write_record((dir + "/none/QUINUSER.DAT").c_str(), config::default_total()));
}

}  // namespace
