// The serial driver and the timer hook on the simulated PC, with the UART's registers, the 8259
// and the vector table read through the machine's test access and a scripted caller on the line:
// the port table, opening without carrier, receive flow control, Ctrl-S and Ctrl-K, the full
// transmit ring, FOSSIL, closing, carrier sampling, the keyboard time-out and the transmit burst
// per chip. Every test builds a fresh machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"
#include "pc/check.h"
#include "pc/fossil.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "sim/sim.h"
#include "tests/rig/kit_rig.h"

namespace {

using pc::UartModel;
using namespace pc::uart_reg;

// Serves as an address to compare vectors with. It sends no end-of-interrupt, so the IRQ should
// stay masked while it is installed.
void sentinel_isr(pc::Regs&) {}

// A simulated PC: the host with its virtual clock and the machine on it, made current.
struct Pc {
    // The machine is built on the host, so host must stay declared before machine: members are
    // constructed in that order and destroyed in reverse.
    explicit Pc(const sim::Options& opts) : host(opts), machine(host, opts.machine) {
        pc::set_machine(&machine);
    }
    // Runs before the members are destroyed, so the current-machine pointer is cleared while the
    // machine still exists.
    ~Pc() { pc::set_machine(nullptr); }
    sim::SimHost host;
    pc::Machine machine;
};

// The UART and caller whose bytes the ISR wrapper below counts.
pc::Uart* g_burst_uart = nullptr;
sim::Caller* g_burst_caller = nullptr;
std::vector<size_t> g_bursts;

// Stands at the UART's vector in front of the driver's routine and records how many bytes each
// interrupt left in the transmitter FIFO. Virtual time stands still inside an interrupt and the
// slow line has just taken the byte that emptied the FIFO, so this is the burst written.
void counting_isr(pc::Regs& r) {
    tw_serial_isr(r);
    // Interrupts that write nothing are recorded too, so the list is good for its maximum and not
    // for a sum.
    g_bursts.push_back(g_burst_uart->tx_level());
}

class Serial : public ::testing::Test {
protected:
    std::unique_ptr<Pc> pc_;
    int com_ = 2;

    void SetUp() override { machine(UartModel::i16550A); }
    void TearDown() override {
        // Closing touches the UART, the 8259 and the vectors, so it has to come before the machine
        // is destroyed.
        if (tw_hooks_installed != 0 || tw_port_open != 0) tw_comm_close();
        pc_.reset();
    }

    // A fresh machine with a caller (carrier, CTS and DSR up) on COM `com`.
    Pc& machine(UartModel model, int com = 2, bool fossil = false) {
        if (tw_hooks_installed != 0 || tw_port_open != 0) tw_comm_close();
        pc_.reset();
        sim::Options opts;
        opts.machine.uart_model[static_cast<size_t>(com - 1)] = model;
        opts.machine.fossil[static_cast<size_t>(com - 1)] = fossil;
        pc_ = std::make_unique<Pc>(opts);
        com_ = com;
        (void)pc_->host.caller(com - 1);
        // The kit as before a remote session (the key poll in the driver's waits also checks the
        // caller's time: the preset gives plenty of it).
        kit_rig::preset_remote();
        return *pc_;
    }
    pc::Uart& uart() { return pc_->machine.uart(com_ - 1); }
    sim::Caller& caller() { return pc_->host.caller(com_ - 1); }
    uint64_t now_ms() const { return pc_->host.now_ms(); }
    uint64_t now_ns() const { return pc_->host.now_ns(); }
    uint8_t imr() { return pc_->machine.pic().imr(); }

