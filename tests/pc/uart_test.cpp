// The UART as the serial driver sees it: interrupt identification in priority order, the
// transmitter-empty rules, FIFO detection per chip, OUT2 gating, modem-status deltas, and the
// line side (backpressure, RTS holding the caller, DTR hanging up, nothing attached).
#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "sim/sim.h"

namespace {

using namespace pc::uart_reg;

struct TestLine : pc::Line {
    std::string in, out;
    size_t accept = ~size_t{0};
    pc::ModemLines lines{true, true, true};
    bool dtr = true, rts = true;
    size_t read(uint8_t* buf, size_t max) override {
        size_t n = std::min(max, in.size());
        std::copy_n(in.begin(), n, buf);
        in.erase(0, n);
        return n;
    }
    size_t write(const uint8_t* buf, size_t n) override {
        n = std::min(n, accept);
        out.append(reinterpret_cast<const char*>(buf), n);
        return n;
    }
    pc::ModemLines modem() const override { return lines; }
    void set_dtr(bool on) override { dtr = on; }
    void set_rts(bool on) override { rts = on; }
};

TEST(Uart, FifoDetectionAnswersPerChip) {
    struct Case {
        pc::UartModel model;
        uint8_t iir;
        uint8_t scratch;
    };
    for (Case c : {Case{pc::UartModel::i8250, 0x01, 0xFF}, Case{pc::UartModel::i16450, 0x01, 0x5A},
                   Case{pc::UartModel::i16550A, 0xC1, 0x5A}}) {
        pc::Uart u(c.model, 0x3F8, 4);
        u.write(kIir, 0xC1);
        EXPECT_EQ(u.read(kIir), c.iir) << int(c.model);
        u.write(kScratch, 0x5A);
        EXPECT_EQ(u.read(kScratch), c.scratch) << int(c.model);
        u.write(kIir, 0x00);  // FIFO off again
        EXPECT_EQ(u.read(kIir) & 0xC0, 0);
    }
}

TEST(Uart, InterruptIdentificationInPriorityOrder) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16450, 0x3F8, 4);
    u.attach(&line);
    u.read(kMsr);
    u.write(kIer, 0x0F);  // everything; the empty holding register raises THRE at once
    line.lines.cts = false;
    line.in = "A";
    u.pump();  // a byte, a CTS delta
    u.inject_line_error(0x08);
    // Each step reads the register that clears the reported cause.
    struct Step {
        uint8_t iir;
        uint8_t clear_reg;
    };
    for (Step s : {Step{0x06, kLsr}, Step{0x04, kData}, Step{0x02, kIir}, Step{0x00, kMsr}}) {
        EXPECT_EQ(u.read(kIir), s.iir);
        u.read(s.clear_reg);
    }
    EXPECT_EQ(u.read(kIir), 0x01);
}

TEST(Uart, TransmitterEmptyRearmsOnlyOnARisingEnable) {
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.write(kIer, 0x0D);
    EXPECT_EQ(u.read(kIir), 0x01);
    u.write(kIer, 0x0B);  // enabling it with the register empty raises it
    EXPECT_EQ(u.read(kIir), 0x02);
    EXPECT_EQ(u.read(kIir), 0x01);  // reading IIR while it was the cause cleared it
    u.write(kIer, 0x0B);            // still enabled: no new edge
    EXPECT_EQ(u.read(kIir), 0x01);
    u.write(kIer, 0x00);
    u.write(kIer, 0x0B);  // the driver's kick
    EXPECT_EQ(u.read(kIir), 0x02);
    u.write(kData, 'x');  // writing the holding register clears it
    EXPECT_EQ(u.read(kIir), 0x01);
    u.pump();  // no line: the byte leaves, the register is empty again
    EXPECT_EQ(u.read(kIir), 0x02);
}

TEST(Uart, Out2GatesTheInterruptLine) {
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.write(kMcr, 0x03);
    u.write(kIer, 0x02);
    EXPECT_EQ(u.iir_peek(), 0x02);
    EXPECT_FALSE(u.irq_line());
    u.write(kMcr, 0x0B);
    EXPECT_TRUE(u.irq_line());
}

TEST(Uart, ModemStatusDeltasUntilRead) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.attach(&line);
    EXPECT_EQ(u.read(kMsr), 0xB0);
    line.lines.cts = false;
    line.lines.dcd = false;
    u.pump();
    EXPECT_EQ(u.read(kMsr), 0x20 | 0x01 | 0x08);
    EXPECT_EQ(u.read(kMsr), 0x20);
}

