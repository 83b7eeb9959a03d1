// DOS on Linux: name resolution (drive letters, backslashes, case), the file services with
// their error codes, sharing modes within the process and against another process, and
// program execution with the search rule and the return code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/sim.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test its own scratch directory, a simulated host and a machine over it.
// The drives map to paths relative to the current directory, so a test works only while that
// directory is the scratch one. The machine holds on to the host by reference; declared after it,
// it is also destroyed first.
struct Dos : ::testing::Test {
    fs::path dir;
    fs::path old_cwd;
    std::unique_ptr<sim::SimHost> host;
    std::unique_ptr<pc::Machine> m;
    // The order matters: the directory must be current before the relative files are made, and the
    // machine must be registered before a test calls pc::dos, whose functions take no machine
    // argument.
    void SetUp() override {
        char tmpl[] = "/tmp/quin-dos-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        old_cwd = fs::current_path();
        fs::current_path(dir);
        fs::create_directories("Door/Files");
        std::ofstream("Door/Files/menu.ans") << "menu";
        std::ofstream("PCBOARD.SYS") << "0123456789";
        fs::create_directories("bin");
        sim::Options opts;
        opts.drives = {{'C', "."}, {'D', "Door"}};
        opts.env = {{"PATH", "C:\\BIN;C:\\NOWHERE"}, {"COMSPEC", "C:\\BIN\\COMMAND.COM"}};
        host = std::make_unique<sim::SimHost>(opts);
        m = std::make_unique<pc::Machine>(*host, opts.machine);
        pc::set_machine(m.get());
    }
    // Undoes SetUp backwards: the global machine pointer is cleared before its object goes, and
    // the process leaves the directory before it is deleted.
    void TearDown() override {
        pc::set_machine(nullptr);
        m.reset();
        fs::current_path(old_cwd);
        fs::remove_all(dir);
    }
};

// Matching ignores case, but the result carries the spelling found on disk. A drive letter is
// replaced by its mapped path, so C: yields a leading "./" while a name without a drive gets no
// prefix.
TEST_F(Dos, NamesResolveToHostFiles) {
    // An empty host string stands for a name that resolves to nothing.
    struct Case {
        const char* dos;
        const char* host;
    };
    const Case cases[] = {
        {"PCBOARD.SYS", "PCBOARD.SYS"},
        {"pcboard.sys", "PCBOARD.SYS"},
        {"C:\\DOOR\\FILES\\MENU.ANS", "./Door/Files/menu.ans"},
        {"D:\\files\\Menu.Ans", "Door/Files/menu.ans"},
        {"D:FILES\\MENU.ANS", "Door/Files/menu.ans"},
        {"door/files/NEW.TXT", "Door/Files/NEW.TXT"},  // a new file keeps its given name
        {"E:\\MENU.ANS", ""},                            // unmapped drive
    };
    for (const Case& c : cases) EXPECT_EQ(pc::dos::host_path(c.dos), c.host) << c.dos;
    std::string abs = (dir / "Door").string();
    EXPECT_EQ(pc::dos::host_path(abs.c_str()), abs);  // a plain Linux path as it is
}

