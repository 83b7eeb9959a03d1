// The DSZ_ settings the door gives a program on the caller's line: which line gets which, and
// that a sysop's own settings in the door's environment stay as the sysop gave them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "host/lines.h"
#include "host/program_env.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

TEST(ProgramEnvironment, EachLineGetsItsSettings) {
    struct Case {
        const char* what;
        host::ProgramLine line;
        Settings expected;
    };
    const Case cases[] = {
        {"a raw line", {}, {}},
        {"a telnet line, binary both ways", {.telnet = true}, {{"DSZ_TELNET", "1"}}},
        {"a telnet caller who refused binary for what the door sends",
         {.telnet = true, .binary_out = false}, {{"DSZ_TELNET", "1"}, {"DSZ_UNCLEAN", "1"}}},
        {"a telnet caller who sends without binary", {.telnet = true, .binary_in = false},
         {{"DSZ_TELNET", "1"}, {"DSZ_UNCLEAN", "1"}}},
        {"a line named unclean", {.unclean = true}, {{"DSZ_UNCLEAN", "1"}}},
        {"a telnet line named unclean", {.telnet = true, .unclean = true},
         {{"DSZ_TELNET", "1"}, {"DSZ_UNCLEAN", "1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(host::door_settings(c.line), c.expected) << c.what;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
}

// The door's settings hold for the run and go after it; the sysop's are never touched, whether
// the door would set the same name or not.
TEST(ProgramEnvironment, TheSysopsOwnSettingsWin) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto raw = host::make_fd_line(sv[0], sv[0], true);
    auto telnet = host::make_telnet_line(host::make_fd_line(sv[1], sv[1], true), true);
    host::LineSpec plain, unclean;
    unclean.unclean = true;
    struct Case {
        const char* what;
        const host::HostLine* line;
        const host::LineSpec* spec;
        const char* sysop_telnet;  // the sysop's DSZ_TELNET, or none
        const char* sysop_unclean;
        const char* during_telnet;
        const char* during_unclean;
    };
    const Case cases[] = {
        {"raw line, nothing set", raw.get(), &plain, nullptr, nullptr, "(unset)", "(unset)"},
        {"telnet line, nothing set", telnet.get(), &plain, nullptr, nullptr, "1", "(unset)"},
        {"unclean raw line", raw.get(), &unclean, nullptr, nullptr, "(unset)", "1"},
        {"the sysop's DSZ_TELNET=1 on a raw line", raw.get(), &plain, "1", nullptr, "1", "(unset)"},
        {"the sysop's DSZ_TELNET=0 on a telnet line", telnet.get(), &unclean, "0", nullptr, "0", "1"},
        {"the sysop's DSZ_UNCLEAN=0 on an unclean line", telnet.get(), &unclean, nullptr, "0", "1", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sysop_telnet) ::setenv("DSZ_TELNET", c.sysop_telnet, 1);
        if (c.sysop_unclean) ::setenv("DSZ_UNCLEAN", c.sysop_unclean, 1);
        {
            const host::ProgramEnvironment during(c.line, *c.spec);
            EXPECT_EQ(env("DSZ_TELNET"), c.during_telnet);
            EXPECT_EQ(env("DSZ_UNCLEAN"), c.during_unclean);
        }
        EXPECT_EQ(env("DSZ_TELNET"), c.sysop_telnet ? c.sysop_telnet : "(unset)");
        EXPECT_EQ(env("DSZ_UNCLEAN"), c.sysop_unclean ? c.sysop_unclean : "(unset)");
        ::unsetenv("DSZ_TELNET");
        ::unsetenv("DSZ_UNCLEAN");
    }
}

}  // namespace
