// The host's configuration from the environment: line names, UART models, FOSSIL ports, the
// console and drive letters, and the one-line reasons for bad values.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/config.h"

namespace {

// Runs parse_config on a map instead of the process's real environment, so the tests do not depend
// on what the shell has set. A name missing from the map is looked up as nullptr, as getenv does
// for an unset variable, while one mapped to "" counts as set but empty; the DOORKIT_DRIVE_E case
// below needs that difference.
bool parse(const std::map<std::string, std::string>& env, host::HostConfig& c, std::string& error) {
    return host::parse_config(
        [&env](const char* n) -> const char* {
            // The pointer handed back points into the map's own string, so it holds only while env
            // lives. The callers' temporary maps last until the whole parse call is over.
            auto it = env.find(n);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        c, error);
}

TEST(LineSpec, Kinds) {
    struct Case {
        const char* text;
        host::LineKind kind;
        bool telnet;
        pc::UartModel model;
        // These two defaults let a row stop after the model; such a row still checks that both
        // flags come out false.
        bool utf8 = false;
        bool unclean = false;
    };
    // A row with no model expects the 16550A. The listen row with port 0 is accepted, whereas
    // tcp:host:0 is among the refused names in the next test.
    const Case cases[] = {
        {"stdio", host::LineKind::stdio, false, pc::UartModel::i16550A},
        {"telnet:stdio", host::LineKind::stdio, true, pc::UartModel::i16550A},
        {"fd:5", host::LineKind::fd, false, pc::UartModel::i16550A},
        {"tcp:localhost:23", host::LineKind::tcp, false, pc::UartModel::i16550A},
        {"telnet:listen:127.0.0.1:2323", host::LineKind::listen, true, pc::UartModel::i16550A},
        {"listen:[::1]:0,16450", host::LineKind::listen, false, pc::UartModel::i16450},
        {"serial:/dev/ttyUSB0,8250", host::LineKind::serial, false, pc::UartModel::i8250},
        {"pty", host::LineKind::pty, false, pc::UartModel::i16550A},
        {"telnet:unix:/run/bbs/node1.sock,16450", host::LineKind::unix_socket, true, pc::UartModel::i16450},
        {"none", host::LineKind::none, false, pc::UartModel::i16550A},
        // The character set, alone or with a model in either order.
        {"telnet:listen:127.0.0.1:2323,utf8", host::LineKind::listen, true, pc::UartModel::i16550A, true},
        {"stdio,8250,utf8", host::LineKind::stdio, false, pc::UartModel::i8250, true},
        {"pty,utf8,16450", host::LineKind::pty, false, pc::UartModel::i16450, true},
        {"stdio,cp437", host::LineKind::stdio, false, pc::UartModel::i16550A, false},
        // A relay that is not binary-clean, with the other options in any order.
        {"stdio,unclean", host::LineKind::stdio, false, pc::UartModel::i16550A, false, true},
        {"telnet:fd:5,unclean,utf8,8250", host::LineKind::fd, true, pc::UartModel::i8250, true, true},
    };
    for (const auto& c : cases) {
        // A fresh spec for each row, so that a flag or model left from the row before cannot make
        // a check pass.
        host::LineSpec s;
        std::string error;
        ASSERT_TRUE(host::parse_line_spec(c.text, s, error)) << c.text << ": " << error;
        EXPECT_EQ(s.kind, c.kind) << c.text;
        EXPECT_EQ(s.telnet, c.telnet) << c.text;
        EXPECT_EQ(s.model, c.model) << c.text;
        EXPECT_EQ(s.utf8, c.utf8) << c.text;
        EXPECT_EQ(s.unclean, c.unclean) << c.text;
    }
    // The table checks kinds and options only; the address parts are checked here. The brackets
    // keep the colons of an IPv6 address apart from the one before the port, and are not part of
    // the host.
    host::LineSpec s;
    std::string error;
    ASSERT_TRUE(host::parse_line_spec("listen:[::1]:2323", s, error));
    EXPECT_EQ(s.host, "::1");
    EXPECT_EQ(s.port, "2323");
    // The option after the comma must not end up in the path.
    ASSERT_TRUE(host::parse_line_spec("unix:/run/bbs/node1.sock,utf8", s, error));
    EXPECT_EQ(s.path, "/run/bbs/node1.sock");
}

TEST(LineSpec, BadNamesSayWhy) {
    // Missing parts, ports out of range (0 for tcp, 70000 above 65535), unknown options, and
    // options that clash, repeat or follow none. The two long literals have no comma between them
    // and so form one name, whose path is 109 characters: one more than the 108 bytes.
    const char* bad[] = {"", "serial", "serial:", "fd:", "fd:x", "tcp:host", "tcp:host:0", "tcp::23",
                         "listen:h:70000", "stdio,8251", "telnet:none", "telnet:", "ssh:host:22",
                         "stdio,utf8,cp437", "stdio,8250,16450", "none,utf8", "stdio,latin1", "unix:",
                         "unix:/tmp/a-path-longer-than-the-108-bytes-a-socket-name-may-be-0123456789012345678901234567890123456789"
                         "0123456789",
                         "none,unclean", "stdio,unclean,unclean"};
    for (const char* b : bad) {
        host::LineSpec s;
        std::string error;
        EXPECT_FALSE(host::parse_line_spec(b, s, error)) << b;
        // The reason must contain a quotation mark and stay on one line, even for the empty name.
        EXPECT_NE(error.find('"'), std::string::npos) << b << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(HostConfig, DefaultsAndValues) {
    host::HostConfig c;
    std::string error;
    ASSERT_TRUE(parse({}, c, error)) << error;
    for (const auto& l : c.lines) EXPECT_EQ(l.kind, host::LineKind::stdio);
    EXPECT_EQ(c.sysop_screen, host::SysopScreenChoice::automatic);
    for (bool f : c.machine.fossil) EXPECT_FALSE(f);

    // Ports are numbered from 1 in the variables and from 0 in the arrays: "com2, 4" sets
    // fossil[1] and fossil[3]. The list takes a port with or without the com prefix, and a space
    // after the comma.
    ASSERT_TRUE(parse({{"DOORKIT_COM2", "serial:/dev/ttyS1,8250"},
                       {"DOORKIT_FOSSIL", "com2, 4"},
                       {"DOORKIT_CONSOLE", "none"},
                       {"DOORKIT_DRIVE_C", "/tmp/"}},
                      c, error))
        << error;
    EXPECT_EQ(c.lines[1].kind, host::LineKind::serial);
    // The model is written in the line's name but must also reach the machine's settings for that
    // port, leaving the other ports at the default.
    EXPECT_EQ(c.machine.uart_model[1], pc::UartModel::i8250);
    EXPECT_EQ(c.machine.uart_model[0], pc::UartModel::i16550A);
    EXPECT_EQ(c.machine.fossil, (std::array<bool, 4>{false, true, false, true}));
    EXPECT_EQ(c.sysop_screen, host::SysopScreenChoice::none);
    // Drives are indexed by letter, so C is entry 2, and the trailing slash of "/tmp/" is dropped.
    EXPECT_EQ(c.drives['C' - 'A'], "/tmp");
    // Only the port the sysop named counts as set (its line wins over a DOOR32.SYS's).
    EXPECT_EQ(c.line_set, (std::array<bool, 4>{false, true, false, false}));
    // Only acceptance is checked here. The words are case-sensitive: "LOCAL" is refused in the
    // last test.
    ASSERT_TRUE(parse({{"DOORKIT_DOOR32", "local"}}, c, error)) << error;
    ASSERT_TRUE(parse({{"DOORKIT_DOOR32", "remote"}}, c, error)) << error;
}

TEST(HostConfig, SysopScreenKinds) {
    struct Case {
        const char* text;
        host::SysopScreenChoice sysop_screen;
        bool socket;
        const char* path;
    };
    // The socket is a flag beside the screen choice, not one of its values: "socket" alone leaves
    // the screen at none, and "tty,socket" gives both. Without a path after it, the stored path
    // stays empty.
    const Case cases[] = {
        {"tty", host::SysopScreenChoice::tty, false, ""},
        {"none", host::SysopScreenChoice::none, false, ""},
        {"socket", host::SysopScreenChoice::none, true, ""},
        {"socket:/run/door/node1", host::SysopScreenChoice::none, true, "/run/door/node1"},
        {"tty,socket", host::SysopScreenChoice::tty, true, ""},
    };
    for (const auto& k : cases) {
        host::HostConfig c;
        std::string error;
        ASSERT_TRUE(parse({{"DOORKIT_CONSOLE", k.text}}, c, error)) << k.text << ": " << error;
        EXPECT_EQ(c.sysop_screen, k.sysop_screen) << k.text;
        EXPECT_EQ(c.sysop_socket, k.socket) << k.text;
        EXPECT_EQ(c.sysop_socket_path, k.path) << k.text;
    }
    // A path cannot hold a comma, none cannot be combined with anything, and repeated or empty
    // items are refused.
    for (const char* bad : {"socket:", "socket:/tmp/a,b", "tty,none", "none,socket", "tty,tty", "socket,socket", "tty,", ","}) {
        host::HostConfig c;
        std::string error;
        EXPECT_FALSE(parse({{"DOORKIT_CONSOLE", bad}}, c, error)) << bad;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(error.rfind("DOORKIT_CONSOLE: ", 0), 0u) << error;
    }
}

TEST(HostConfig, BadValuesNameTheVariable) {
    // The DOORKIT_DRIVE_D row relies on that directory not existing on the machine running the
    // test.
    const std::pair<const char*, const char*> bad[] = {
        {"DOORKIT_COM3", "tcp:nowhere"}, {"DOORKIT_FOSSIL", "5"},  {"DOORKIT_FOSSIL", "COM0"},
        {"DOORKIT_CONSOLE", "vga"},      {"DOORKIT_DRIVE_D", "/no/such/dir"}, {"DOORKIT_DRIVE_E", ""},
        {"DOORKIT_DOOR32", "LOCAL"},
    };
    for (const auto& [name, value] : bad) {
        host::HostConfig c;
        std::string error;
        EXPECT_FALSE(parse({{name, value}}, c, error)) << name;
        EXPECT_EQ(error.rfind(name, 0), 0u) << error;
    }
}

}  // namespace
