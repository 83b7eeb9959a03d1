// tw_port_override_arg, the port override of one argument as a door program may apply it
// itself: an argument without "PORT" is 0 and changes nothing; otherwise the codes and the
// settings of the opening's override (whose cases, through tw_open_door, are in open_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "doorkit/doorkit.h"
#include "tests/session/fields.h"

namespace {

struct Row {
    const char* what;
    const char* arg;  // null: no argument at all
    bool fossil_on_com2;
    Fields want;
};

TEST(PortOverrideArg, CodesAndSettings) {
    // Before each call: a remote session on COM2 as its drop file left it, no override yet.
    const Fields untouched = {{"result", "0"}, {"local", "0"}, {"port", "2"}, {"port_override", "0"},
                              {"fossil", "000"}, {"uart_base", "0"}};
    const Row rows[] = {
        {"no argument", nullptr, false, untouched},
        {"an argument without PORT", "C:\\BBS\\USERS", false, untouched},
        {"PORT:2F8:3", "PORT:2F8:3", false,
         {{"result", "0"}, {"local", "0"}, {"port_override", "1"}, {"uart_base", "760"}, {"io_base", "760"},
          {"irq", "3"}, {"irq_vector", "11"}, {"irq_mask", "8"}}},
        {"case does not matter", "port:3e8:4", false,
         {{"result", "0"}, {"uart_base", "1000"}, {"irq", "4"}, {"irq_vector", "12"}, {"irq_mask", "16"}}},
        {"one colon is 7 and local", "PORT:3F8", false, {{"result", "7"}, {"local", "1"}, {"port_override", "0"}}},
        {"PORT:F:2 without a driver is 8 and local", "PORT:F:2", false,
         {{"result", "8"}, {"local", "1"}, {"fossil", "000"}, {"port", "2"}}},
        {"PORT:F:2 with a driver on COM2", "PORT:F:2", true,
         {{"result", "0"}, {"local", "0"}, {"port", "1"}, {"fossil", "111"}, {"fossil_init", "7168"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimCase pc;
        pc.opts.machine.fossil[1] = row.fossil_on_com2;
        const Fields got = run_case(pc, [&] {
            tw_port = 2;
            tw_local = 0;
            const int16_t result = tw_port_override_arg(row.arg);
            Fields f = session_fields();
            f.merge(port_fields());
            f["result"] = std::to_string(result);
            return f;
        });
        ASSERT_EQ(got.count("child"), 0u) << got.at("child");
        for (const auto& [name, value] : row.want) {
            ASSERT_EQ(got.count(name), 1u) << name;
            EXPECT_EQ(got.at(name), value) << name;
        }
    }
}

}  // namespace
