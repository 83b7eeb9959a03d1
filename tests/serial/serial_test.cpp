// The serial driver and the timer hook on a small PC whose UART registers and line the tests
// can see: the port table, opening without carrier, receive flow control, Ctrl-S and Ctrl-K,
// the full transmit ring, FOSSIL, closing, carrier sampling, the keyboard time-out and the
// transmit burst per chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "tests/serial/fake_pc.h"

namespace {

using fake::Chip;

void sentinel_isr(pc::Regs&) {}

// Every driver and hook global back to its state before a session.
void reset_kit() {
    tw_io_base = 0;
    tw_irq_vector = tw_irq_mask = 0;
    tw_port_open = tw_fossil_active = 0;
    tw_fossil_init = 0;
    tw_fifo_burst = 1;
    tw_saved_lcr = tw_saved_mcr = tw_saved_imr = 0;
    tw_hooks_installed = 0;
    tw_rq_in = tw_rq_out = tw_rq_count = 0;
    tw_tq_in = tw_tq_out = tw_tq_count = 0;
    tw_tx_active = 0;
    tw_tx_overflows = 0;
    tw_ier_shadow = 0;
    tw_rx_held = tw_xoff_held = tw_xoff_release = 0;
    tw_tx_stalled = tw_dsr_state = tw_dcd_state = tw_dtr_state = 0;
    tw_carrier_watch = tw_carrier_lost = tw_ctrlk_enabled = tw_ctrlk_hit = 0;
    tw_kbd_timed_out = 0;
    tw_drain_steps = 0;
    tw_timer_hold = 0;
    tw_ticks = 0;
    tw_cd_countdown = 10;
    tw_cd_misses = 0;
    tw_kybd_warn = 2;
    tw_kybd_limit = 5;
    tw_idle_seconds = tw_idle_minutes = tw_status_seconds = 0;
    tw_beep_on = 0;
    tw_beep_ticks = 4;
    tw_local = 0;
    tw_port = 0;
    tw_port_override = 0;
    tw_FOSSIL = 0;
    tw_uart_base = 0;
    tw_irq = 0;
    tw_display = 1;
    tw_silent = 0;
    tw_DUMP_USER = 0;
    tw_option = 0;
    tw_status_due = 0;
}

class Serial : public ::testing::Test {
protected:
    fake::Machine* m = nullptr;

    void SetUp() override { machine(Chip::i16550A); }
    void TearDown() override {
        if (tw_hooks_installed != 0 || tw_port_open != 0) tw_comm_close();
    }

    fake::Machine& machine(Chip chip, uint16_t base = 0x2F8, uint8_t irq = 3) {
        m = &fake::reset(chip, base, irq);
        reset_kit();
        return *m;
    }
    void open(int16_t port = 2) {
        tw_port = port;
        tw_comm_open(port);
    }
    void caller_sends(const std::string& bytes) {
        for (char c : bytes) m->uart.from_caller.push_back(static_cast<uint8_t>(c));
    }
    std::string take_all() {
        std::string got;
        while (tw_r_count() != 0) got.push_back(static_cast<char>(tw_rq_get()));
        return got;
    }
    static std::string text(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
        return s;
    }
};

TEST_F(Serial, PortTableGivesBaseIrqVectorAndMask) {
    struct Row { int16_t port; uint16_t base; int16_t irq; uint8_t vector, mask; };
    const Row rows[] = {{1, 0x3F8, 4, 0x0C, 0x10}, {2, 0x2F8, 3, 0x0B, 0x08},
                        {3, 0x3E8, 4, 0x0C, 0x10}, {4, 0x2E8, 3, 0x0B, 0x08}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        machine(Chip::i16550A, row.base, static_cast<uint8_t>(row.irq));
        open(row.port);
        EXPECT_EQ(tw_io_base, row.base);
        EXPECT_EQ(tw_uart_base, row.base);
        EXPECT_EQ(tw_irq, row.irq);
        EXPECT_EQ(tw_irq_vector, row.vector);
        EXPECT_EQ(tw_irq_mask, row.mask);
        EXPECT_EQ(tw_port_open, 1);
        EXPECT_EQ(m->vectors[row.vector], &tw_serial_isr);
        EXPECT_EQ(m->imr & row.mask, 0) << "the IRQ is unmasked";
        EXPECT_EQ(m->uart.mcr, 0x0B);
        EXPECT_EQ(m->uart.ier, 0x0D);
        tw_comm_close();
    }
}

TEST_F(Serial, PortOutsideTheTableStaysClosedAndSendsNothing) {
    for (int16_t port : {0, 5, -1}) {
        SCOPED_TRACE(port);
        machine(Chip::i16550A);
        open(port);
        EXPECT_EQ(tw_port_open, 0);
        EXPECT_EQ(tw_DUMP_USER, 0);
        tw_send_string("hello");
        tw_send_char('x');
        m->run_ticks(3);
        EXPECT_EQ(m->uart.thr_writes, 0u);
        EXPECT_TRUE(m->uart.mcr_writes.empty());
        EXPECT_EQ(m->vectors[0x0B], nullptr);
        tw_comm_close();
    }
}

TEST_F(Serial, NoCarrierAtOpeningEndsTheSessionAndLeavesTheVector) {
    m->uart.set_modem(true, true, false);
    m->vectors[0x0B] = sentinel_isr;
    open(2);
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_carrier_lost, 1);
    EXPECT_EQ(tw_port_open, 0);
    EXPECT_EQ(tw_dtr_state, 0);
    EXPECT_EQ(m->vectors[0x0B], &sentinel_isr);
    EXPECT_EQ(m->uart.mcr & 0x0B, 0) << "DTR, RTS and OUT2 dropped";
    EXPECT_EQ(m->imr & 0x08, 0x08) << "the IRQ stays masked";
}