TEST(Uart, FifoCharacterTimeoutBelowTheTriggerLevel) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.attach(&line);
    u.write(kIer, 0x01);
    u.write(kIir, 0xC1);  // trigger level 14
    line.in = "abc";
    u.pump();
    EXPECT_EQ(u.read(kIir), 0xC1);  // the bytes just came: no time-out yet
    u.pump();                       // the line stayed quiet
    EXPECT_EQ(u.read(kIir), 0xCC);
    EXPECT_EQ(u.read(kData), 'a');
    line.in = std::string(20, 'z');
    u.pump();
    EXPECT_EQ(u.rx_level(), 16u);  // the FIFO takes what fits; the rest waits on the line
    EXPECT_EQ(line.in.size(), 6u);
    EXPECT_EQ(u.read(kIir), 0xC4);
}

TEST(Uart, BackpressureKeepsTheHoldingRegisterFull) {
    TestLine line;
    line.accept = 0;
    pc::Uart u(pc::UartModel::i8250, 0x3F8, 4);
    u.attach(&line);
    u.write(kIer, 0x02);
    u.read(kIir);
    u.write(kData, 'Q');
    u.pump();
    EXPECT_TRUE(u.tx_blocked());
    EXPECT_EQ(u.read(kLsr) & 0x20, 0);
    EXPECT_EQ(u.read(kIir), 0x01);
    line.accept = 1;
    u.pump();
    EXPECT_EQ(line.out, "Q");
    EXPECT_EQ(u.read(kLsr) & 0x60, 0x60);
    EXPECT_EQ(u.read(kIir), 0x02);
}

struct SerialMachine : ::testing::Test {
    sim::Options opts;
    sim::SimHost host{opts};
    pc::Machine m{host, opts.machine};
    void SetUp() override { pc::set_machine(&m); }
    void TearDown() override { pc::set_machine(nullptr); }
};

TEST_F(SerialMachine, NothingAttachedReadsCarrierAbsent) {
    EXPECT_EQ(pc::inp(0x2F8 + kMsr) & 0x80, 0);
    host.caller(0);
    EXPECT_EQ(pc::inp(0x3F8 + kMsr) & 0xB0, 0xB0);
}

TEST_F(SerialMachine, RtsLowHoldsTheCallerExceptPushedBytes) {
    auto& c = host.caller(0);
    pc::outp(0x3F8 + kMcr, 0x09);  // RTS dropped
    EXPECT_FALSE(c.rts());
    c.send(10, "held");
    c.push(20, "!");  // ahead of nothing: "held" came first, so it waits too
    sim::run_for_ms(100);
    EXPECT_EQ(pc::inp(0x3F8 + kLsr) & 0x01, 0);
    pc::outp(0x3F8 + kMcr, 0x0B);
    std::string got;
    for (int i = 0; i < 50 && got.size() < 5; ++i) {
        if (pc::inp(0x3F8 + kLsr) & 0x01) got += static_cast<char>(pc::inp(0x3F8));
    }
    EXPECT_EQ(got, "held!");
    pc::outp(0x3F8 + kMcr, 0x09);
    c.push(200, "X");
    sim::run_for_ms(300);
    EXPECT_EQ(pc::inp(0x3F8 + kLsr) & 0x01, 0x01);
    EXPECT_EQ(pc::inp(0x3F8), 'X');
}

TEST_F(SerialMachine, LoweringDtrHangsUp) {
    auto& c = host.caller(0);
    EXPECT_EQ(pc::inp(0x3F8 + kMsr) & 0x80, 0x80);
    pc::outp(0x3F8 + kMcr, 0x00);
    EXPECT_TRUE(c.hung_up());
    EXPECT_EQ(pc::inp(0x3F8 + kMsr) & 0x88, 0x08);  // carrier gone, with its delta
}

// An interrupt-driven echo through the 8259 on the simulated machine: the receive interrupt
// reaches the handler at vector 0Ch only with OUT2 set and IRQ 4 unmasked.
int g_rx_irqs = 0;
void echo_isr(pc::Regs&) {
    ++g_rx_irqs;
    while (pc::inp(0x3F8 + kLsr) & 0x01) pc::outp(0x3F8, pc::inp(0x3F8));
    pc::outp(0x20, 0x20);
}

TEST_F(SerialMachine, ReceiveInterruptReachesTheVector) {
    g_rx_irqs = 0;
    auto& c = host.caller(0);
    pc::set_vector(0x0C, echo_isr);
    pc::outp(0x3F8 + kIer, 0x01);
    c.send(100, "hi");
    sim::run_for_ms(200);
    EXPECT_EQ(g_rx_irqs, 0);  // IRQ 4 is masked as the BIOS left it
    pc::outp(0x21, pc::inp(0x21) & ~0x10);
    sim::run_for_ms(10);
    EXPECT_EQ(g_rx_irqs, 1);
    EXPECT_EQ(c.received(), "hi");
    pc::outp(0x3F8 + kMcr, 0x03);  // OUT2 off: no more interrupts
    c.send(300, "x");
    sim::run_for_ms(200);
    EXPECT_EQ(g_rx_irqs, 1);
    EXPECT_EQ(pc::uart(1).rx_level(), 1u);
}

}  // namespace
