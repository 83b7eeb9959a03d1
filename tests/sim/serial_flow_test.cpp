// The serial driver on the simulated UART with a slow reader: a caller whose modem honours RTS
// loses nothing, whatever the chip, because the receiver takes bytes from the line at the line's
// pace and RTS stops the line before the driver's ring is full; bytes pushed past RTS still
// overflow the driver, as they would with a caller that ignores flow control.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "sim/sim.h"

namespace {

struct Session {
    sim::Options opts;
    std::unique_ptr<sim::SimHost> host;
    std::unique_ptr<pc::Machine> machine;

    explicit Session(pc::UartModel model) {
        opts.machine.uart_model[0] = model;
        host = std::make_unique<sim::SimHost>(opts);
        host->caller(0);  // attached, carrier up
        machine = std::make_unique<pc::Machine>(*host, opts.machine);
        pc::set_machine(machine.get());
        sim::make_current(host.get());
        tw_local = 0;
        tw_port = 1;
        tw_FOSSIL = 0;
        tw_display = 0;
        tw_reset_end();
        tw_min_left = 2000;  // the time check never ends the session
        tw_time_credit = 0;
        tw_comm_open(1);
        tw_flush_RQUEUE();  // the ring is the kit's: an earlier session may have left bytes
    }
    ~Session() {
        tw_comm_close();
        pc::set_machine(nullptr);
        sim::make_current(nullptr);
    }
    sim::Caller& caller() { return host->caller(0); }

    // Reads until `want` bytes came or the line stayed silent for a second: slowly, one byte
    // every 10 ms, or as fast as they come, echoing each one as line input does.
    std::string read(size_t want, bool slowly) {
        std::string got;
        uint64_t silent_since_ms = host->now_ms();
        while (got.size() < want && host->now_ms() - silent_since_ms < 1000) {
            if (slowly) pc::bios::wait_ms(10);
            if (tw_r_count() == 0) continue;
            silent_since_ms = host->now_ms();
            char c[2] = {static_cast<char>(tw_rq_get()), '\0'};
            got.push_back(c[0]);
            if (!slowly) tw_send_string(c);
        }
        return got;
    }
};

// Where two texts first differ, for a short failure message.
std::string first_difference(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    return "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) +
           " bytes, first difference at " + std::to_string(i);
}

std::string text_of(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('!' + i % 90));
    return s;
}

const char* name_of(pc::UartModel m) {
    return m == pc::UartModel::i16550A ? "16550A" : m == pc::UartModel::i16450 ? "16450" : "8250";
}

TEST(SerialFlow, ACallerHonouringRtsLosesNothing) {
    for (pc::UartModel model : {pc::UartModel::i16550A, pc::UartModel::i16450}) {
        for (bool slowly : {true, false}) {
            for (size_t n : {size_t{130}, size_t{2000}}) {
                Session s(model);
                std::string sent = text_of(n);
                s.caller().send(s.host->now_ms() + 5, sent);
                std::string got = s.read(n, slowly);
                EXPECT_EQ(first_difference(got, sent), "")
                    << name_of(model) << (slowly ? ", slow reader" : ", echoing reader");
                EXPECT_EQ(tw_r_count(), 0) << name_of(model);
                if (!slowly) {
                    sim::run_for_ms(100);
                    EXPECT_EQ(s.caller().received(), sent) << name_of(model);
                }
            }
        }
    }
}

TEST(SerialFlow, RtsDropsAtTheHighWaterMarkAndRisesAtTheLowOne) {
    Session s(pc::UartModel::i16550A);
    s.caller().send(s.host->now_ms() + 5, text_of(130));
    sim::run_for_ms(100);
    EXPECT_FALSE(s.caller().rts());
    EXPECT_EQ(tw_r_count(), 96);
    for (int i = 0; i < 31; ++i) (void)tw_rq_get();
    EXPECT_FALSE(s.caller().rts());
    (void)tw_rq_get();  // 64 left: the driver raises RTS again
    EXPECT_TRUE(s.caller().rts());
}

TEST(SerialFlow, BytesPushedPastRtsOverflowTheDriver) {
    Session s(pc::UartModel::i16550A);
    std::string sent = text_of(300);
    s.caller().push(s.host->now_ms() + 5, sent);
    std::string got = s.read(sent.size(), true);
    EXPECT_LT(got.size(), sent.size());
    EXPECT_EQ(got.substr(0, 96), sent.substr(0, 96));  // the first 96 before the drops
}

}  // namespace

