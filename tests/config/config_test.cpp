// The configuration records: the default images byte for byte (built here from the file offsets,
// not from the structures), whole files and the damaged and special files that are not records,
// texts that lack their NUL, and the save that never leaves a partial file behind, respects a
// read-only file and cleans up after a killed save.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the characters without a terminating NUL; the images start out zeroed, so the terminator
// and the filler after a text come from the buffer. Nothing checks the range: off + text.size()
// must stay within b.size().
void put(Bytes& b, std::size_t off, std::string_view text) {
    std::memcpy(b.data() + off, text.data(), text.size());
}

// A file that cannot be opened gives an empty vector, so a missing file shows up as a mismatch
// with the expected bytes.
Bytes file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Takes the record's memory as it lies, any padding included, so two records compare equal only if
// every byte does. This has a meaning only for plain records that hold no pointers or owning
// members.
template <typename T>
Bytes image(const T& rec) {
    const auto* p = reinterpret_cast<const unsigned char*>(&rec);
    return Bytes(p, p + sizeof rec);
}

// Gives each test a fresh directory of its own, so entries() can be compared with the full list of
// expected files and shows any temporary a save left behind.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. It returns a pointer into the same array; the assignment to dir
        // copies the text before the array goes away.
        char tmpl[] = "/tmp/config-test-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return dir + "/" + name; }
    // The iterator gives names in no particular order, so a test that expects more than one file
    // has to sort the result first.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }
    std::string dir;
};

TEST(ConfigDefaults, SystemRecordImageIsByteExact) {
    // The size is part of the comparison: a record that grew by a single padding byte would fail
    // even if all the texts were in place.
    Bytes want(112, 0);
    put(want, 47, "MENU");
    put(want, 56, "WELCOME");
    put(want, 65, "PROTOCOL");
    put(want, 87, "[*]:>");
    want[110] = 7;
    EXPECT_EQ(image(config::default_total()), want);
}

TEST(ConfigDefaults, PartitionTableImageIsByteExact) {
    // 40 records of 246 bytes make 9840; the last one starts at 246 * 39 = 9594 and ends exactly
    // at the end of the image.
    Bytes want(9840, 0);
    for (std::size_t n = 0; n < 40; ++n) {
        std::size_t rec = 246 * n;
        put(want, rec + 0, "NONE");
        put(want, rec + 31, "NONE");
        put(want, rec + 92, "NONE");
        // These four characters fill offsets 153 to 156; the zero left at 157 is their NUL,
        // directly before the next text at 158.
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
    // Nonzero values, so that the zeros checked below can only come from the clearing.
    p.task = 4;
    p.seclvl = 20;
    p.egress = 33;
    config::clear_partition(p);
    // The marker occurs nowhere in the default table image, so clearing a partition is not the
    // same as putting its default back.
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
    // Since the bytes behind each field are 'A' too, reading past the field would give a longer
    // string. The expected lengths, 31 and 11, are the full sizes of the arrays, with no place
    // held back for a NUL.
    EXPECT_EQ(config::text_of(p.title), std::string(31, 'A'));
    EXPECT_EQ(config::text_of(p.pwchk), std::string(11, 'A'));
}

TEST(ConfigText, SetTextKeepsBytesAfterTheNulAndAlwaysTerminates) {
    std::array<char, 9> field{};
    config::set_text(field, "WELCOME");
    config::set_text(field, "AB");
    // "AB" and its NUL replace only "WEL", so "COME" stays at offsets 3 to 6. The explicit length
    // 9 is needed because a string built from the bare literal would stop at the first NUL.
    EXPECT_EQ(std::string(field.data(), 9), std::string("AB\0COME\0\0", 9));
    // Eleven characters for a field of nine bytes: the first eight are kept and the last byte
    // stays a NUL.
    config::set_text(field, "TOOLONGNAME");
    EXPECT_EQ(config::text_of(field), "TOOLONGN");
    EXPECT_EQ(field[8], '\0');
}

TEST_F(ConfigFiles, WholeRecordRoundTripsAndMissingFileIsMissing) {
    config::M3 table = config::default_table();
    // Fills the last partition with bytes that include no NUL, so the round trip covers the end of
    // the table and shows that the fields are stored raw, not as texts.
    std::memset(&table.part[39], 0x5A, sizeof table.part[39]);
    ASSERT_TRUE(config::write_record(path("QUINPART.DAT").c_str(), table).ok());
    EXPECT_EQ(file_bytes(path("QUINPART.DAT")), image(table));

    // Starts zeroed, so a match with the table can only come from the read.
    config::M3 back{};
    ASSERT_TRUE(config::read_record(path("QUINPART.DAT").c_str(), back).ok());
    EXPECT_EQ(image(back), image(table));

    config::TOTAL t{};
    const config::FileResult r = config::read_record(path("QUINUSER.DAT").c_str(), t);
    EXPECT_EQ(r.state, config::FileState::missing);
    EXPECT_EQ(config::reason(r), "No such file or directory");
}

// Anything but a regular file of the record's exact size is not a record: it is reported with
// its reason, never waited on (a FIFO without a writer), and the record is left as it was.
TEST_F(ConfigFiles, DamagedAndSpecialFilesAreNotRecords) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        config::FileState state;
        std::string reason;
    };
    // The record read in each case is a TOTAL, hence the 112 in the size reasons. The link to
    // /dev/zero would supply as many bytes as asked for, so it has to be refused by its type and
    // not by a short read.
    const std::vector<Case> cases = {
        {"short", [](const std::string& p) { write_file(p, Bytes(50, 'x')); }, config::FileState::wrong_size,
         "50 bytes, not 112"},
        {"long", [](const std::string& p) { write_file(p, Bytes(500, 'y')); }, config::FileState::wrong_size,
         "500 bytes, not 112"},
        {"empty", [](const std::string& p) { write_file(p, Bytes{}); }, config::FileState::wrong_size,
         "0 bytes, not 112"},
        {"directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, config::FileState::not_regular,
         "not a regular file"},
        {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, config::FileState::not_regular,
         "not a regular file"},
        {"device", [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }, config::FileState::not_regular,
         "not a regular file"},
        {"socket",
         [](const std::string& p) {
             // Binding creates the socket's file, which remains after the close; opening such a
             // file fails with ENXIO, the reason expected here.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             // The zeroed address and the size less one keep a NUL at the end. The path has 36
             // characters, so it fits uncut.
             std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
             ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             ::close(fd);
         },
         config::FileState::unreadable, "No such device or address"},
        {"symlink loop", [](const std::string& p) { ::symlink(p.c_str(), p.c_str()); }, config::FileState::unreadable,
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("QUINUSER.DAT");
        // The cases share one name, so what the previous case made must go first. A link is
        // removed itself and its target is not touched.
        std::filesystem::remove_all(p);
        c.make(p);
        // Starts from known contents, so that even a partial read, such as the 50 bytes of the
        // short file, would show in the last check.
        config::TOTAL t = config::default_total();
        const config::FileResult r = config::read_record(p.c_str(), t);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(config::reason(r), c.reason);
        EXPECT_EQ(image(t), image(config::default_total()));
    }
}

