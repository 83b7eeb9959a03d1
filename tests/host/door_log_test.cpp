// The door's log file: the line format, the settings from the environment, lines from several
// processes that never tear, the bound with one old generation, a log that cannot be written, a
// link or special file refused, a flood folded and held to the session's share, and standard
// error kept quiet when it is the caller's line.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/door_log.h"
#include "host/linux_host.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/door-log-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// "YYYY-MM-DD HH:MM:SS " at the start of a line (without std::regex, which GCC 12 warns about
// in sanitizer builds).
bool stamped(const std::string& line) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    return true;
}

// The text after "node N pid P: ".
std::string text_of(const std::string& line) {
    const std::size_t colon = line.find(": ");
    return colon == std::string::npos ? std::string{} : line.substr(colon + 2);
}

host::LogSettings file_log(const std::string& path, uint64_t max_bytes = 1024 * 1024) {
    host::LogSettings s;
    s.kind = host::LogSettings::Kind::file;
    s.path = path;
    s.max_bytes = max_bytes;
    return s;
}

TEST(DoorLog, OneLineWithDateTimeNodeAndProcess) {
    TempDir d;
    host::DoorLog log(file_log(d.path + "/quin.log"));
    log.write("before the node");
    log.set_node(" 7");
    log.write("caller \x1b[2Jsent\r\nthis");
    const auto lines = lines_of(d.path + "/quin.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(stamped(lines[0]) && lines[0].substr(20) == "node - pid " + pid + ": before the node") << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" node 7 pid " + pid + ": caller ?[2Jsent??this")) << lines[1];
}

TEST(DoorLog, SettingsFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        host::LogSettings::Kind kind;
        std::string path;  // "" : the default in the current directory
        uint64_t max_bytes;
    };
    const std::string cwd = fs::current_path().string();
    const std::vector<Case> cases = {
        {{}, host::LogSettings::Kind::file, cwd + "/quin.log", 1024 * 1024},
        {{{"QUIN_LOG", ""}}, host::LogSettings::Kind::file, cwd + "/quin.log", 1024 * 1024},
        {{{"QUIN_LOG", "/var/log/q.log"}, {"QUIN_LOG_MAX", "5000"}}, host::LogSettings::Kind::file, "/var/log/q.log", 5000},
        {{{"QUIN_LOG", "logs/q.log"}, {"QUIN_LOG_MAX", "junk"}}, host::LogSettings::Kind::file, cwd + "/logs/q.log",
         1024 * 1024},
        {{{"QUIN_LOG_MAX", "-5"}}, host::LogSettings::Kind::file, cwd + "/quin.log", 1024 * 1024},
        {{{"QUIN_LOG", "-"}}, host::LogSettings::Kind::standard_error, "", 1024 * 1024},
        {{{"QUIN_LOG", "none"}}, host::LogSettings::Kind::none, "", 1024 * 1024},
    };
    for (const Case& c : cases) {
        auto env = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const host::LogSettings s = host::log_settings_from_environment(env, "quin.log", "QUIN_LOG", "QUIN_LOG_MAX");
        EXPECT_EQ(s.kind, c.kind);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.max_bytes, c.max_bytes);
    }
}

// Eight nodes write 300 lines each at once, with rotation at a small bound: every line is whole
// (one write each, O_APPEND), the file passes the bound by at most one line of each other node
// (they check the size without a lock) and one old generation is kept.
TEST(DoorLog, NodesSharingTheLogNeverTearLinesAndTheBoundHolds) {
    TempDir d;
    const std::string path = d.path + "/quin.log";
    constexpr int kNodes = 8, kLines = 300;
    constexpr uint64_t kMax = 16 * 1024;
    std::vector<pid_t> children;
    for (int n = 0; n < kNodes; ++n) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            host::DoorLog log(file_log(path, kMax));
            log.set_node(std::to_string(n + 1));
            const std::string payload(60, static_cast<char>('a' + n));
            for (int i = 0; i < kLines; ++i) log.write("line " + std::to_string(i) + " " + payload);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    constexpr std::size_t kLongestLine = 120;  // stamp, node, pid and "line 299 " + 60
    std::size_t total = 0;
    for (const std::string& name : {path, path + ".1"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_LE(fs::file_size(name), kMax + (kNodes - 1) * kLongestLine) << name;
        for (const std::string& l : lines_of(name)) {
            ASSERT_TRUE(stamped(l)) << l;
            ASSERT_LE(l.size(), kLongestLine) << l;
            const std::size_t node_at = l.find(" node ");
            const std::string text = text_of(l);
            ASSERT_TRUE(node_at != std::string::npos && text.starts_with("line ")) << l;
            const char node = l[node_at + 6];
            ASSERT_TRUE(node >= '1' && node <= '8') << l;
            const std::size_t blank = text.find(' ', 5);
            ASSERT_NE(blank, std::string::npos) << l;
            EXPECT_EQ(text.substr(blank + 1), std::string(60, static_cast<char>('a' + (node - '1')))) << l;
            ++total;
        }
    }
    EXPECT_FALSE(fs::exists(path + ".2"));
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, static_cast<std::size_t>(kNodes * kLines));  // older generations are gone
}

