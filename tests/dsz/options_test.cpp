// dsz's reading of the option string: every string the door's proto_pick builds (and ZMODEM
// with -k), as the door's runner passes it (words) and as one command tail, turned into lrzsz's
// sz arguments; the malformed strings; the decision that a session is local; and the line's
// DSZ_ settings, with the relay of sz's output that each asks for.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/quin.h"
#include "doorkit/shared/state.h"
#include "dsz/options.h"

namespace {

using Args = std::vector<std::string>;

// The option string of a protocol choice, built by the door itself on a UART at 2F8, IRQ 3.
std::string door_option_string(int16_t choice) {
    // The door writes its port into the option string from these globals, so they must be set
    // before proto_pick runs. They keep their values afterwards, so a test that wants another port
    // sets its own.
    tw_uart_base = 0x2F8;
    tw_irq = 3;
    quin::proto_pick(choice);
    // Returning a std::string copies the text, which matters because the case table below calls
    // this six times and each proto_pick works on the same zmodem_cmds.
    return quin::zmodem_cmds.data();
}

// argv as the door's runner gives it (the tail split at blanks) and as one argument holding it.
std::vector<std::vector<std::string>> both_forms(const std::string& tail) {
    std::vector<std::string> split{"dsz"};
    std::istringstream in(tail);
    // Extraction skips runs of blanks and tabs alike, so "2f8,3\tPB4096" gives two words, and an
    // empty tail adds none.
    for (std::string word; in >> word;) split.push_back(word);
    return {split, {"dsz", tail}};
}

// Passes argv as main would get it. The pointers borrow argv's strings, and no null pointer
// follows the last one, so only the count marks the end.
std::vector<std::string> words_of(const std::vector<std::string>& argv) {
    std::vector<const char*> p;
    for (const auto& a : argv) p.push_back(a.c_str());
    return dsz::tail_words(static_cast<int>(p.size()), p.data());
}

// Eight tails, each parsed in both forms, must give the same request whether the words arrive
// split or tail_words has to split them.
TEST(DszOptions, EveryDoorOptionStringGivesItsSzArguments) {
    struct Case {
        std::string tail;
        dsz::Protocol protocol;
        bool one_k;
        Args sz;
    };
    // The leading blank lets this be appended straight to an option string. The names stay
    // unresolved: r.files must hold them exactly as written, backslashes and wildcards included.
    const std::string files = " C:\\FILES\\GAME.ZIP \\DOCS\\READ?.*";
    const Case cases[] = {
        {door_option_string(1) + files, dsz::Protocol::zmodem, false, {"sz", "-q", "--"}},
        {door_option_string(2) + files, dsz::Protocol::ymodem, false, {"sz", "-q", "--ymodem", "--"}},
        {door_option_string(3) + files, dsz::Protocol::ymodem, true, {"sz", "-q", "--ymodem", "--1k", "--"}},
        {door_option_string(4) + files, dsz::Protocol::xmodem, false, {"sz", "-q", "--xmodem", "--"}},
        {door_option_string(5) + files, dsz::Protocol::xmodem, true, {"sz", "-q", "--xmodem", "--1k", "--"}},
        {door_option_string(0) + files, dsz::Protocol::zmodem, false, {"sz", "-q", "--"}},
        {"portx 2F8,3 pB4096 pa3000 handshake cts sz -k" + files, dsz::Protocol::zmodem, true,
         {"sz", "-q", "--1k", "--"}},
        // Any case, tabs, and -k given twice.
        {"PORTX 2f8,3\tPB4096 PA3000 HANDSHAKE CTS SB -K -k" + files, dsz::Protocol::ymodem, true,
         {"sz", "-q", "--ymodem", "--1k", "--"}},
    };
    for (const Case& c : cases) {
        for (const auto& argv : both_forms(c.tail)) {
            SCOPED_TRACE(c.tail + " in " + std::to_string(argv.size()) + " arguments");
            dsz::Request r;
            std::string error;
            ASSERT_TRUE(dsz::parse_request(words_of(argv), r, error)) << error;
            EXPECT_TRUE(r.has_port);
            EXPECT_EQ(r.port_base, 0x2F8);
            EXPECT_EQ(r.port_irq, 3);
            EXPECT_EQ(r.protocol, c.protocol);
            EXPECT_EQ(r.one_k, c.one_k);
            EXPECT_EQ(r.files, (Args{"C:\\FILES\\GAME.ZIP", "\\DOCS\\READ?.*"}));
            // sz_arguments gets a resolved path rather than r.files, so the expected list ends
            // with that path. It comes after "--", which ends sz's options, so a name starting
            // with a dash would still be read as a file.
            Args expected = c.sz;
            expected.push_back("/b/game.zip");
            EXPECT_EQ(dsz::sz_arguments("sz", r, {"/b/game.zip"}), expected);
        }
    }
}

TEST(DszOptions, TheDoorsPortIsReadInHexadecimal) {
    tw_uart_base = 0x3F8;
    tw_irq = 4;
    quin::proto_pick(3);
    dsz::Request r;
    std::string error;
    ASSERT_TRUE(dsz::parse_request(words_of({"dsz", std::string(quin::zmodem_cmds.data()) + " F"}), r, error));
    EXPECT_EQ(r.port_base, 0x3F8);
    EXPECT_EQ(r.port_irq, 4);
    // FFFF is the largest 16-bit base, and A giving 10 shows that the IRQ is hexadecimal too. r
    // still holds 3F8 and 4 from the first parse, so this parse has to overwrite both.
    ASSERT_TRUE(dsz::parse_request(words_of({"dsz", "portx FFFF,A sx F"}), r, error));
    EXPECT_EQ(r.port_base, 0xFFFF);
    EXPECT_EQ(r.port_irq, 10);
}

TEST(DszOptions, MalformedStringsAreRefusedWithAReason) {
    struct Case {
        const char* tail;
        const char* reason;
    };
    // The portx cases lack the whole value, the comma or the IRQ, or have a base that is too large
    // (13F80 is above FFFF) or holds a non-hex digit (the G in 3G8). A bare "sz" or "sz -k" gets
    // past the protocol check and fails for want of a file.
    const Case cases[] = {
        {"", "no protocol command"},
        {"portx 3F8,4 pB4096 pa3000 handshake cts", "no protocol command"},
        {"portx 3F8,4 sz", "no file to send"},
        {"portx 3F8,4 sz -k", "no file to send"},
        {"portx", "portx needs BASE,IRQ"},
        {"portx 3F8 sz F", "portx needs BASE,IRQ"},
        {"portx 3F8, sz F", "portx needs BASE,IRQ"},
        {"portx 13F80,4 sz F", "portx needs BASE,IRQ"},
        {"portx 3G8,4 sz F", "portx needs BASE,IRQ"},
        {"portx 3F8,4 handshake", "handshake needs a value"},
        {"portx 3F8,4 pB sz F", "unknown option \"pB\""},
        {"portx 3F8,4 pB40k sz F", "unknown option \"pB40k\""},
        {"portx 3F8,4 rz F", "unknown option \"rz\""},
        {"portx 3F8,4 sz -y F", "unknown option \"-y\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        dsz::Request r;
        std::string error;
        EXPECT_FALSE(dsz::parse_request(words_of({"dsz", c.tail}), r, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(DszOptions, ALocalSessionHasNoCallerToSendTo) {
    struct Case {
        const char* tail;
        bool stdin_terminal, stdout_terminal;
        bool local;
    };
    // Any one sign is enough: port 0,0, no portx at all, or a terminal on either stdin or stdout.
    // Only a real port with neither stream on a terminal counts as a remote caller.
    const Case cases[] = {
        {"portx 3F8,4 sz F", false, false, false},
        {"portx 0,0 sz F", false, false, true},  // what the door builds in a local session
        {"sz F", false, false, true},
        {"portx 3F8,4 sz F", true, false, true},
        {"portx 3F8,4 sz F", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        dsz::Request r;
        std::string error;
        ASSERT_TRUE(dsz::parse_request(words_of({"dsz", c.tail}), r, error)) << error;
        // Only the presence of a reason is checked, not its wording.
        EXPECT_EQ(dsz::local_session_reason(r, c.stdin_terminal, c.stdout_terminal).has_value(), c.local);
    }
}

// The line's settings in the environment and the relay they give ZMODEM (YMODEM and XMODEM never
// get one); a value outside the words each takes is refused, naming it.
TEST(DszOptions, TheLinesSettingsGiveTheirRelay) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<dsz::EscapeSettings> relay;  // for ZMODEM
        const char* error;                         // refused with this in the reason, or nullptr
    };
    // DSZ_TELNET or DSZ_UNCLEAN set to 1 brings in a relay, and DSZ_UNCLEAN also turns on
    // controls. DSZ_FF, in any case, only picks how ff is set: iac clears it, while zdle or no
    // value leaves it true. Alone it gives no relay.
    const Case cases[] = {
        {{}, std::nullopt, nullptr},
        {{{"DSZ_TELNET", "1"}}, dsz::EscapeSettings{.ff = true, .controls = false}, nullptr},
        {{{"DSZ_TELNET", "0"}, {"DSZ_UNCLEAN", ""}}, std::nullopt, nullptr},
        {{{"DSZ_UNCLEAN", "1"}}, dsz::EscapeSettings{.ff = true, .controls = true}, nullptr},
        {{{"DSZ_TELNET", "1"}, {"DSZ_FF", "iac"}}, dsz::EscapeSettings{.ff = false, .controls = false}, nullptr},
        {{{"DSZ_UNCLEAN", "1"}, {"DSZ_FF", "IAC"}}, dsz::EscapeSettings{.ff = false, .controls = true}, nullptr},
        {{{"DSZ_TELNET", "1"}, {"DSZ_FF", "ZDLE"}}, dsz::EscapeSettings{.ff = true, .controls = false}, nullptr},
        {{{"DSZ_FF", "iac"}}, std::nullopt, nullptr},
        {{{"DSZ_TELNET", "yes"}}, std::nullopt, "DSZ_TELNET=yes"},
        {{{"DSZ_TELNET", "1"}, {"DSZ_UNCLEAN", "2"}}, std::nullopt, "DSZ_UNCLEAN=2"},
        {{{"DSZ_TELNET", "1"}, {"DSZ_FF", "doubled"}}, std::nullopt, "DSZ_FF=doubled"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& [name, value] : c.env) what += name + "=" + value + " ";
        SCOPED_TRACE(what);
        dsz::LineSettings line;
        std::string error;
        const bool ok = dsz::parse_line_settings(
            [&c](const char* name) {
                const auto it = c.env.find(name);
                // An unset name gives nullptr, as getenv does, while one set to nothing gives an
                // empty string; the DSZ_UNCLEAN case covers the latter. The pointer stays valid
                // because c outlives the call.
                return it == c.env.end() ? nullptr : it->second.c_str();
            },
            line, error);
        ASSERT_EQ(ok, c.error == nullptr) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // After a refusal there are no settings to judge, so the relay checks are skipped.
            continue;
        }
        // The protocol is left at its default, which has to be ZMODEM for the table's relay column
        // to hold.
        dsz::Request request;
        const std::optional<dsz::EscapeSettings> relay = dsz::relay_settings(request, line);
        // This must stop the test on a mismatch, since the checks below dereference c.relay
        // whenever relay has a value.
        ASSERT_EQ(relay.has_value(), c.relay.has_value());
        if (relay) {
            EXPECT_EQ(relay->ff, c.relay->ff);
            EXPECT_EQ(relay->controls, c.relay->controls);
        }
        // The same line settings are tried again with only the protocol changed, so a missing
        // relay here can come from nothing else.
        for (const dsz::Protocol other : {dsz::Protocol::ymodem, dsz::Protocol::xmodem}) {
            request.protocol = other;
            EXPECT_FALSE(dsz::relay_settings(request, line).has_value());
        }
    }
}

}  // namespace