TEST_F(Serial, BytesBothWaysIncludingFF) {
    open(2);
    std::string out;
    for (int c = 1; c < 256; ++c) out.push_back(static_cast<char>(c));
    out += "\xFF\xFF";
    tw_send_string(out.c_str());
    m->run_ticks(10);
    EXPECT_EQ(m->uart.to_caller, out);

    std::string in;
    for (int c = 0; c < 256; ++c) {
        if (c != 0x0B && c != 0x13) in.push_back(static_cast<char>(c));
    }
    std::string got;
    for (size_t i = 0; i < in.size(); i += 50) {  // the reader keeps up
        caller_sends(in.substr(i, 50));
        m->run_ticks(2);
        got += take_all();
    }
    EXPECT_EQ(got, in);
}

TEST_F(Serial, LongTextToASlowReaderArrivesWhole) {
    open(2);
    m->uart.byte_ns = 400'000;  // about 24000 bps
    std::string big = text(64 * 1024);
    tw_send_string(big.c_str());
    m->run_ticks(40);
    EXPECT_EQ(m->uart.to_caller.size(), big.size());
    EXPECT_EQ(m->uart.to_caller, big);
    EXPECT_EQ(tw_tx_overflows, 0);
    EXPECT_EQ(tw_DUMP_USER, 0);
}

TEST_F(Serial, ReceiveRingDropsRtsAt96AndRaisesItAt64) {
    open(2);
    m->uart.honour_rts = false;  // a caller that keeps sending
    std::string burst;
    for (int i = 0; i < 100; ++i) burst.push_back(static_cast<char>(0x20 + i));
    caller_sends(burst);
    m->run_ticks(2);
    EXPECT_EQ(tw_rq_count, 96);
    EXPECT_EQ(tw_rx_held, 1);
    EXPECT_EQ(m->uart.mcr, 0x09) << "RTS dropped";
    std::string got;
    for (int i = 0; i < 31; ++i) got.push_back(static_cast<char>(tw_rq_get()));
    EXPECT_EQ(m->uart.mcr, 0x09) << "still held at 65";
    got.push_back(static_cast<char>(tw_rq_get()));
    EXPECT_EQ(m->uart.mcr, 0x0B) << "raised at 64";
    EXPECT_EQ(tw_rx_held, 0);
    got += take_all();
    EXPECT_EQ(got, burst.substr(0, 96)) << "bytes 97 to 100 dropped, the rest in order";
}

TEST_F(Serial, FlushRqueueWithRtsHeldKeepsRtsLowUntilTheNextByte) {
    open(2);
    m->uart.honour_rts = false;
    caller_sends(std::string(96, 'q'));
    m->run_ticks(2);
    ASSERT_EQ(m->uart.mcr, 0x09);
    tw_flush_RQUEUE();
    EXPECT_EQ(tw_r_count(), 0);
    EXPECT_EQ(tw_rx_held, 0);
    EXPECT_EQ(m->uart.mcr, 0x09);
    caller_sends("z");
    m->run_ticks(1);
    EXPECT_EQ(m->uart.mcr, 0x0B);
    EXPECT_EQ(take_all(), "z");
}