TEST_F(ConfigFiles, SaveReplacesTheFileAndKeepsItsPermissions) {
    // The old contents differ from the default record, and the mode 0640 differs from the 0644 a
    // new file gets under the usual umask of 022, so both checks can tell old from new.
    write_file(path("QUINUSER.DAT"), Bytes(112, 1));
    ::chmod(path("QUINUSER.DAT").c_str(), 0640);
    ASSERT_TRUE(config::write_record(path("QUINUSER.DAT").c_str(), config::default_total()).ok());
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

    // By default this signal ends the process when a write passes the limit; when it is ignored,
    // the write fails with EFBIG instead and the save can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without privileges.
    rlimit small = saved;
    // Far below the 9840 bytes of the table, so the save cannot complete. The old file was written
    // before the limit applied.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const config::FileResult r = config::write_record(path("QUINPART.DAT").c_str(), config::default_table());
    ::setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(r.state, config::FileState::failed);
    EXPECT_EQ(config::reason(r), "File too large");
    EXPECT_EQ(file_bytes(path("QUINPART.DAT")), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"QUINPART.DAT"});
}

TEST_F(ConfigFiles, SaveIntoMissingDirectoryFails) {
    const config::FileResult r = config::write_record((dir + "/none/QUINUSER.DAT").c_str(), config::default_total());
    // The text is the one a read of a missing file gives, but the state differs: a save reports
    // failed, not missing.
    EXPECT_EQ(r.state, config::FileState::failed);
    EXPECT_EQ(config::reason(r), "No such file or directory");
}

// A file the sysop made read-only stays as it is, whoever runs the save (root included).
TEST_F(ConfigFiles, ReadOnlyFileIsNotReplaced) {
    const Bytes old(112, 0x44);
    write_file(path("QUINUSER.DAT"), old);
    ::chmod(path("QUINUSER.DAT").c_str(), 0444);
    const config::FileResult r = config::write_record(path("QUINUSER.DAT").c_str(), config::default_total());
    // Replacing a file by rename needs write permission on the directory only, so the mode 0444
    // would not prevent it by itself; the refusal has its own state and reason.
    EXPECT_EQ(r.state, config::FileState::read_only);
    EXPECT_EQ(config::reason(r), "the file is read-only");
    EXPECT_EQ(file_bytes(path("QUINUSER.DAT")), old);
    EXPECT_EQ(entries(), std::vector<std::string>{"QUINUSER.DAT"});
}

// What a killed save leaves (NAME.<pid>-XXXXXX of a process that is gone) is removed; a save
// still running, our own, and names that only look alike are kept.
TEST_F(ConfigFiles, StaleTemporariesOfKilledSavesAreRemoved) {
    // Provides the number of a process that is certainly over. The child leaves with _exit so that
    // it does not run the test program's exit handlers or flush its copied buffers, and it must be
    // waited for, since an unreaped child still counts as existing.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child);
    const std::vector<std::string> stale = {"QUINUSER.DAT." + gone + "-a1B2c3", "QUINPART.DAT." + gone + "-zzzzzz"};
    // Each name misses one condition: a live process, our own process, no process number, a suffix
    // of eight characters instead of six, and another file's name.
    const std::vector<std::string> kept = {"QUINUSER.DAT.1-abcdef",  // init runs
                                           "QUINUSER.DAT." + std::to_string(::getpid()) + "-abcdef",
                                           "QUINUSER.DAT.bak", "QUINUSER.DAT." + gone + "-toolong7",
                                           "OTHER.DAT." + gone + "-abcdef"};
    for (const auto& n : stale) write_file(path(n.c_str()), Bytes(3, 1));
    for (const auto& n : kept) write_file(path(n.c_str()), Bytes(3, 1));
    // Each call removes one file although both stale names exist at the start, so a call cleans up
    // only after the file it is given.
    EXPECT_EQ(config::remove_stale_temporaries(path("QUINUSER.DAT").c_str()), 1);
    EXPECT_EQ(config::remove_stale_temporaries(path("QUINPART.DAT").c_str()), 1);
    std::vector<std::string> left = entries();
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = kept;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

}  // namespace
