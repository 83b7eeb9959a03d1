// The UART as the serial driver sees it: interrupt identification in priority order, the
// transmitter-empty rules, FIFO detection per chip, OUT2 gating, modem-status deltas, and the
// line side (backpressure, RTS holding the caller, DTR hanging up, nothing attached).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "pc/debug.h"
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
    pc::ModemLines modem() override { return lines; }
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
    u.pump(0);  // a byte, a CTS delta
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
    u.pump(0);  // no line: the byte leaves, the register is empty again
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
    u.pump(0);
    EXPECT_EQ(u.read(kMsr), 0x20 | 0x01 | 0x08);
    EXPECT_EQ(u.read(kMsr), 0x20);
}

constexpr uint64_t kChar = pc::Uart::kRxCharNs;

TEST(Uart, ReceiverTakesTheLineAtItsPaceWhileThereIsRoom) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.attach(&line);
    u.write(kIir, 0xC1);
    line.in = std::string(40, 'x');
    // Times from the first look at the line, and the FIFO level each look leaves.
    struct Look {
        uint64_t at_ns;
        size_t level;
    };
    for (Look l : {Look{0, 1}, Look{kChar / 2, 1}, Look{kChar, 2}, Look{4 * kChar, 5},
                   Look{100 * kChar, 16}}) {
        u.pump(l.at_ns);
        EXPECT_EQ(u.rx_level(), l.level) << l.at_ns;
    }
    EXPECT_EQ(line.in.size(), 24u);  // the rest waits on the line
    // Full: the time-out is the only thing still to come, then only a read makes room.
    EXPECT_EQ(u.next_rx_event_ns(), 100 * kChar + pc::Uart::kRxTimeoutNs);
    u.set_time(100 * kChar + pc::Uart::kRxTimeoutNs);
    EXPECT_EQ(u.next_rx_event_ns(), pc::Uart::kNever);
    // Room made after a long wait: the characters that fell due come at once, as far as
    // they fit.
    for (int i = 0; i < 10; ++i) u.read(kData);
    u.pump(101 * kChar);
    EXPECT_EQ(u.rx_level(), 16u);
    // A quiet line earns no credit: the next burst starts one character at a time.
    line.in.clear();
    for (int i = 0; i < 16; ++i) u.read(kData);
    u.pump(200 * kChar);
    line.in = "abc";
    u.pump(300 * kChar);
    EXPECT_EQ(u.rx_level(), 1u);
    EXPECT_EQ(u.next_rx_event_ns(), 301 * kChar);
}

// A burst whose characters the program has taken: the machine's wait lasts until a batch has
// fallen due instead of one character time (a paste woke the door for every few keys), and the
// batch then comes as fast as the program makes room, at the receiver's pace on average.
TEST(Uart, ABurstWaitsForABatchThatThenComesAtOnce) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.attach(&line);
    u.write(kIir, 0xC1);
    constexpr uint64_t kBatch = pc::Uart::kRxBatchChars;
    line.in = std::string(2 * kBatch, 'x');
    u.pump(0);
    ASSERT_EQ(u.rx_level(), 1u);
    u.read(kData);
    const uint64_t due = u.next_rx_event_ns();
    EXPECT_EQ(due, kBatch * kChar) << "one wait for the batch, not one for each character";
    size_t taken = 1;
    for (u.pump(due); u.rx_level() > 0; u.pump(due)) {
        while (u.rx_level() > 0) {
            u.read(kData);
            ++taken;
        }
    }
    EXPECT_EQ(taken, 1 + kBatch) << "every character due by then, and none before its time";
    EXPECT_EQ(u.next_rx_event_ns(), due + kBatch * kChar);
}

TEST(Uart, FifoCharacterTimeoutFourCharacterTimesAfterTheLastByte) {
    TestLine line;
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.attach(&line);
    u.write(kIer, 0x01);
    u.write(kIir, 0xC1);  // trigger level 14
    line.in = "abc";
    for (uint64_t t = 0; t <= 3 * kChar; t += kChar) u.pump(t);  // the last look finds none
    uint64_t last = 2 * kChar;
    EXPECT_EQ(u.rx_level(), 3u);
    EXPECT_EQ(u.next_rx_event_ns(), last + pc::Uart::kRxTimeoutNs);
    u.set_time(last + pc::Uart::kRxTimeoutNs - 1);
    EXPECT_EQ(u.read(kIir), 0xC1);
    u.set_time(last + pc::Uart::kRxTimeoutNs);
    EXPECT_EQ(u.read(kIir), 0xCC);
    EXPECT_EQ(u.read(kData), 'a');  // a read restarts the time-out
    EXPECT_EQ(u.read(kIir), 0xC1);
    u.set_time(last + 2 * pc::Uart::kRxTimeoutNs);
    EXPECT_EQ(u.read(kIir), 0xCC);
    // At the trigger level it is received data instead.
    line.in = std::string(20, 'z');
    for (uint64_t t = 20 * kChar; u.rx_level() < 14; t += kChar) u.pump(t);
    EXPECT_EQ(u.read(kIir), 0xC4);
}