    void open(int16_t port = 2) {
        tw_port = port;
        tw_comm_open(port);
    }
    // The FOSSIL driver initialised on COM1 as the opening's port override does (request 1Ch),
    // and the kit's flags for a port driven through it.
    static void init_fossil() {
        pc::Regs init;
        init.ax = 0x1C00;
        init.dx = 0;
        pc::int86(0x14, init);
        ASSERT_EQ(init.ax, 0x1954);
        tw_fossil_active = 1;
        tw_FOSSIL = 1;
        tw_port_open = 1;
        tw_fossil_init = 0x1C00;
    }
    // Lets exactly n timer ticks pass with the foreground idle.
    void run_ticks(int n) {
        const uint64_t target = pc_->machine.ticks_delivered() + static_cast<uint64_t>(n);
        while (pc_->machine.ticks_delivered() < target) {
            // 54 ms is shorter than a tick, so this never runs past the target.
            const uint64_t left = target - pc_->machine.ticks_delivered();
            pc::bios::wait_ms(left > 1 ? static_cast<uint32_t>((left - 1) * 54) : 1);
        }
    }
    void caller_sends(const std::string& bytes) { caller().send(now_ms(), bytes); }
    // Arrives although RTS is low: a caller that does not honour flow control.
    void caller_pushes(const std::string& bytes) { caller().push(now_ms(), bytes); }
    void set_modem(bool cts, bool dsr, bool dcd, uint64_t at_ms) {
        caller().set_cts(at_ms, cts);
        caller().set_dsr(at_ms, dsr);
        caller().set_carrier(at_ms, dcd);
    }
    void set_modem(bool cts, bool dsr, bool dcd) { set_modem(cts, dsr, dcd, now_ms()); }
    std::string received() { return caller().received(); }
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
    // The vector is 8 plus the IRQ and the mask is 1 shifted by the IRQ: IRQ 4 gives 0x0C and
    // 0x10, IRQ 3 gives 0x0B and 0x08. COM1 shares its line with COM3, and COM2 with COM4.
    const Row rows[] = {{1, 0x3F8, 4, 0x0C, 0x10}, {2, 0x2F8, 3, 0x0B, 0x08},
                        {3, 0x3E8, 4, 0x0C, 0x10}, {4, 0x2E8, 3, 0x0B, 0x08}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        machine(UartModel::i16550A, row.port);
        ASSERT_EQ(uart().base(), row.base);
        // Starts with the UART's interrupts off, so the 0x0D checked below has to come from the
        // opening.
        uart().write(kIer, 0x00);
        open(row.port);
        EXPECT_EQ(tw_io_base, row.base);
        EXPECT_EQ(tw_uart_base, row.base);
        EXPECT_EQ(tw_irq, row.irq);
        EXPECT_EQ(tw_irq_vector, row.vector);
        EXPECT_EQ(tw_irq_mask, row.mask);
        EXPECT_EQ(tw_port_open, 1);
        EXPECT_EQ(pc::get_vector(row.vector), &tw_serial_isr);
        EXPECT_EQ(imr() & row.mask, 0) << "the IRQ is unmasked";
        // DTR (0x01), RTS (0x02) and OUT2 (0x08).
        EXPECT_EQ(uart().mcr(), 0x0B);
        // Received data, line status and modem status. The transmitter-empty bit (0x02) is off
        // because nothing is queued.
        EXPECT_EQ(uart().ier(), 0x0D);
        EXPECT_TRUE(uart().fifo_enabled());
        tw_comm_close();
    }
}

TEST_F(Serial, PortOutsideTheTableStaysClosedAndSendsNothing) {
    for (int16_t port : {0, 5, -1}) {
        SCOPED_TRACE(port);
        machine(UartModel::i16550A);
        // Callers on the four ports, so that a byte sent to a wrong one would be noticed.
        for (int i = 0; i < 4; ++i) (void)pc_->host.caller(i);
        pc::Isr irq3 = pc::get_vector(0x0B), irq4 = pc::get_vector(0x0C);
        open(port);
        EXPECT_EQ(tw_port_open, 0);
        // A port outside the table is not treated as a lost caller: the session goes on without a
        // line.
        EXPECT_EQ(tw_DUMP_USER, 0);
        tw_send_string("hello");
        tw_send_char('x');
        run_ticks(3);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i + 1);
            const pc::Uart& u = pc_->machine.uart(i);
            EXPECT_EQ(pc_->host.caller(i).received(), "");
            EXPECT_EQ(u.mcr(), 0x0B) << "as the BBS left it";
            EXPECT_EQ(u.ier(), 0);
            EXPECT_FALSE(u.fifo_enabled());
        }
        EXPECT_EQ(pc::get_vector(0x0B), irq3);
        EXPECT_EQ(pc::get_vector(0x0C), irq4);
        EXPECT_EQ(imr(), 0xB8);
        tw_comm_close();
    }
}

TEST_F(Serial, NoCarrierAtOpeningEndsTheSessionAndLeavesTheVector) {
    struct Row { const char* name; bool caller; };
    for (Row row : {Row{"carrier down", true}, Row{"nothing attached", false}}) {
        SCOPED_TRACE(row.name);
        machine(UartModel::i16550A, row.caller ? 2 : 3);
        if (row.caller) set_modem(true, true, false);
        else com_ = 2;  // COM2 has no caller at all
        // A recognisable handler, to prove that a failed opening leaves the vector as it found it.
        pc::set_vector(0x0B, sentinel_isr);
        open(2);
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_carrier_lost, 1);
        EXPECT_EQ(tw_port_open, 0);
        EXPECT_EQ(tw_dtr_state, 0);
        EXPECT_EQ(pc::get_vector(0x0B), &sentinel_isr);
        EXPECT_EQ(uart().mcr() & 0x0B, 0) << "DTR, RTS and OUT2 dropped";
        EXPECT_EQ(imr() & 0x08, 0x08) << "the IRQ stays masked";
        if (row.caller) {
            // Asked just for the row that attached a caller to COM2.
            EXPECT_FALSE(caller().dtr());
        }
        tw_comm_close();
    }
}