// ".." stops at the root of the drive, as in DOS: no DOS name leaves the directory mapped to its
// drive. A Linux path the sysop wrote keeps its "..".
TEST_F(Dos, DotDotStopsAtTheRootOfTheDrive) {
    struct Case {
        const char* dos;
        const char* host;
    };
    const Case cases[] = {
        {"D:\\..\\PCBOARD.SYS", "Door/PCBOARD.SYS"},
        {"D:\\FILES\\..\\..\\PCBOARD.SYS", "Door/PCBOARD.SYS"},
        {"D:..\\PCBOARD.SYS", "Door/PCBOARD.SYS"},
        {"d:/../../PCBOARD.SYS", "Door/PCBOARD.SYS"},
        {"D:\\FILES\\..\\FILES\\.\\MENU.ANS", "Door/Files/menu.ans"},
        {"D:\\..", "Door"},
        {"C:\\..\\..\\PCBOARD.SYS", "./PCBOARD.SYS"},
        {"\\..\\DOOR\\FILES\\MENU.ANS", "./Door/Files/menu.ans"},
        {"..\\..\\PCBOARD.SYS", "PCBOARD.SYS"},  // relative: never above the current directory
        {"DOOR\\..\\..\\PCBOARD.SYS", "PCBOARD.SYS"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::dos::host_path(c.dos), c.host) << c.dos;
    const std::string up = (dir / "Door" / ".." / "PCBOARD.SYS").string();
    EXPECT_EQ(pc::dos::host_path(up.c_str()), up);
}

TEST_F(Dos, FileServicesAndErrors) {
    // A successful open gives a handle of 5 or more, as DOS keeps 0 to 4 for the standard devices;
    // a failure gives the DOS error code negated, so one int carries both.
    int h = pc::dos::open("c:\\door\\files\\menu.ans", pc::dos::kRead | pc::dos::kDenyNone);
    ASSERT_GE(h, 5);
    char buf[8] = {};
    // Eight bytes are asked for and four exist: a short count is no error, and the next read at
    // the end of the file gives 0.
    EXPECT_EQ(pc::dos::read(h, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "menu");
    EXPECT_EQ(pc::dos::read(h, buf, sizeof buf), 0);
    EXPECT_EQ(pc::dos::write(h, "x", 1), -pc::dos::kAccessDenied);  // opened for reading
    EXPECT_EQ(pc::dos::close(h), 0);
    EXPECT_EQ(pc::dos::close(h), -pc::dos::kInvalidHandle);
    // A missing last component is "file not found", while a missing directory or an unmapped drive
    // before it is "path not found". A directory itself exists but is refused.
    EXPECT_EQ(pc::dos::open("NOFILE.DAT", pc::dos::kRead), -pc::dos::kFileNotFound);
    EXPECT_EQ(pc::dos::open("NODIR\\FILE.DAT", pc::dos::kRead), -pc::dos::kPathNotFound);
    EXPECT_EQ(pc::dos::open("E:\\X", pc::dos::kRead), -pc::dos::kPathNotFound);
    EXPECT_EQ(pc::dos::open("Door", pc::dos::kRead), -pc::dos::kAccessDenied);

    h = pc::dos::open("pcboard.sys", pc::dos::kReadWrite | pc::dos::kDenyAll);
    ASSERT_GE(h, 5);
    // Seek returns the new absolute position. The ten bytes become "0123AB6789", one before the
    // end is 9, and the empty write at 2 leaves "01".
    EXPECT_EQ(pc::dos::seek(h, 4, pc::dos::kSeekSet), 4);
    EXPECT_EQ(pc::dos::write(h, "AB", 2), 2);
    EXPECT_EQ(pc::dos::seek(h, -1, pc::dos::kSeekEnd), 9);
    EXPECT_EQ(pc::dos::seek(h, 2, pc::dos::kSeekSet), 2);
    EXPECT_EQ(pc::dos::write(h, "", 0), 0);  // a write of nothing truncates there
    EXPECT_EQ(pc::dos::close(h), 0);
    std::ifstream in("PCBOARD.SYS");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "01");

    h = pc::dos::create("OUT.TXT");
    ASSERT_GE(h, 5);
    EXPECT_EQ(pc::dos::write(h, "hello", 5), 5);
    EXPECT_EQ(pc::dos::close(h), 0);
    EXPECT_EQ(fs::file_size("OUT.TXT"), 5u);

    // A file nobody may write is read-only to DOS, even for a process the host would let write.
    fs::permissions("OUT.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(pc::dos::open("OUT.TXT", pc::dos::kReadWrite), -pc::dos::kAccessDenied);
    EXPECT_EQ(pc::dos::open("OUT.TXT", pc::dos::kWrite), -pc::dos::kAccessDenied);
    h = pc::dos::open("OUT.TXT", pc::dos::kRead);
    EXPECT_GE(h, 5);
    pc::dos::close(h);
}

// Only a regular file opens, and no open waits: a FIFO without a writer, a device, a directory
// and a socket are files that cannot be opened (access denied), for reading, writing and
// creating alike; the host's reason is kept for the log.
TEST_F(Dos, SpecialFilesCannotBeOpenedAndNeverBlock) {
    ::mkfifo("FIFO", 0644);
    // The devices are reached through links, so the refusal has to depend on what the link leads
    // to, not on the directory entry.
    fs::create_symlink("/dev/zero", "ZERO");
    fs::create_symlink("/dev/null", "NULL");
    // Binding is what creates the socket's directory entry; the relative name puts it in the
    // scratch directory.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "SOCKET");
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    struct Case {
        const char* name;
        const char* reason;
    };
    // The socket's reason differs because the host's own open refuses it, with ENXIO, whereas the
    // others are turned down for their file type.
    for (const Case& c : {Case{"fifo", "not a regular file"}, Case{"zero", "not a regular file"},
                          Case{"null", "not a regular file"}, Case{"door", "not a regular file"},
                          Case{"socket", "No such device or address"}}) {
        for (uint8_t mode : {pc::dos::kRead, pc::dos::kWrite, pc::dos::kReadWrite}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            EXPECT_EQ(pc::dos::open(c.name, mode | pc::dos::kDenyNone), -pc::dos::kAccessDenied);
            if (mode == pc::dos::kRead) {
                EXPECT_STREQ(pc::dos::open_error_text(), c.reason);
            }
        }
        SCOPED_TRACE(c.name);
        // Only failure is required here, not a particular error code.
        EXPECT_LT(pc::dos::create(c.name), 0);
    }
    ::close(sock);
    // A later failure replaces the kept reason, so the text must be read before the next open.
    EXPECT_EQ(pc::dos::open("NOFILE.DAT", pc::dos::kRead), -pc::dos::kFileNotFound);
    EXPECT_STREQ(pc::dos::open_error_text(), "No such file or directory");
    EXPECT_TRUE(fs::is_fifo("FIFO"));  // nothing was written over
}

// Sharing is checked in both directions: the second open's access against what the first denies,
// and the first's access against what the second denies. In the last row the second only reads,
// yet fails because it denies writing to a file already open for writing.
TEST_F(Dos, SharingModesWithinTheProcess) {
    struct Case {
        uint8_t first, second;
        bool second_opens;
    };
    using namespace pc::dos;
    const Case cases[] = {
        {kRead | kDenyNone, kRead | kDenyNone, true},
        {kRead | kDenyNone, kReadWrite | kDenyNone, true},
        {kReadWrite | kDenyAll, kRead | kDenyNone, false},
        {kRead | kDenyNone, kRead | kDenyAll, false},
        {kRead | kDenyWrite, kRead | kDenyNone, true},
        {kRead | kDenyWrite, kWrite | kDenyNone, false},
        {kRead | kDenyRead, kRead | kDenyNone, false},
        {kWrite | kDenyNone, kRead | kDenyWrite, false},
    };
    for (const Case& c : cases) {
        int a = pc::dos::open("PCBOARD.SYS", c.first);
        ASSERT_GE(a, 5);
        // The other spelling must count as the same file, or the two opens would never conflict.
        int b = pc::dos::open("pcboard.sys", c.second);
        // Any valid handle is folded to 0, so that one comparison covers both success and the
        // exact error.
        EXPECT_EQ(b >= 5 ? 0 : b, c.second_opens ? 0 : -kSharingViolation)
            << int(c.first) << " then " << int(c.second);
        // Both handles are closed before the next row, whose modes would otherwise be judged
        // against leftovers.
        if (b >= 5) pc::dos::close(b);
        pc::dos::close(a);
    }
}

// The same open is tried from a child process twice, while the handle is held and after it is
// closed, which ties the refusal to that handle.
TEST_F(Dos, DenyAllHoldsAgainstAnotherProcess) {
    int h = pc::dos::open("PCBOARD.SYS", pc::dos::kReadWrite | pc::dos::kDenyAll);
    ASSERT_GE(h, 5);
    auto other_process_open = [] {
        pid_t pid = fork();
        if (pid == 0) {
            // A second door on a fresh machine.
            sim::SimHost h2;
            pc::Machine m2(h2);
            pc::set_machine(&m2);
            int rc = pc::dos::open("PCBOARD.SYS", pc::dos::kRead | pc::dos::kDenyNone);
            // The result travels as the exit status: 1 for a sharing violation, 0 for an open that
            // worked, 2 for anything else. _exit keeps the child from running the parent's test
            // cleanup, which would delete the shared directory.
            _exit(rc == -pc::dos::kSharingViolation ? 1 : rc >= 5 ? 0 : 2);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(other_process_open(), 1);
    pc::dos::close(h);
    EXPECT_EQ(other_process_open(), 0);
}

TEST_F(Dos, ExecAndSpawnReturnCodes) {
    host->add_program("bin/DSZ.COM", 0, 3000, "**\x18" "B00", 0);
    host->add_program("bin/FAIL.EXE", 3);
    host->add_program("bin/BREAK.EXE", 5, 0, "", 0, 1);
    host->add_program("LOCAL.COM", 7);
    host->add_program("bin/LOCAL.COM", 8);
    host->caller(0);
    using pc::dos::spawn;
    EXPECT_EQ(spawn("dsz", "port 1 sz FILE.ZIP"), 0);
    ASSERT_EQ(host->runs().size(), 1u);
    EXPECT_EQ(host->runs()[0], (std::vector<std::string>{"./bin/DSZ.COM", "port", "1", "sz",
                                                          "FILE.ZIP"}));
    EXPECT_EQ(host->caller(0).received(), "**\x18" "B00");
    EXPECT_GE(host->now_ms(), 3000u);
    EXPECT_EQ(spawn("FAIL", ""), 3);
    EXPECT_EQ(spawn("break.exe", ""), 0x105);    // ended by Ctrl-C: 256 plus its code
    EXPECT_EQ(spawn("LOCAL", ""), 7);            // the current directory before PATH
    EXPECT_EQ(spawn("BIN\\LOCAL", ""), 8);       // a directory part: only there
    EXPECT_EQ(spawn("NOWHERE\\LOCAL", ""), -1);
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(host->log_lines().back(), "node -: program NOWHERE\\LOCAL not found: looked for NOWHERE\\LOCAL, "
                                        "NOWHERE\\LOCAL.COM, NOWHERE\\LOCAL.EXE in " + cwd + "/NOWHERE");
    EXPECT_EQ(spawn("nosuch", ""), -1);
    // The log names the program, every place it was looked for and that it is not there.
    EXPECT_EQ(host->log_lines().back(), "node -: program nosuch not found: looked for nosuch, nosuch.COM, "
                                        "nosuch.EXE in " + cwd + ", " + cwd + "/bin, " + cwd + "/NOWHERE");
    EXPECT_EQ(spawn("DS?", ""), -1);             // wildcards are not run
    EXPECT_EQ(pc::dos::exec("bin/FAIL.EXE", ""), 3);
    EXPECT_EQ(pc::dos::exec("FAIL", ""), -1);    // exec does not search
    // A command tail longer than 125 characters reaches the program empty.
    host->add_program("bin/LONG.COM", 0);
    EXPECT_EQ(spawn("LONG", std::string(126, 'a').c_str()), 0);
    EXPECT_EQ(host->runs().back().size(), 1u);
}

TEST_F(Dos, TicksCatchUpAfterAProgramRun) {
    host->add_program("bin/SLOW.COM", 0, 10'000);
    uint32_t before = pc::bios::tick_count();
    EXPECT_EQ(pc::dos::spawn("slow", ""), 0);
    // 10 s at 1193182 / 65536 Hz is 182.07 ticks, so 182 whole ones must show as soon as spawn
    // returns, with no further wait.
    EXPECT_EQ(pc::bios::tick_count() - before, 182u);
}

}  // namespace