// RTS dropped: the bytes the program has not seen go back to the modem's side and come again
// first when RTS rises; a byte whose data-ready was seen stays, and so do pushed bytes.
TEST(Uart, RtsDropGivesBackWhatTheProgramHasNotSeen) {
    struct Case {
        const char* name;
        bool peek_lsr;       // the program read LSR (data ready) before lowering RTS
        size_t keep;         // bytes left in the FIFO
    };
    for (Case c : {Case{"unseen", false, 0}, Case{"head seen", true, 1}}) {
        TestLine line;
        pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
        u.attach(&line);
        u.write(kIir, 0xC1);
        line.in = "abcdefgh";
        for (uint64_t t = 0; t < 5 * kChar; t += kChar) u.pump(t);
        ASSERT_EQ(u.rx_level(), 5u);
        EXPECT_EQ(u.read(kData), 'a');
        if (c.peek_lsr) u.read(kLsr);
        u.write(kMcr, 0x09);
        EXPECT_FALSE(line.rts) << c.name;
        EXPECT_EQ(u.rx_level(), c.keep) << c.name;
        EXPECT_EQ(u.rx_held(), 4 - c.keep) << c.name;
        u.pump(50 * kChar);
        EXPECT_EQ(u.rx_level(), c.keep) << c.name;  // nothing comes while RTS is low
        EXPECT_EQ(line.in, "fgh") << c.name;
        u.write(kMcr, 0x0B);
        std::string got;
        for (uint64_t t = 60 * kChar; got.size() < 7; t += kChar) {
            u.pump(t);
            while (u.read(kLsr) & 0x01) got.push_back(static_cast<char>(u.read(kData)));
        }
        EXPECT_EQ(got, "bcdefgh") << c.name;
    }
    pc::Uart u(pc::UartModel::i16550A, 0x3F8, 4);
    u.write(kIir, 0xC1);
    u.inject_rx('!');  // off the wire regardless of RTS
    u.write(kMcr, 0x09);
    EXPECT_EQ(u.rx_level(), 1u);
}

TEST(Uart, BackpressureKeepsTheHoldingRegisterFull) {
    TestLine line;
    line.accept = 0;
    pc::Uart u(pc::UartModel::i8250, 0x3F8, 4);
    u.attach(&line);
    u.write(kIer, 0x02);
    u.read(kIir);
    u.write(kData, 'Q');
    u.pump(0);
    EXPECT_TRUE(u.tx_blocked());
    EXPECT_EQ(u.read(kLsr) & 0x20, 0);
    EXPECT_EQ(u.read(kIir), 0x01);
    line.accept = 1;
    u.pump(0);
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

TEST(Debug, SettingWords) {
    struct Case {
        const char* text;
        uint8_t bits;
    };
    for (Case c : {Case{nullptr, 0}, Case{"", 0}, Case{"ansi", pc::debug::kAnsi},
                   Case{"uart", pc::debug::kUart}, Case{"ansi,uart", 3}, Case{"uart ansi", 3},
                   Case{"all", 3}, Case{"1", 3}, Case{"0", 0}, Case{"ANSI", 0}, Case{"tty,uart", 2}}) {
        EXPECT_EQ(pc::debug::parse(c.text), c.bits) << (c.text ? c.text : "(unset)");
    }
}

// The register trace: every access by its register's name (the divisor latch's while LCR
// selects it), and the line error counts after an LSR read that shows an error.
TEST(Debug, UartRegisterTrace) {
    char path[] = "/tmp/quin-uart-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("DOORKIT_DEBUG_FILE", path, 1);
    sim::Options opts;
    opts.machine.debug = pc::debug::kUart;
    sim::SimHost host{opts};
    pc::Machine m{host, opts.machine};
    pc::set_machine(&m);
    host.caller(0);
    pc::outp(0x3F8 + kLcr, 0x83);
    pc::outp(0x3F8 + kData, 0x0C);
    pc::outp(0x3F8 + kLcr, 0x03);
    pc::outp(0x3F8 + kData, 'A');
    (void)pc::inp(0x3F8 + kMsr);
    pc::Uart& u = m.uart(0);
    u.inject_rx('x');
    u.inject_rx('y');  // the receiver (no FIFO) is full: an overrun
    u.inject_line_error(0x08);
    (void)pc::inp(0x3F8 + kLsr);
    pc::set_machine(nullptr);
    pc::debug::flush_trace();
    unsetenv("DOORKIT_DEBUG_FILE");
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    unlink(path);
    const std::string t = text.str();
    for (const char* want : {"COM1 write LCR 83h", "COM1 write DLL 0Ch", "COM1 write LCR 03h",
                             "COM1 write THR 41h", "COM1 read  MSR B0h",
                             "COM1 read  LSR 6Bh (overruns 1, framing errors 1)"}) {
        EXPECT_NE(t.find(want), std::string::npos) << want << " in:\n" << t;
    }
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