TEST_F(Serial, BytesBothWaysIncludingFF) {
    open(2);
    std::string out;
    // Starts at 1 because tw_send_string takes a C string and would stop at a zero byte. The two
    // extra FFs bring the total to 257 bytes.
    for (int c = 1; c < 256; ++c) out.push_back(static_cast<char>(c));
    out += "\xFF\xFF";
    tw_send_string(out.c_str());
    run_ticks(10);
    EXPECT_EQ(received(), out);

    std::string in;
    for (int c = 0; c < 256; ++c) {
        // The driver acts on Ctrl-K (0x0B) and Ctrl-S (0x13) itself and does not deliver them.
        // Zero can stay in, since this direction does not use C strings.
        if (c != 0x0B && c != 0x13) in.push_back(static_cast<char>(c));
    }
    std::string got;
    // Chunks of 50 stay below the 96 bytes at which RTS drops, so flow control plays no part here.
    for (size_t i = 0; i < in.size(); i += 50) {  // the reader keeps up
        caller_sends(in.substr(i, 50));
        run_ticks(2);
        got += take_all();
    }
    EXPECT_EQ(got, in);
}

TEST_F(Serial, LongTextToASlowReaderArrivesWhole) {
    open(2);
    caller().set_line_cps(2500);  // about 24000 bps
    std::string big = text(64 * 1024);
    tw_send_string(big.c_str());
    // The call returns with up to a ringful still queued. At 0.4 ms a byte, 2047 bytes need about
    // 0.8 s, and 40 ticks give 2.2 s.
    run_ticks(40);
    EXPECT_EQ(received().size(), big.size());
    EXPECT_EQ(received(), big);
    EXPECT_EQ(tw_tx_overflows, 0);
    EXPECT_EQ(tw_DUMP_USER, 0);
    // 2500 characters a second is 400,000 ns each, so 65,536 bytes need at least 26.2 s of virtual
    // time. A shorter run would mean bytes had bypassed the line.
    EXPECT_GE(now_ns(), big.size() * 400'000u) << "the line set the pace";
}

// A ring whose count disagrees with its indices would hand out stale bytes or overrun; the
// test builds stop at the first operation that finds it so.
TEST_F(Serial, RingsWhoseCountDisagreesWithTheirIndicesAreCaught) {
    if (!pc::kChecks) GTEST_SKIP() << "invariant checks are off in this build";
    open(2);
    caller_pushes("ab");
    run_ticks(1);
    ASSERT_EQ(tw_rq_count, 2);
    // Two bytes lie between the indices, so a count of 5 cannot be right.
    tw_rq_count = 5;
    // The death test runs the call in a child process, so the ring in this process is left as it
    // was.
    EXPECT_DEATH(tw_rq_get(), "the receive ring's count matches its indices");
    // Repaired first, so that the next failure can come from the transmit ring alone.
    tw_rq_count = 2;
    tw_tq_in = 7;
    EXPECT_DEATH(tw_send_char('x'), "the transmit ring's count matches its indices");
    // Has to be consistent again before TearDown() closes the port, or the check would fire there.
    tw_tq_in = 0;
}

TEST_F(Serial, ReceiveRingDropsRtsAt96AndRaisesItAt64) {
    open(2);
    std::string burst;
    // The values are distinct and avoid Ctrl-K and Ctrl-S, so the final comparison also proves the
    // order.
    for (int i = 0; i < 140; ++i) burst.push_back(static_cast<char>(0x20 + i));
    caller_pushes(burst.substr(0, 95));  // a caller that keeps sending whatever RTS says
    run_ticks(1);
    EXPECT_EQ(tw_rq_count, 95);
    EXPECT_EQ(uart().mcr(), 0x0B);
    caller_pushes(burst.substr(95, 1));
    run_ticks(1);
    EXPECT_EQ(tw_rx_held, 1);
    EXPECT_EQ(uart().mcr(), 0x09) << "RTS dropped with the 96th byte";
    EXPECT_FALSE(caller().rts());
    caller_pushes(burst.substr(96, 4));  // pushed past RTS: the driver drops them
    run_ticks(1);
    EXPECT_EQ(tw_rq_count, 96) << "bytes 97 to 100 dropped while RTS is held";
    (void)tw_modem_status();
    EXPECT_EQ(uart().mcr(), 0x09) << "a modem-status read leaves RTS held";
    std::string got;
    // 96 less 31 leaves 65, one above the level at which RTS is raised; the next read reaches 64.
    for (int i = 0; i < 31; ++i) got.push_back(static_cast<char>(tw_rq_get()));
    EXPECT_EQ(uart().mcr(), 0x09) << "still held at 65";
    got.push_back(static_cast<char>(tw_rq_get()));
    EXPECT_EQ(uart().mcr(), 0x0B) << "raised at 64, after the reader took 32";
    EXPECT_EQ(tw_rx_held, 0);
    got += take_all();
    EXPECT_EQ(got, burst.substr(0, 96)) << "the first 96 in order, nothing of the dropped four";
}

TEST_F(Serial, BurstFromACallerHonouringRtsIsEchoedWhole) {
    // The caller pastes faster than the door reads, while the door echoes every byte: the
    // transmit side's modem-status reads must not let the burst overrun the held ring.
    open(2);
    caller().set_line_cps(3840);
    std::string burst;
    // Cycles through the 95 printable characters 0x20 to 0x7E, so no control byte interferes.
    for (int i = 0; i < 600; ++i) burst.push_back(static_cast<char>(0x20 + i % 0x5F));
    caller_sends(burst);
    std::string echoed;
    // The limit on polls turns a lost byte into a failed comparison instead of an endless loop.
    for (int polls = 0; polls < 200000 && echoed.size() < burst.size(); ++polls) {
        if (tw_r_count() == 0) continue;
        char echo[2] = {static_cast<char>(tw_rq_get()), '\0'};
        echoed += echo[0];
        tw_send_string(echo);
    }
    // Lets the last echoed bytes leave the ring and cross the line.
    run_ticks(10);
    EXPECT_EQ(echoed, burst);
    EXPECT_EQ(received(), burst);
}

TEST_F(Serial, FlushRqueueWithRtsHeldKeepsRtsLowUntilTheNextByte) {
    open(2);
    caller_pushes(std::string(96, 'q'));
    run_ticks(2);
    ASSERT_EQ(uart().mcr(), 0x09);
    tw_flush_RQUEUE();
    EXPECT_EQ(tw_r_count(), 0);
    EXPECT_EQ(tw_rx_held, 0);
    // The flush clears the held flag but does not touch MCR, so RTS stays low although the ring is
    // empty.
    EXPECT_EQ(uart().mcr(), 0x09);
    // Pushed, because a caller honouring RTS would hold this byte back, and it is the byte's
    // arrival that raises RTS.
    caller_pushes("z");
    run_ticks(1);
    EXPECT_EQ(uart().mcr(), 0x0B);
    EXPECT_EQ(take_all(), "z");
}

TEST_F(Serial, CtrlSPausesAndTheNextByteResumesUndelivered) {
    open(2);
    caller().set_line_cps(1000);
    std::string body = text(1000);
    // Sent ahead of the text, so the pause takes effect while most of the 1000 bytes are still
    // queued.
    caller_sends("\x13");
    tw_send_string(body.c_str());
    run_ticks(5);
    EXPECT_EQ(tw_xoff_held, 1);
    // Read after five ticks, when the bytes already in the UART's FIFO have gone out, so that the
    // count can be expected to stand still.
    size_t paused_at = received().size();
    run_ticks(20);
    EXPECT_EQ(received().size(), paused_at) << "nothing more while paused";
    EXPECT_LT(paused_at, body.size());
    caller_sends("x");
    // The full body needs about a second at 1000 characters a second; 40 ticks give 2.2.
    run_ticks(40);
    EXPECT_EQ(tw_xoff_held, 0);
    EXPECT_EQ(received(), body);
    EXPECT_EQ(take_all(), "") << "neither Ctrl-S nor the resuming byte is delivered";
}

TEST_F(Serial, CtrlKWithAndWithoutTheWatch) {
    for (int16_t watch : {1, 0}) {
        SCOPED_TRACE(watch);
        machine(UartModel::i16550A);
        open(2);
        tw_ctrlk_enabled = watch;
        caller().set_line_cps(1000);
        // Fits in the 2047-byte ring, so the call below returns with most of the text still queued
        // when Ctrl-K arrives.
        std::string body = text(1500);
        tw_send_string(body.c_str());
        run_ticks(2);
        caller_sends("\x0B");
        run_ticks(1);
        size_t sent_at_ctrlk = received().size();
        EXPECT_EQ(tw_ctrlk_hit, 1);
        // The hit is recorded in both cases, but it counts as an abort just when the watch is on.
        EXPECT_EQ(tw_ctrlk_abort(), watch == 1);
        if (watch == 1) {
            EXPECT_EQ(tw_tq_count, 0) << "the ring is emptied at once";
            EXPECT_EQ(tw_tx_active, 0);
            run_ticks(20);
            // Up to 16 bytes had already been handed to the 16550A and still go out after the ring
            // is emptied.
            EXPECT_LE(received().size(), sent_at_ctrlk + 16) << "only the UART's FIFO";
        } else {
            EXPECT_GT(tw_tq_count, 0);
            run_ticks(40);
            EXPECT_EQ(received(), body);
        }
        EXPECT_EQ(tw_r_count(), 0) << "Ctrl-K is never delivered";
        caller_sends("n");
        run_ticks(1);
        EXPECT_EQ(tw_ctrlk_hit, 0) << "any other byte clears it";
        tw_comm_close();
    }
}

TEST_F(Serial, FullRingDropsACharacterButAStringWaits) {
    open(2);
    set_modem(false, true, true);  // CTS low: nothing leaves
    // Gives the driver time to see the CTS change before the ring is filled.
    run_ticks(1);
    // 2047 bytes is the most the transmit ring holds.
    std::string fill = text(2047);
    for (char c : fill) tw_send_char(static_cast<uint8_t>(c));
    ASSERT_EQ(tw_tq_count, 2047);
    // A character that text() does not produce, so it would stand out in the received data had it
    // been queued.
    tw_send_char('#');
    EXPECT_EQ(tw_tq_count, 2047) << "dropped without waiting";

    // CTS comes back a second later: the string waits for room and loses nothing.
    caller().set_cts(now_ms() + 1000, true);
    tw_send_string("XYZ");
    run_ticks(20);
    EXPECT_EQ(received(), fill + "XYZ");
    EXPECT_EQ(tw_tx_overflows, 0);
    EXPECT_EQ(tw_DUMP_USER, 0);
}

TEST_F(Serial, StringWaitingOnAHungUpCallerEndsTheSession) {
    open(2);
    set_modem(false, true, true);
    run_ticks(1);
    for (int i = 0; i < 2047; ++i) tw_send_char('a');
    // CTS stays low, so room cannot appear and the loss of carrier half a second later is what
    // ends the wait.
    set_modem(false, false, false, now_ms() + 500);
    tw_send_string("lost");
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_carrier_lost, 1);
}

