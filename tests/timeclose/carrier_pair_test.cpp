// The carrier-watch pair a door program may call around work that a missing carrier must not
// end: tw_carrier_off (also named tw_debug_on) clears the output waits' carrier watch and holds
// the timer hook's periodic work; tw_carrier_on (tw_debug_off) gives both back. While held,
// neither the keyboard time-out nor a lost carrier ends the session, and output still leaves.
#include <gtest/gtest.h>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "tests/timeclose/rig.h"

namespace {

constexpr int kSecondsPerIdleMinute = 59, kTicksPerIdleSecond = 19;
constexpr int kTicksPerIdleMinute = kSecondsPerIdleMinute * kTicksPerIdleSecond;

struct Pair {
    const char* names;
    void (*off)();
    void (*on)();
};
const Pair kPairs[] = {{"tw_carrier_off, tw_carrier_on", tw_carrier_off, tw_carrier_on},
                       {"tw_debug_on, tw_debug_off", tw_debug_on, tw_debug_off}};

// Lets exactly n timer ticks pass with the foreground idle.
void run_ticks(rig::Pc& pc, int n) {
    const uint64_t target = pc.machine.ticks_delivered() + static_cast<uint64_t>(n);
    while (pc.machine.ticks_delivered() < target) {
        const uint64_t left = target - pc.machine.ticks_delivered();
        pc::bios::wait_ms(left > 1 ? static_cast<uint32_t>((left - 1) * 54) : 1);
    }
}

void open_session() {
    tw_min_left = 3000;  // the time limit stays out of the way
    rig::stamp_opening();
    rig::open_remote_port();
}

TEST(CarrierPair, HeldTenMinutesWithoutAKeyboardTimeOutThenTheIdleCountGoesOn) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.names);
        rig::Pc pc(10, 0, 0);
        open_session();
        tw_kybd_warn = 1;
        tw_kybd_limit = 5;
        run_ticks(pc, 2 * kTicksPerIdleMinute + 100);
        ASSERT_EQ(tw_idle_minutes, 2);
        const int16_t seconds = tw_idle_seconds, ticks = tw_ticks;
        const size_t tones = pc.machine.tone_count();

        pair.off();
        EXPECT_EQ(tw_carrier_watch, 0);
        EXPECT_EQ(tw_timer_hold, 1);
        run_ticks(pc, 10 * kTicksPerIdleMinute);
        EXPECT_EQ(tw_DUMP_USER, 0);
        EXPECT_EQ(tw_kbd_timed_out, 0);
        EXPECT_EQ(tw_idle_minutes, 2) << "the count stands while held";
        EXPECT_EQ(tw_idle_seconds, seconds);
        EXPECT_EQ(pc.machine.tone_count(), tones) << "no warnings while held";

        pair.on();
        EXPECT_EQ(tw_carrier_watch, 1);
        EXPECT_EQ(tw_timer_hold, 0);
        // What was left of the five idle minutes before the hold is what is left after it.
        const int left = (3 * kSecondsPerIdleMinute - seconds) * kTicksPerIdleSecond - ticks;
        run_ticks(pc, left - 3);
        EXPECT_EQ(tw_DUMP_USER, 0);
        run_ticks(pc, 6);
        EXPECT_EQ(tw_kbd_timed_out, 1);
        EXPECT_EQ(tw_option, kLogoffKeyboardTimeout);
        EXPECT_EQ(tw_DUMP_USER, 1);
        tw_comm_close();
    }
}

TEST(CarrierPair, HeldACarrierLossNeitherEndsTheSessionNorStopsTheOutput) {
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.names);
        rig::Pc pc(10, 0, 0);
        open_session();
        pair.off();
        pc.set_carrier(false);
        run_ticks(pc, 200);
        EXPECT_EQ(tw_carrier_lost, 0);
        EXPECT_EQ(tw_cd_misses, 0) << "no samples while held";
        EXPECT_EQ(tw_DUMP_USER, 0);
        size_t before = pc.sent_count();
        tw_transmit_data("still sent");
        run_ticks(pc, 5);
        EXPECT_EQ(pc.sent_since(before), "still sent");

        pair.on();
        before = pc.sent_count();
        tw_transmit_data("held back");
        run_ticks(pc, 5);
        EXPECT_EQ(pc.sent_since(before), "") << "watched again: no carrier, nothing leaves";
        run_ticks(pc, 200);
        EXPECT_EQ(tw_carrier_lost, 1) << "the samples count again";
        EXPECT_EQ(tw_option, kLogoffCarrierLost);
        EXPECT_EQ(tw_DUMP_USER, 1);
        tw_comm_close();
    }
}

}  // namespace