TEST(DoorLog, ALogThatCannotBeWrittenLosesOnlyItsLines) {
    TempDir d;
    host::DoorLog missing_dir(file_log(d.path + "/no/such/dir/quin.log"));
    missing_dir.write("nowhere");
    const std::string why = missing_dir.take_refusal();
    EXPECT_NE(why.find("quin.log cannot be opened (No such file or directory): the log is off (the directory " +
                       d.path + "/no/such/dir does not exist"),
              std::string::npos)
        << why;
    missing_dir.write("still nowhere");
    EXPECT_EQ(missing_dir.take_refusal(), "") << "said once";
    ::mkfifo((d.path + "/fifo.log").c_str(), 0644);  // no reader: opening must not wait
    host::DoorLog fifo(file_log(d.path + "/fifo.log"));
    fifo.write("nowhere either");
    host::DoorLog none(host::LogSettings{});
    none.write("not at all");
    EXPECT_FALSE(fs::exists(d.path + "/no"));
}

// A door directory the BBS's user may not write (made by root, the door run as the BBS's user):
// no quin.log, and the door is told so once, with what to do. The log is used once it can be.
TEST(DoorLog, ADirectoryTheDoorsUserMayNotWriteIsToldOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the log as another user";
    TempDir d;
    ::chmod(d.path.c_str(), 0755);  // root's, readable by all, writable by root only
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        host::DoorLog log(file_log(d.path + "/quin.log"));
        log.write("start");
        std::string why = log.take_refusal() + "\n";
        log.write("again");
        why += log.take_refusal();
        (void)!::write(report[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "log " + d.path + "/quin.log cannot be opened (Permission denied): the log is off (user 65534 may "
                   "not write in " + d.path + "; give the directory to the BBS's user, or name another file in "
                   "QUIN_LOG)\n")
        << "said once";
    EXPECT_FALSE(fs::exists(d.path + "/quin.log"));

    // A directory that comes into being later is used for the next line.
    host::DoorLog later(file_log(d.path + "/later/quin.log"));
    later.write("lost");
    fs::create_directory(d.path + "/later");
    later.write("kept");
    ASSERT_EQ(lines_of(d.path + "/later/quin.log").size(), 1u);
    EXPECT_EQ(text_of(lines_of(d.path + "/later/quin.log")[0]), "kept");
}

// A log that is a symbolic link, a FIFO with a reader or a directory is not written (the door,
// run as root, would append to whatever the link names): the log is off, and why is told once.
TEST(DoorLog, ALinkOrASpecialFileIsRefusedAndToldOnce) {
    TempDir d;
    const std::string target = d.path + "/target";
    { std::ofstream(target) << "precious\n"; }
    ::symlink(target.c_str(), (d.path + "/link.log").c_str());
    host::DoorLog link(file_log(d.path + "/link.log"));
    link.write("one");
    const std::string why = link.take_refusal();
    EXPECT_NE(why.find("link.log is a symbolic link: the log is off"), std::string::npos) << why;
    link.write("two");
    EXPECT_EQ(link.take_refusal(), "");
    EXPECT_EQ(lines_of(target), std::vector<std::string>{"precious"});

    ::mkfifo((d.path + "/fifo.log").c_str(), 0644);
    const int reader = ::open((d.path + "/fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    host::DoorLog fifo(file_log(d.path + "/fifo.log"));
    fifo.write("into a pipe");
    EXPECT_NE(fifo.take_refusal().find("is not a regular file"), std::string::npos);
    char buf[64];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);
    ::close(reader);

    fs::create_directory(d.path + "/dir.log");
    host::DoorLog dir(file_log(d.path + "/dir.log"));
    dir.write("into a directory");
    EXPECT_NE(dir.take_refusal(), "");
}

// A caller who repeats one answer, or alternates several, cannot push earlier sessions out: runs
// of one event fold into a count, and a session writes at most its share, the rest counted in one
// line before its end line. C1 bytes of a drop file's name are shown as '?'.
TEST(DoorLog, AFloodFoldsAndStaysWithinTheSessionsShare) {
    TempDir d;
    const std::string path = d.path + "/quin.log";
    host::LogSettings s = file_log(path, 64 * 1024);
    s.session_bytes = s.max_bytes / host::kSessionShare;
    {
        host::DoorLog log(s);
        log.write("start: caller J\x85RGEN \x9b" "2J");
        for (int i = 0; i < 1500; ++i) log.write("file shown: /bbs/MENU.ASC");
        log.write("partition 1 chosen");
        log.write("partition 1 chosen");
        log.write("partition 2 chosen");
        for (int i = 0; i < 5000; ++i) log.write(i % 2 == 0 ? "wrong answer A" : "wrong answer B");
        log.write("end: normal, errorlevel 0, 1 minute used");
    }
    const auto lines = lines_of(path);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(text_of(lines[0]), "start: caller J?RGEN ?2J");
    EXPECT_EQ(text_of(lines[1]), "file shown: /bbs/MENU.ASC");
    EXPECT_EQ(text_of(lines[2]), "file shown: /bbs/MENU.ASC (the same 1,499 more times)");
    EXPECT_EQ(text_of(lines[3]), "partition 1 chosen");
    EXPECT_EQ(text_of(lines[4]), "partition 1 chosen (the same 1 more time)");
    EXPECT_EQ(text_of(lines[5]), "partition 2 chosen");
    EXPECT_LE(fs::file_size(path), s.session_bytes + 2 * 200);  // the share, the count and the end
    const std::string count = text_of(lines[lines.size() - 2]);
    EXPECT_TRUE(count.starts_with("this session's share of the log is used up: ")) << count;
    const std::size_t written_alternating = lines.size() - 8;
    const std::string held = count.substr(std::string_view("this session's share of the log is used up: ").size());
    std::string digits;
    for (char c : held) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
        else if (c != ',') break;
    }
    EXPECT_EQ(written_alternating + std::stoul(digits), 5000u) << count;
    EXPECT_EQ(text_of(lines.back()), "end: normal, errorlevel 0, 1 minute used");
}

// With the caller's line on stdio and standard error on the same socket (as a BBS may start a
// native door), "-" writes nothing there; with standard error elsewhere it logs.
TEST(DoorLog, StandardErrorThatIsTheCallersLineStaysQuiet) {
    for (bool shared : {true, false}) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int errpipe[2];
        ASSERT_EQ(::pipe(errpipe), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(sv[1], 0);
            ::dup2(sv[1], 1);
            ::dup2(shared ? sv[1] : errpipe[1], 2);
            host::HostConfig c;
            c.sysop_screen = host::SysopScreenChoice::none;
            host::LinuxHost h(c);
            host::LogSettings s;
            s.kind = host::LogSettings::Kind::standard_error;
            h.set_log(s);
            h.log("a log line");
            ::_exit(0);
        }
        ::close(sv[1]);
        ::close(errpipe[1]);
        ::waitpid(pid, nullptr, 0);
        char buf[512];
        ::fcntl(sv[0], F_SETFL, O_NONBLOCK);
        const ssize_t on_line = ::read(sv[0], buf, sizeof buf);
        const ssize_t on_err = ::read(errpipe[0], buf, sizeof buf);
        if (shared) {
            EXPECT_LE(on_line, 0) << "the caller got a log line";
        } else {
            ASSERT_GT(on_err, 0);
            EXPECT_NE(std::string(buf, static_cast<size_t>(on_err)).find(": a log line\n"), std::string::npos);
        }
        ::close(sv[0]);
        ::close(errpipe[0]);
    }
}

}  // namespace