TEST_F(Serial, CtrlSPausesAndTheNextByteResumesUndelivered) {
    open(2);
    m->uart.byte_ns = 1'000'000;
    std::string body = text(1000);
    caller_sends("\x13");
    tw_send_string(body.c_str());
    m->run_ticks(5);
    EXPECT_EQ(tw_xoff_held, 1);
    size_t paused_at = m->uart.to_caller.size();
    m->run_ticks(20);
    EXPECT_EQ(m->uart.to_caller.size(), paused_at) << "nothing more while paused";
    EXPECT_LT(paused_at, body.size());
    caller_sends("x");
    m->run_ticks(40);
    EXPECT_EQ(tw_xoff_held, 0);
    EXPECT_EQ(m->uart.to_caller, body);
    EXPECT_EQ(take_all(), "") << "neither Ctrl-S nor the resuming byte is delivered";
}

TEST_F(Serial, CtrlKWithAndWithoutTheWatch) {
    for (int16_t watch : {1, 0}) {
        SCOPED_TRACE(watch);
        machine(Chip::i16550A);
        open(2);
        tw_ctrlk_enabled = watch;
        m->uart.byte_ns = 1'000'000;
        std::string body = text(1500);
        tw_send_string(body.c_str());
        m->run_ticks(2);
        caller_sends("\x0B");
        m->run_ticks(1);
        size_t sent_at_ctrlk = m->uart.to_caller.size();
        EXPECT_EQ(tw_ctrlk_hit, 1);
        EXPECT_EQ(tw_ctrlk_abort(), watch == 1);
        if (watch == 1) {
            EXPECT_EQ(tw_tq_count, 0) << "the ring is emptied at once";
            EXPECT_EQ(tw_tx_active, 0);
            m->run_ticks(20);
            EXPECT_LE(m->uart.to_caller.size(), sent_at_ctrlk + 16) << "only the UART's FIFO";
        } else {
            EXPECT_GT(tw_tq_count, 0);
            m->run_ticks(40);
            EXPECT_EQ(m->uart.to_caller, body);
        }
        EXPECT_EQ(tw_r_count(), 0) << "Ctrl-K is never delivered";
        caller_sends("n");
        m->run_ticks(1);
        EXPECT_EQ(tw_ctrlk_hit, 0) << "any other byte clears it";
        tw_comm_close();
    }
}

TEST_F(Serial, FullRingDropsACharacterButAStringWaits) {
    open(2);
    m->uart.set_modem(false, true, true);  // CTS low: nothing leaves
    m->run_ticks(1);
    std::string fill = text(2047);
    for (char c : fill) tw_send_char(static_cast<uint8_t>(c));
    ASSERT_EQ(tw_tq_count, 2047);
    tw_send_char('#');
    EXPECT_EQ(tw_tq_count, 2047) << "dropped without waiting";

    // CTS comes back a second later: the string waits for room and loses nothing.
    m->at(m->now_ns + 1'000'000'000, [](fake::Machine& mm) { mm.uart.set_modem(true, true, true); });
    tw_send_string("XYZ");
    m->run_ticks(20);
    EXPECT_EQ(m->uart.to_caller, fill + "XYZ");
    EXPECT_EQ(tw_tx_overflows, 0);
    EXPECT_EQ(tw_DUMP_USER, 0);
}

TEST_F(Serial, StringWaitingOnAHungUpCallerEndsTheSession) {
    open(2);
    m->uart.set_modem(false, true, true);
    m->run_ticks(1);
    for (int i = 0; i < 2047; ++i) tw_send_char('a');
    m->at(m->now_ns + 500'000'000, [](fake::Machine& mm) { mm.uart.set_modem(false, false, false); });
    tw_send_string("lost");
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_carrier_lost, 1);
}

TEST_F(Serial, FossilPath) {
    tw_fossil_active = 1;
    tw_FOSSIL = 1;
    tw_port_open = 1;
    tw_fossil_init = 0x1C00;
    m->fossil.present = true;
    open(0);
    EXPECT_EQ(m->vectors[0x0B], nullptr) << "no UART interrupt with FOSSIL";
    EXPECT_EQ(tw_r_count(), 0) << "look-ahead FFFFh means nothing waits";
    m->fossil.from_caller = {'k', 0xFF};
    tw_idle_minutes = 3;
    EXPECT_NE(tw_r_count(), 0);
    EXPECT_EQ(tw_rq_get(), 'k');
    EXPECT_EQ(tw_idle_minutes, 0) << "a received byte is activity";
    EXPECT_NE(tw_r_count(), 0);
    EXPECT_EQ(tw_rq_get(), 0xFF);
    EXPECT_EQ(tw_r_count(), 0);
    tw_send_string("hi\xFF");
    tw_send_char('!');
    EXPECT_EQ(m->fossil.to_caller, "hi\xFF!");
    EXPECT_EQ(tw_tqueue_len(), 0);
    EXPECT_EQ(tw_check_cd(), 0xB0);
    m->fossil.dcd = false;
    EXPECT_EQ(tw_check_cd(), 0);
    m->fossil.calls.clear();
    tw_comm_close();
    ASSERT_EQ(m->fossil.calls.size(), 2u);
    EXPECT_EQ(m->fossil.calls[0] >> 8, 0x08) << "output flushed";
    EXPECT_EQ(m->fossil.calls[1], 0x1D00) << "the de-initialise after 1Ch";
}

