// The door's log file: the line format, the settings from the environment, lines from several
// processes that never tear, the bound with one old generation, a log that cannot be written,
// and standard error kept quiet when it is the caller's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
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
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node - pid )" + pid +
                                                      ": before the node")))
        << lines[0];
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
// (one write each, O_APPEND), the file never grows far past the bound and one old generation
// is kept.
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
    const std::regex whole(R"(\S+ \S+ node (\d) pid \d+: line \d+ ([a-h])\2{59})");
    std::size_t total = 0;
    for (const std::string& name : {path, path + ".1"}) {
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_LE(fs::file_size(name), kMax + 200) << name;
        for (const std::string& l : lines_of(name)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
            EXPECT_EQ(m[1].str()[0] - '1', m[2].str()[0] - 'a');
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
    ::mkfifo((d.path + "/fifo.log").c_str(), 0644);  // no reader: opening must not wait
    host::DoorLog fifo(file_log(d.path + "/fifo.log"));
    fifo.write("nowhere either");
    host::DoorLog none(host::LogSettings{});
    none.write("not at all");
    EXPECT_FALSE(fs::exists(d.path + "/no"));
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
            c.console = host::ConsoleChoice::none;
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
