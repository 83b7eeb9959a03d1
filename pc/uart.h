// One serial port: an 8250, 16450 or 16550A UART at a base I/O address, its register file, the
// receive and transmit FIFOs (one byte deep without a FIFO), its interrupt sources and its
// interrupt output, and the host Line on its far side. Line control and the divisor are kept
// for the program to read back; they are never applied to the host.
//
// References: the 8250/16450 and 16550A data sheets (register map, IIR priorities, THRE
// interrupt rules, FIFO control and the character time-out).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/line.h"
#include "pc/machine.h"

namespace pc {

namespace uart_reg {
constexpr uint8_t kData = 0;  // RBR (read), THR (write); DLL with DLAB
constexpr uint8_t kIer = 1;   // interrupt enable; DLM with DLAB
constexpr uint8_t kIir = 2;   // interrupt identification (read), FIFO control (write)
constexpr uint8_t kLcr = 3;
constexpr uint8_t kMcr = 4;
constexpr uint8_t kLsr = 5;
constexpr uint8_t kMsr = 6;
constexpr uint8_t kScratch = 7;
}  // namespace uart_reg

namespace uart_bit {
constexpr uint8_t kIerRx = 0x01, kIerThre = 0x02, kIerLine = 0x04, kIerModem = 0x08;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrErrors = 0x1E;
constexpr uint8_t kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;
constexpr uint8_t kLcrDlab = 0x80;
// IIR cause codes (bits 3-0) in priority order, and the FIFO state bits 7-6.
constexpr uint8_t kIirNone = 0x01, kIirLine = 0x06, kIirRx = 0x04, kIirTimeout = 0x0C;
constexpr uint8_t kIirThre = 0x02, kIirModem = 0x00, kIirFifo = 0xC0;
}  // namespace uart_bit

class Uart {
public:
    static constexpr size_t kFifoDepth = 16;

    Uart(UartModel model, uint16_t base, uint8_t irq);

    // Register access by offset from the base. write() returns true when the port's state
    // changed (the machine's idle detection counts that as progress); for IER, only when what
    // the port signals changed.
    uint8_t read(uint8_t reg);
    bool write(uint8_t reg, uint8_t value);

    // Moves bytes between the UART and its line and samples the modem lines. True when a
    // byte moved or a modem line changed.
    bool pump();

    void attach(Line* line);
    Line* line() const { return line_; }
    bool has_line() const { return line_ != nullptr; }
    // The last pump offered bytes that the line refused.
    bool tx_blocked() const { return tx_blocked_; }
    // The interrupt output towards the 8259: a cause pending and OUT2 set.
    bool irq_line() const;

    UartModel model() const { return model_; }
    uint16_t base() const { return base_; }
    uint8_t irq() const { return irq_; }

    // Test access: register values without the side effects of reading them.
    uint8_t ier() const { return ier_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t iir_peek() const;
    uint8_t lsr_peek() const;
    uint8_t msr_peek() const { return static_cast<uint8_t>(msr_lines_ | msr_delta_); }
    bool fifo_enabled() const { return fifo_enabled_; }
    size_t rx_level() const { return rx_count_; }
    size_t tx_level() const { return tx_count_; }
    uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
    // Test access: a byte straight into the receiver as if it came off the wire (an overrun
    // when the receiver is full), and line errors (LSR bits 1-4).
    void inject_rx(uint8_t byte);
    void inject_line_error(uint8_t lsr_bits);

private:
    size_t capacity() const { return fifo_enabled_ ? kFifoDepth : 1; }
    uint8_t cause() const;
    void push_rx(uint8_t byte);
    void write_fcr(uint8_t value);
    void sample_modem(bool deltas);

    UartModel model_;
    uint16_t base_;
    uint8_t irq_;
    Line* line_ = nullptr;

    std::array<uint8_t, kFifoDepth> rx_{};
    size_t rx_head_ = 0, rx_count_ = 0;
    std::array<uint8_t, kFifoDepth> tx_{};
    size_t tx_count_ = 0;
    uint8_t last_rx_ = 0;

    uint8_t ier_ = 0;
    uint8_t lcr_ = 0x03;  // 8 data bits, no parity, 1 stop bit, as a BBS leaves the port
    uint8_t mcr_ = uart_bit::kMcrDtr | uart_bit::kMcrRts | uart_bit::kMcrOut2;
    uint8_t dll_ = 0x03, dlm_ = 0x00;  // 38400 bps
    uint8_t scratch_ = 0;
    uint8_t lsr_errors_ = 0;
    uint8_t msr_lines_ = 0, msr_delta_ = 0;
    bool fifo_enabled_ = false;
    size_t rx_trigger_ = 1;
    bool thre_pending_ = false;  // the transmitter-empty interrupt source
    bool rx_quiet_ = false;      // the last pump found the line quiet: FIFO time-out condition
    bool tx_blocked_ = false;
};

}  // namespace pc