TEST_F(Serial, CloseGivesThePortBack) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        machine(Chip::i16550A);
        m->uart.lcr = 0x1B;
        m->uart.mcr = 0x03;
        m->imr = 0xBC;
        m->vectors[0x0B] = sentinel_isr;
        pc::Isr timer_before = m->vectors[8];
        open(2);
        EXPECT_EQ(tw_saved_mcr, 0x0B) << "read after DTR was raised";
        m->uart.lcr = 0x83;  // somebody touched it meanwhile
        m->imr = 0x00;
        if (lost) tw_carrier_lost = 1;
        tw_comm_close();
        EXPECT_EQ(m->uart.lcr, 0x1B);
        EXPECT_EQ(m->uart.mcr, lost ? 0x09 : 0x0B) << "after a loss only DTR and OUT2";
        EXPECT_EQ(m->uart.ier, 0);
        EXPECT_FALSE(m->uart.fifo_on);
        EXPECT_EQ(m->imr, 0x08) << "only the IRQ's bit comes back";
        EXPECT_EQ(m->vectors[0x0B], &sentinel_isr);
        EXPECT_EQ(m->vectors[8], timer_before);
        EXPECT_EQ(tw_port_open, 0);
        EXPECT_EQ(tw_hooks_installed, 0);
    }
}

TEST_F(Serial, CloseDrainsQueuedOutputFirst) {
    open(2);
    std::string body = text(3000);
    tw_send_string(body.c_str());
    tw_comm_close();
    EXPECT_EQ(m->uart.to_caller, body);
}