TEST_F(Serial, FossilPath) {
    machine(UartModel::i16550A, 1, true);
    std::vector<uint16_t> calls;
    static std::vector<uint16_t>* g_calls = nullptr;
    static pc::Isr g_fossil = nullptr;
    g_calls = &calls;
    g_fossil = pc::get_vector(0x14);
    pc::set_vector(0x14, [](pc::Regs& r) {
        g_calls->push_back(r.ax);
        g_fossil(r);
    });
    ASSERT_NO_FATAL_FAILURE(init_fossil());
    pc::Isr irq4 = pc::get_vector(0x0C);
    open(0);
    EXPECT_EQ(pc::get_vector(0x0C), irq4) << "no UART interrupt with FOSSIL";
    EXPECT_EQ(uart().ier(), 0) << "the UART is left to the FOSSIL driver";
    EXPECT_EQ(tw_r_count(), 0) << "look-ahead FFFFh means nothing waits";
    caller_sends("k\xFF");
    tw_idle_minutes = 3;
    EXPECT_NE(tw_r_count(), 0);
    EXPECT_EQ(tw_rq_get(), 'k');
    EXPECT_EQ(tw_idle_minutes, 0) << "a received byte is activity";
    EXPECT_NE(tw_r_count(), 0);
    EXPECT_EQ(tw_rq_get(), 0xFF);
    EXPECT_EQ(tw_r_count(), 0);
    tw_send_string("hi\xFF");
    tw_send_char('!');
    sim::run_for_ms(20);
    EXPECT_EQ(received(), "hi\xFF!");
    EXPECT_EQ(tw_tqueue_len(), 0);
    EXPECT_EQ(tw_check_cd(), 0xB8) << "the status byte: DCD, DSR, CTS and the bit always set";
    set_modem(true, true, false);
    EXPECT_EQ(tw_check_cd(), 0);
    calls.clear();
    tw_comm_close();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0] >> 8, 0x1B) << "the closing's drain asks what the driver holds: nothing";
    EXPECT_EQ(calls[1], 0x1D00) << "the de-initialise after 1Ch";
    pc::set_vector(0x14, g_fossil);
}

