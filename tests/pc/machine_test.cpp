// The machine core: the 8259's mask and end of interrupt, timer ticks from the host clock
// (never lost, never doubled, caught up after a long blocking call), the vector table and the
// interrupt flag.
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/check.h"
#include "pc/pic.h"
#include "sim/sim.h"

namespace {

struct MachineTest : ::testing::Test {
    sim::Options opts;
    sim::SimHost host{opts};
    pc::Machine m{host, opts.machine};
    void SetUp() override { pc::set_machine(&m); }
    void TearDown() override { pc::set_machine(nullptr); }
};

TEST(Pic, MaskPriorityAndEndOfInterrupt) {
    pc::Pic pic;
    pic.write(0x21, 0x00);
    pic.set_level(4, true);
    pic.set_level(3, true);
    EXPECT_EQ(pic.next_deliverable(), 3);  // lower number, higher priority
    pic.acknowledge(3);
    EXPECT_EQ(pic.next_deliverable(), -1);  // IRQ 4 waits behind IRQ 3 in service
    pic.pulse(0);
    EXPECT_EQ(pic.next_deliverable(), 0);  // the timer preempts
    pic.acknowledge(0);
    pic.write(0x20, 0x20);  // non-specific EOI ends the highest: IRQ 0
    EXPECT_EQ(pic.isr(), 0x08);
    pic.write(0x20, 0x20);
    EXPECT_EQ(pic.next_deliverable(), 4);
    pic.write(0x21, 0x10);  // masked
    EXPECT_EQ(pic.next_deliverable(), -1);
    pic.set_level(4, false);  // withdrawn before it was taken
    pic.write(0x21, 0x00);
    EXPECT_EQ(pic.next_deliverable(), -1);
    // OCW3 selects which register port 20h reads.
    pic.set_level(5, true);
    pic.write(0x20, 0x0A);
    EXPECT_EQ(pic.read(0x20), 0x20);
    pic.acknowledge(5);
    pic.write(0x20, 0x0B);
    EXPECT_EQ(pic.read(0x20), 0x20);
}

// A request taken while one of the same or a higher priority is in service would break the
// nesting silently (an interrupt routine entered twice); the test builds stop there.
TEST(Pic, TakingARequestBlockedByOneInServiceIsCaught) {
    if (!pc::kChecks) GTEST_SKIP() << "invariant checks are off in this build";
    pc::Pic pic;
    pic.write(0x21, 0x00);
    pic.pulse(3);
    pic.acknowledge(3);
    pic.pulse(3);
    EXPECT_DEATH(pic.acknowledge(3), "same or higher priority is in service");
    pic.pulse(4);
    EXPECT_DEATH(pic.acknowledge(4), "same or higher priority is in service");
    pic.pulse(2);
    pic.acknowledge(2);  // a higher priority preempts
    EXPECT_EQ(pic.isr(), 0x0C);
}

int g_ticks = 0;
pc::Isr g_old_timer = nullptr;
void counting_timer(pc::Regs& r) {
    ++g_ticks;
    g_old_timer(r);
}

TEST_F(MachineTest, TicksOverSimulatedSecondsAreExact) {
    g_ticks = 0;
    g_old_timer = pc::get_vector(0x08);
    pc::set_vector(0x08, counting_timer);
    uint32_t bios_before = pc::bios::tick_count();
    // 1193182 / 65536 Hz: 60 s hold 1092.3 ticks.
    sim::run_for_ms(60'000);
    EXPECT_EQ(g_ticks, 1092);
    EXPECT_EQ(pc::bios::tick_count() - bios_before, 1092u);
    EXPECT_EQ(m.ticks_delivered(), 1092u);
    pc::set_vector(0x08, g_old_timer);
}

TEST_F(MachineTest, TicksCatchUpAfterABlockingCallOneByOne) {
    g_ticks = 0;
    g_old_timer = pc::get_vector(0x08);
    pc::set_vector(0x08, counting_timer);
    host.advance_ms(10'000);  // a program ran for 10 s
    pc::disable();
    pc::inp(0x21);  // flag clear: nothing is delivered
    EXPECT_EQ(g_ticks, 0);
    pc::enable();  // every tick that fell due, each through the handler and its EOI
    EXPECT_EQ(g_ticks, 182);
    pc::enable();
    EXPECT_EQ(g_ticks, 182);  // never twice
    pc::set_vector(0x08, g_old_timer);
}

TEST_F(MachineTest, BiosTickCountStartsAtTheTimeOfDay) {
    // 10:00:00 is 36000 s after midnight: 655433 ticks (0x1800B0 a day).
    EXPECT_EQ(m.bios_ticks(), 655433u);
    pc::dos::Date d = pc::dos::get_date();
    pc::dos::Time t = pc::dos::get_time();
    EXPECT_EQ(d.year, 1992);
    EXPECT_EQ(d.month, 9);
    EXPECT_EQ(d.day, 19);
    EXPECT_EQ(d.weekday, 6);
    EXPECT_EQ(t.hour, 10);
    sim::run_for_ms(61'500);
    t = pc::dos::get_time();
    EXPECT_EQ(t.minute, 1);
    EXPECT_EQ(t.second, 1);
    EXPECT_EQ(t.hundredths, 50);
}

int g_calls = 0;
pc::Isr g_old21 = nullptr;
void dos_hook(pc::Regs& r) {
    ++g_calls;
    g_old21(r);
}

TEST_F(MachineTest, VectorsChainThroughDosServices) {
    g_calls = 0;
    pc::Regs r;
    r.ax = 0x3521;
    pc::int86(0x21, r);
    g_old21 = r.isr;
    ASSERT_NE(g_old21, nullptr);
    r.ax = 0x2521;
    r.isr = dos_hook;
    pc::int86(0x21, r);
    EXPECT_EQ(pc::get_vector(0x21), dos_hook);
    pc::dos::get_time();  // the hook sees the wrappers' own calls
    EXPECT_EQ(g_calls, 1);
    pc::set_vector(0x21, g_old21);
}

TEST_F(MachineTest, UnknownPortsReadFF) {
    EXPECT_EQ(pc::inp(0x300), 0xFF);
    pc::outp(0x300, 0x12);
    EXPECT_EQ(pc::inp(0x300), 0xFF);
}

TEST_F(MachineTest, IdlePollingMovesVirtualTimeInsteadOfSpinning) {
    // A foreground that polls the keyboard without a key: the machine idles, time moves to
    // the scripted key.
    host.key(5000, "Enter");
    uint16_t k = pc::bios::read_key();
    EXPECT_EQ(k, pc::key::kEnter);
    EXPECT_GE(host.now_ms(), 5000u);
    EXPECT_LT(host.now_ms(), 5100u);
    uint16_t w = 0;
    int polls = 0;
    host.type(7000, "x");
    while (!pc::bios::key_waiting(w)) ++polls;
    EXPECT_EQ(w & 0xFF, 'x');
    EXPECT_LT(polls, 2000);
}

TEST_F(MachineTest, ALoopThatOnlyRewritesRegistersStillLetsTimePass) {
    // A driver waiting for its transmitter by kicking IER (0, then back) while a slow line
    // holds the last byte: the writes change a register each time, yet time must move on to
    // the moment the line takes the byte.
    auto& c = host.caller(0);
    c.set_line_cps(100);
    pc::outp(0x3F8, 'a');
    pc::outp(0x3F8, 'b');  // the line takes one byte now, the next 10 ms later
    int kicks = 0;
    while (!(pc::inp(0x3F8 + 5) & 0x40) && kicks < 100000) {
        pc::outp(0x3F9, 0x00);
        pc::outp(0x3F9, 0x0B);
        ++kicks;
    }
    EXPECT_EQ(c.received(), "ab");
    EXPECT_LT(kicks, 1000);
}

int g_signal = 0;
void on_signal(pc::Regs& r) { g_signal = r.ax; }
bool g_break = false;
void on_break(pc::Regs&) { g_break = true; }

TEST_F(MachineTest, CtrlBreakAndHostSignalsReachTheirVectors) {
    pc::set_vector(pc::kHostSignalVector, on_signal);
    pc::set_vector(0x23, on_break);
    g_signal = 0;
    g_break = false;
    host.signal(100, 15);
    host.ctrl_break(200);
    sim::run_for_ms(150);
    EXPECT_EQ(g_signal, 15);
    EXPECT_FALSE(g_break);
    sim::run_for_ms(100);
    EXPECT_TRUE(g_break);
}

// A host whose clock is costly is read on a few safe points only; between reads the machine
// does not look at its devices, and what a UART transmits waits in it for the next look. A
// transmitter-empty driven sender (one byte queued at a time with the flag cleared, then an
// IER kick, as a serial driver does) must still get every byte out, in order, once it waits for
// the transmitter to empty, with no more interrupts than bytes, and the timer ticks as they fell
// due.
struct CostlyClockHost : sim::SimHost {
    using sim::SimHost::SimHost;
    bool clock_is_costly() const override { return true; }
};

std::string g_ring;
int g_thre_irqs = 0;
void thre_isr(pc::Regs&) {
    ++g_thre_irqs;
    while ((pc::inp(0x3FA) & 0x0F) == 0x02) {
        if (g_ring.empty()) {
            pc::outp(0x3F9, 0x01);  // nothing left: transmitter interrupt off
            break;
        }
        pc::outp(0x3F8, static_cast<uint8_t>(g_ring.front()));
        g_ring.erase(0, 1);
    }
    pc::outp(0x20, 0x20);
}

// A driver's wait for the end of transmission: its ring empty, then the UART's transmitter.
void wait_until_sent() {
    for (int polls = 0; polls < 100000; ++polls) {
        pc::disable();
        const bool queued = !g_ring.empty();
        pc::enable();
        if (!queued && (pc::inp(0x3FD) & 0x40)) return;
    }
}

struct Sent {
    std::string received;
    int irqs;
    uint64_t ticks;
};

Sent send_by_thre(sim::SimHost& host, const sim::Options& opts) {
    pc::Machine m{host, opts.machine};
    pc::set_machine(&m);
    auto& c = host.caller(0);
    g_ring.clear();
    g_thre_irqs = 0;
    pc::set_vector(0x0C, thre_isr);
    pc::outp(0x21, pc::inp(0x21) & ~0x10);
    pc::outp(0x3F9, 0x01);
    const std::string text = "non-stop text through the ring";
    for (char ch : text) {
        pc::disable();
        g_ring.push_back(ch);
        pc::outp(0x3F9, 0x01);
        pc::outp(0x3F9, 0x03);  // the kick
        pc::enable();
    }
    host.advance_ms(1000);  // the program was busy for a second: its ticks fall due
    for (int i = 0; i < 64; ++i) pc::inp(0x21);
    wait_until_sent();
    Sent s{c.received(), g_thre_irqs, m.ticks_delivered()};
    pc::set_machine(nullptr);
    return s;
}

TEST(CostlyClock, InterruptsAndBytesComeAsWithACheapClock) {
    sim::Options opts;
    sim::SimHost cheap{opts};
    CostlyClockHost costly{opts};
    Sent a = send_by_thre(cheap, opts);
    Sent b = send_by_thre(costly, opts);
    EXPECT_EQ(a.received, "non-stop text through the ring");
    EXPECT_EQ(b.received, a.received);
    // One interrupt a byte through a one-byte holding register, and the last that finds the
    // ring empty.
    EXPECT_LE(b.irqs, static_cast<int>(a.received.size()) + 1);
    EXPECT_EQ(a.ticks, 18u);
    EXPECT_EQ(b.ticks, a.ticks);
}

// With the FIFO on, a driver that writes up to 15 bytes at each transmitter-empty interrupt
// sends them in bursts on a costly clock: the bytes that came while the FIFO was still full
// go together at the next interrupt.
void burst_isr(pc::Regs&) {
    ++g_thre_irqs;
    if ((pc::inp(0x3FA) & 0x0F) == 0x02) {
        if (g_ring.empty()) pc::outp(0x3F9, 0x01);
        for (int i = 0; i < 15 && !g_ring.empty(); ++i) {
            pc::outp(0x3F8, static_cast<uint8_t>(g_ring.front()));
            g_ring.erase(0, 1);
        }
    }
    pc::outp(0x20, 0x20);
}

TEST(CostlyClock, AFifoDriverSendsInBursts) {
    sim::Options opts;
    CostlyClockHost host{opts};
    pc::Machine m{host, opts.machine};
    pc::set_machine(&m);
    auto& c = host.caller(0);
    g_ring.clear();
    g_thre_irqs = 0;
    pc::set_vector(0x0C, burst_isr);
    pc::outp(0x21, pc::inp(0x21) & ~0x10);
    pc::outp(0x3FA, 0xC1);
    pc::outp(0x3F9, 0x01);
    std::string text;
    for (int i = 0; i < 600; ++i) text.push_back(static_cast<char>('a' + i % 26));
    for (char ch : text) {
        pc::disable();
        g_ring.push_back(ch);
        pc::enable();
        pc::outp(0x3F9, 0x01);
        pc::outp(0x3F9, 0x03);
    }
    wait_until_sent();
    EXPECT_EQ(c.received(), text);
    EXPECT_LE(g_thre_irqs, 600 / 15 * 2);
    pc::set_machine(nullptr);
}

}  // namespace