TEST_F(Serial, TenthCarrierMissEndsTheSessionConsecutiveOrNot) {
    struct Row { const char* name; bool (*dcd_at)(int sample); int ending_sample; };
    const Row rows[] = {
        {"consecutive", [](int) { return false; }, 10},
        {"every other", [](int s) { return s % 2 == 0; }, 19},
        {"two in three", [](int s) { return s % 3 == 0; }, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        machine(Chip::i16550A);
        open(2);
        int sample = 0, ended_at = 0;
        for (int tick = 1; tick <= 400 && ended_at == 0; ++tick) {
            // Samples fall on ticks 10, 19, 28, ...: set the line just before each.
            if (tick >= 10 && (tick - 10) % 9 == 0) {
                ++sample;
                m->uart.set_modem(true, true, row.dcd_at(sample));
            }
            m->run_ticks(1);
            if (tw_carrier_lost == 1) ended_at = sample;
        }
        EXPECT_EQ(ended_at, row.ending_sample);
        EXPECT_EQ(tw_cd_misses, 10);
        EXPECT_EQ(tw_option, 1);
        EXPECT_EQ(tw_DUMP_USER, 1);
        int16_t ticks = tw_ticks;
        m->run_ticks(50);
        EXPECT_EQ(tw_ticks, ticks) << "no counting after the loss";
        EXPECT_EQ(tw_cd_misses, 10);
        tw_comm_close();
    }
}

TEST_F(Serial, KeyboardTimeOutWarnsAtMinutesOneToFourAndEndsAtFive) {
    constexpr int kTicksPerIdleMinute = 59 * 19;
    struct Row { const char* name; int16_t local, silent; };
    const Row rows[] = {{"local", 1, 0}, {"remote", 0, 0}, {"remote, silent", 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        machine(Chip::i16550A);
        tw_local = row.local;
        tw_silent = row.silent;
        open(row.local ? 0 : 2);
        tw_kybd_warn = 1;
        tw_kybd_limit = 5;
        std::vector<int> tone_ticks;
        size_t pit_writes = 0;
        for (int tick = 1; tick <= 5 * kTicksPerIdleMinute + 100; ++tick) {
            m->run_ticks(1);
            if (m->pit_writes.size() != pit_writes) {
                pit_writes = m->pit_writes.size();
                tone_ticks.push_back(tick);
            }
            if (tick == 5 * kTicksPerIdleMinute - 1) {
                EXPECT_EQ(tw_DUMP_USER, 0);
            }
        }
        std::vector<int> expected_tones;
        if (row.silent == 0) {
            for (int minute = 1; minute <= 5; ++minute) expected_tones.push_back(minute * kTicksPerIdleMinute);
        }
        EXPECT_EQ(tone_ticks, expected_tones);
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_kbd_timed_out, 1);
        EXPECT_EQ(tw_option, 2);
        EXPECT_EQ(m->port61 & 3, 0) << "the tone stopped";
        EXPECT_EQ(tw_status_due, 1);
        std::string bells = row.local ? "" : std::string(5, '\x07');
        EXPECT_EQ(m->uart.to_caller, bells) << "the caller hears each warning";
        tw_comm_close();
    }
}

TEST_F(Serial, CallerActivityRestartsTheIdleCount) {
    open(2);
    tw_kybd_warn = 1;
    m->run_ticks(3 * 59 * 19 + 10);
    EXPECT_EQ(tw_idle_minutes, 3);
    caller_sends("a");
    m->run_ticks(1);
    EXPECT_EQ(tw_idle_minutes, 0);
    EXPECT_EQ(tw_idle_seconds, 0);
    m->run_ticks(4 * 59 * 19);
    EXPECT_EQ(tw_DUMP_USER, 0);
}

TEST_F(Serial, FifoBurstPerChip) {
    struct Row { Chip chip; uint16_t burst; };
    for (Row row : {Row{Chip::i16550A, 15}, Row{Chip::i8250, 1}}) {
        SCOPED_TRACE(row.burst);
        machine(row.chip);
        open(2);
        EXPECT_EQ(tw_fifo_burst, row.burst);
        m->uart.byte_ns = 1'000'000;  // slower than the sender: the ring fills
        std::string body = text(200);
        tw_send_string(body.c_str());
        m->run_ticks(10);
        EXPECT_EQ(m->uart.to_caller, body);
        ASSERT_FALSE(m->uart.burst.empty());
        EXPECT_EQ(*std::max_element(m->uart.burst.begin(), m->uart.burst.end()), row.burst);
        tw_comm_close();
    }
}

TEST_F(Serial, CtrlBreakEndsTheSessionNotTheProgram) {
    open(2);
    EXPECT_EQ(m->vectors[0x23], &tw_ctrl_break);
    pc::Regs r;
    pc::int86(0x23, r);
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_port_open, 1) << "nothing else happens until the door notices";
}

TEST_F(Serial, HooksAreInstalledInOrderAndRemoved) {
    pc::Isr before[5] = {m->vectors[0x08], m->vectors[0x10], m->vectors[0x21], m->vectors[0x23],
                         m->vectors[pc::kHostSignalVector]};
    open(2);
    EXPECT_EQ(m->vectors[0x08], &tw_timer_hook);
    EXPECT_EQ(m->vectors[0x10], &tw_video_hook);
    EXPECT_EQ(m->vectors[0x21], &tw_dos_hook);
    EXPECT_EQ(m->vectors[0x23], &tw_ctrl_break);
    EXPECT_EQ(m->vectors[pc::kHostSignalVector], &tw_signal_hook);
    EXPECT_EQ(tw_old_int08, before[0]);
    m->run_ticks(3);
    EXPECT_EQ(m->bios_ticks, 3u) << "the timer hook chains to the BIOS";
    tw_comm_close();
    EXPECT_EQ(m->vectors[0x08], before[0]);
    EXPECT_EQ(m->vectors[0x10], before[1]);
    EXPECT_EQ(m->vectors[0x21], before[2]);
    EXPECT_EQ(m->vectors[0x23], before[3]);
    EXPECT_EQ(m->vectors[pc::kHostSignalVector], before[4]);
}

TEST_F(Serial, TransmitModemSendsPastTheRing) {
    open(2);
    m->uart.set_modem(false, true, true);
    m->run_ticks(1);
    for (int i = 0; i < 10; ++i) tw_send_char('q');
    m->uart.set_modem(true, true, false);  // carrier gone, CTS back: the modem answers commands
    uint64_t start_ns = m->now_ns;
    tw_transmit_modem("ATH1\r");
    EXPECT_EQ(m->uart.to_caller, "ATH1\r") << "queued output was thrown away";
    EXPECT_EQ(tw_carrier_watch, 0);
    EXPECT_GE(m->now_ns - start_ns, 5u * 55'000'000u);
}

}  // namespace