// A full FOSSIL output buffer on a slow line (a thousand bytes a second): the next byte of a
// string goes in as soon as the status says there is room again (bit 5), not once the buffer is
// empty (bit 6), so the line never idles while the string waits.
TEST_F(Serial, FossilStringGoesOnAsSoonAsTheBufferHasRoom) {
    machine(UartModel::i16550A, 1, true);
    ASSERT_NO_FATAL_FAILURE(init_fossil());
    open(0);
    caller().set_line_cps(1000);
    const std::string fill(pc::Fossil::kBufferSize + 64, 'a');
    tw_send_string(fill.c_str());
    ASSERT_GT(tw_tqueue_len(), pc::Fossil::kBufferSize / 2) << "the buffer holds most of it";
    const uint64_t t0 = now_ms();
    tw_send_string("next");
    EXPECT_LT(now_ms() - t0, 50u) << "the string waited for more than room for its bytes";
    EXPECT_GT(tw_tqueue_len(), pc::Fossil::kBufferSize / 2) << "the buffer never ran empty";
    sim::run_for_ms(3000);
    EXPECT_EQ(received(), fill + "next");
}

TEST_F(Serial, CloseGivesThePortBack) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        machine(UartModel::i16550A);
        uart().write(kLcr, 0x1B);
        uart().write(kMcr, 0x03);
        pc_->machine.pic().write(pc::Pic::kMaskPort, 0xBC);
        pc::set_vector(0x0B, sentinel_isr);
        pc::Isr timer_before = pc::get_vector(0x08);
        open(2);
        EXPECT_EQ(tw_saved_mcr, 0x0B) << "read after DTR was raised";
        pc::outp(0x2FB, 0x07);  // somebody touched LCR meanwhile
        pc::outp(pc::Pic::kMaskPort, 0x00);
        if (lost) tw_end_session(doorkit::EndSource::hang_up, kLogoffCarrierLost);
        tw_comm_close();
        EXPECT_EQ(uart().lcr(), 0x1B);
        EXPECT_EQ(uart().mcr(), lost ? 0x09 : 0x0B) << "after a loss only DTR and OUT2";
        EXPECT_EQ(uart().ier(), 0);
        EXPECT_FALSE(uart().fifo_enabled());
        EXPECT_EQ(imr(), 0x08) << "only the IRQ's bit comes back";
        EXPECT_EQ(pc::get_vector(0x0B), &sentinel_isr);
        EXPECT_EQ(pc::get_vector(0x08), timer_before);
        EXPECT_EQ(tw_port_open, 0);
        EXPECT_EQ(tw_hooks_installed, 0);
        EXPECT_TRUE(pc::interrupts_enabled());
    }
}

