// tw_tq_put, the transmit ring's single-byte entry a door program may call past the output
// family: bytes queue in order and start the transmitter; at 2047 held the byte is refused and
// counted in tw_tx_overflows, and a caller's pause holds through it.
#include "sim/sim.h"
#include "tests/kitio/rig.h"

namespace {

using TqPut = KitIo;

TEST_F(TqPut, QueuesInOrderAndRefusesTheByteAfter2047) {
    tw_tq_put('o');
    tw_tq_put('k');
    EXPECT_EQ(take_caller(), "ok") << "each byte starts the transmitter";

    caller_sends("\x13");  // Ctrl-S: the caller pauses the output
    ASSERT_EQ(tw_xoff_held, 1);
    std::string fill;
    for (int i = 0; i < 2047; ++i) fill.push_back(static_cast<char>('a' + i % 26));
    for (char c : fill) tw_tq_put(static_cast<uint8_t>(c));
    EXPECT_EQ(tw_tq_count, 2047);
    EXPECT_EQ(tw_tx_overflows, 0);

    tw_tq_put('#');
    EXPECT_EQ(tw_tq_count, 2047) << "no room for a 2048th byte";
    EXPECT_EQ(tw_tx_overflows, 1);
    sim::run_for_ms(500);
    EXPECT_EQ(take_caller(), "") << "the pause holds";

    caller_sends("x");  // any byte ends the pause
    sim::run_for_ms(500);
    EXPECT_EQ(take_caller(), fill) << "all of the ring, in order, without the refused byte";
    EXPECT_EQ(tw_tq_count, 0);
}

}  // namespace