TEST_F(Serial, CloseDrainsQueuedOutputFirst) {
    open(2);
    caller().set_line_cps(5000);
    // A full ring drains to empty before the string's rest goes in: 1453 bytes are left for
    // the ring, less what leaves while they go in.
    std::string body = text(3500);
    tw_send_string(body.c_str());
    // Makes sure there is something left for the close to drain; otherwise the final comparison
    // would prove nothing about it.
    EXPECT_GT(tw_tq_count, 1000);
    tw_comm_close();
    EXPECT_EQ(received(), body);
}

TEST_F(Serial, TenthCarrierMissEndsTheSessionConsecutiveOrNot) {
    struct Row { const char* name; bool (*dcd_at)(int sample); int ending_sample; };
    // Misses add up and a good sample does not reset them. With every other sample missed, the
    // misses are samples 1, 3, 5 and so on, the tenth being 19. With two in three missed they are
    // 1, 2, 4, 5, 7, 8, 10, 11, 13 and 14.
    const Row rows[] = {
        {"consecutive", [](int) { return false; }, 10},
        {"every other", [](int s) { return s % 2 == 0; }, 19},
        {"two in three", [](int s) { return s % 3 == 0; }, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        machine(UartModel::i16550A);
        open(2);
        int sample = 0, ended_at = 0;
        // The latest ending, sample 19, falls on tick 10 + 18 * 9 = 172, so 400 ticks leave ample
        // room and still bound a failing run.
        for (int tick = 1; tick <= 400 && ended_at == 0; ++tick) {
            // Samples fall on ticks 10, 19, 28, ...: set the line just before each.
            if (tick >= 10 && (tick - 10) % 9 == 0) {
                ++sample;
                set_modem(true, true, row.dcd_at(sample));
            }
            run_ticks(1);
            if (tw_carrier_lost == 1) ended_at = sample;
        }
        EXPECT_EQ(ended_at, row.ending_sample);
        EXPECT_EQ(tw_cd_misses, 10);
        EXPECT_EQ(tw_option, 1);
        EXPECT_EQ(tw_DUMP_USER, 1);
        // Compared after 50 more ticks, to show that the timer hook stops its counting once the
        // session is over.
        int16_t ticks = tw_ticks;
        run_ticks(50);
        EXPECT_EQ(tw_ticks, ticks) << "no counting after the loss";
        EXPECT_EQ(tw_cd_misses, 10);
        tw_comm_close();
    }
}

// On a line without modem control lines the host is certain when the caller has gone: the loss
// counts at the next tick, not after ten samples. A modem line keeps its samples (above).
TEST_F(Serial, CertainHangUpOnALineWithoutModemControlCountsAtTheNextTick) {
    machine(UartModel::i16550A);
    caller().set_modem_control(false);
    open(2);
    run_ticks(30);
    EXPECT_EQ(tw_carrier_lost, 0);
    caller().hang_up(now_ms());
    run_ticks(1);
    EXPECT_EQ(tw_carrier_lost, 1);
    EXPECT_EQ(tw_option, 1);
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_cd_misses, 0) << "no samples were needed";
    tw_comm_close();
}

TEST_F(Serial, KeyboardTimeOutWarnsAtMinutesOneToFourAndEndsAtFive) {
    // 1121 ticks, about 61.6 s, so an idle minute is slightly longer than a real one.
    constexpr int kTicksPerIdleMinute = 59 * 19;
    struct Row { const char* name; int16_t local, silent; };
    const Row rows[] = {{"local", 1, 0}, {"remote", 0, 0}, {"remote, silent", 0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        machine(UartModel::i16550A);
        tw_local = row.local;
        tw_silent = row.silent;
        // Port 0 opens no line, which is what a local session uses.
        open(row.local ? 0 : 2);
        tw_kybd_warn = 1;
        tw_kybd_limit = 5;
        std::vector<int> tone_ticks;
        size_t tones = 0;
        for (int tick = 1; tick <= 5 * kTicksPerIdleMinute + 100; ++tick) {
            run_ticks(1);
            // Notes the tick at which the machine's list of tones grew.
            if (pc_->machine.tones().size() != tones) {
                tones = pc_->machine.tones().size();
                tone_ticks.push_back(tick);
            }
            // Tick 5604, one before the limit: the session must still be running.
            if (tick == 5 * kTicksPerIdleMinute - 1) {
                EXPECT_EQ(tw_DUMP_USER, 0);
            }
        }
        std::vector<int> expected_tones;
        if (row.silent == 0) {
            // Gives ticks 1121, 2242, 3363, 4484 and 5605. The last tone sounds together with the
            // end of the session.
            for (int minute = 1; minute <= 5; ++minute) expected_tones.push_back(minute * kTicksPerIdleMinute);
        }
        EXPECT_EQ(tone_ticks, expected_tones);
        for (const pc::Tone& t : pc_->machine.tones()) {
            EXPECT_EQ(t.freq_hz, 1193182u / 400);
            // Four ticks last about 220 ms; the bounds of 162 and 275 ms allow for where in a tick
            // the tone starts and stops.
            EXPECT_GT(t.length_ns, 3 * 54'000'000u) << "four ticks";
            EXPECT_LT(t.length_ns, 5 * 55'000'000u);
        }
        EXPECT_EQ(tw_DUMP_USER, 1);
        EXPECT_EQ(tw_kbd_timed_out, 1);
        EXPECT_EQ(tw_option, 2);
        // Bits 0 and 1 of port 61h gate the timer channel and the speaker.
        EXPECT_EQ(pc::inp(0x61) & 3, 0) << "the tone stopped";
        EXPECT_EQ(tw_status_due, 1);
        // Silence applies to the PC's speaker: the silent remote row still expects five bells on
        // the line.
        std::string bells = row.local ? "" : std::string(5, '\x07');
        EXPECT_EQ(received(), bells) << "the caller hears each warning";
        tw_comm_close();
    }
}

TEST_F(Serial, CallerActivityRestartsTheIdleCount) {
    open(2);
    tw_kybd_warn = 1;
    run_ticks(3 * 59 * 19 + 10);
    EXPECT_EQ(tw_idle_minutes, 3);
    caller_sends("a");
    run_ticks(1);
    EXPECT_EQ(tw_idle_minutes, 0);
    EXPECT_EQ(tw_idle_seconds, 0);
    // Four idle minutes on top of the first three would make seven if the caller's byte had not
    // restarted the count.
    run_ticks(4 * 59 * 19);
    EXPECT_EQ(tw_DUMP_USER, 0);
}

TEST_F(Serial, FifoBurstPerChip) {
    struct Row { UartModel chip; uint16_t burst; };
    for (Row row : {Row{UartModel::i16550A, 15}, Row{UartModel::i16450, 1}, Row{UartModel::i8250, 1}}) {
        SCOPED_TRACE(row.burst);
        machine(row.chip);
        open(2);
        EXPECT_EQ(tw_fifo_burst, row.burst);
        g_burst_uart = &uart();
        g_burst_caller = &caller();
        g_bursts.clear();
        // Has to follow the opening, which installs the driver's own routine at this vector.
        pc::set_vector(tw_irq_vector, counting_isr);
        caller().set_line_cps(1000);  // slower than the sender: the ring fills
        std::string body = text(200);
        tw_send_string(body.c_str());
        run_ticks(10);
        EXPECT_EQ(received(), body);
        ASSERT_FALSE(g_bursts.empty());
        // The maximum is compared because the last burst may be short and interrupts for other
        // causes are recorded as well.
        EXPECT_EQ(*std::max_element(g_bursts.begin(), g_bursts.end()), row.burst);
        // The driver's routine goes back before the close, and the next case replaces the UART
        // that the wrapper points to.
        pc::set_vector(tw_irq_vector, tw_serial_isr);
        tw_comm_close();
    }
}

TEST_F(Serial, CtrlBreakEndsTheSessionNotTheProgram) {
    open(2);
    EXPECT_EQ(pc::get_vector(0x23), &tw_ctrl_break);
    // Falls within the four ticks below, which last about 220 ms.
    pc_->host.ctrl_break(now_ms() + 100);
    run_ticks(4);
    EXPECT_EQ(tw_DUMP_USER, 1);
    EXPECT_EQ(tw_port_open, 1) << "nothing else happens until the door notices";
}

TEST_F(Serial, HooksAreInstalledInOrderAndRemoved) {
    const uint8_t kVectors[5] = {0x08, 0x10, 0x21, 0x23, pc::kHostSignalVector};
    pc::Isr before[5];
    // The old handlers are needed twice: for the saved pointers the hooks chain to, and for the
    // check after closing.
    for (int i = 0; i < 5; ++i) before[i] = pc::get_vector(kVectors[i]);
    open(2);
    EXPECT_EQ(pc::get_vector(0x08), &tw_timer_hook);
    EXPECT_EQ(pc::get_vector(0x10), &tw_video_hook);
    EXPECT_EQ(pc::get_vector(0x21), &tw_dos_hook);
    EXPECT_EQ(pc::get_vector(0x23), &tw_ctrl_break);
    EXPECT_EQ(pc::get_vector(pc::kHostSignalVector), &tw_signal_hook);
    EXPECT_EQ(tw_old_int08, before[0]);
    EXPECT_EQ(tw_old_int10, before[1]);
    EXPECT_EQ(tw_old_int21, before[2]);
    EXPECT_EQ(tw_old_int23, before[3]);
    EXPECT_EQ(tw_old_int60, before[4]);
    uint32_t bios = pc_->machine.bios_ticks();
    run_ticks(3);
    // The BIOS count advances through the old handler, so a hook that failed to chain would leave
    // it standing.
    EXPECT_EQ(pc_->machine.bios_ticks() - bios, 3u) << "the timer hook chains to the BIOS";
    tw_comm_close();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pc::get_vector(kVectors[i]), before[i]) << i;
}

TEST_F(Serial, TransmitModemSendsPastTheRing) {
    open(2);
    // With CTS low the ten characters stay in the ring.
    set_modem(false, true, true);
    run_ticks(1);
    for (int i = 0; i < 10; ++i) tw_send_char('q');
    // CTS has to be up again, or the modem command could not leave either. It also means the
    // queued characters could go out if they were not discarded.
    set_modem(true, true, false);  // carrier gone, CTS back: the modem answers commands
    uint64_t start_ns = now_ns();
    tw_transmit_modem("ATH1\r");
    EXPECT_EQ(received(), "ATH1\r") << "queued output was thrown away";
    EXPECT_EQ(tw_carrier_watch, 0);
    // The call also takes time: at least 275 ms, about five ticks, far more than five characters
    // need on the line.
    EXPECT_GE(now_ns() - start_ns, 5u * 55'000'000u);
}

// A drain's stall step is one tick, 55 ms: with CTS held low it gives up after its five stall
// periods of tw_drain_steps steps each, stalled. A drain with no steps set (the one before a
// program) waits for the line as the brief drain does and ends stalled only if the line
// stalled, not whenever the ring is empty.
TEST_F(Serial, DrainStepsAreOneTickEachAndADrainWithoutStepsIsNotAStall) {
    open(2);
    set_modem(false, true, true);  // CTS low
    run_ticks(1);
    tw_send_char('q');
    tw_drain_steps = 4;
    uint64_t start_ns = now_ns();
    tw_tx_drain();
    const uint64_t took_ms = (now_ns() - start_ns) / 1'000'000;
    EXPECT_EQ(tw_tx_stalled, 1);
    EXPECT_GE(took_ms, 5u * 4u * 55u);
    EXPECT_LE(took_ms, 5u * 4u * 55u + 60u) << "a step of more than one tick";
    set_modem(true, true, true);
    run_ticks(2);
    tw_drain_steps = 0;
    start_ns = now_ns();
    tw_tx_drain();
    EXPECT_EQ(tw_tx_stalled, 0);
    EXPECT_EQ(received(), "q");
    EXPECT_LE((now_ns() - start_ns) / 1'000'000, 60u);
    EXPECT_EQ(tw_drain_steps, 0) << "left as it was";
}

}  // namespace
