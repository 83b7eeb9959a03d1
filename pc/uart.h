// One serial port: an 8250, 16450 or 16550A UART at a base I/O address, its register file, the
// receive and transmit FIFOs (one byte deep without a FIFO), its interrupt sources and its
// interrupt output, and the host Line on its far side. Line control and the divisor are kept
// for the program to read back; they are never applied to the host.
//
// The receiver takes bytes from the Line at the pace of a nominal line (kRxBitsPerSecond, ten
// bits a character), one character time apart, and only while it has room: a burst from the
// caller trickles in as it would over a wire instead of filling the FIFO at once, and the FIFO
// character time-out fires four character times after the last byte came or was read. The far
// side is a modem that honours RTS character by character: while RTS is low nothing more is
// taken from the Line, and the bytes the program had not yet seen in the receiver when RTS
// dropped go back to the modem's side, to come again first once RTS rises. A driver that
// lowers RTS at its high-water mark therefore never reads a byte it would have to drop. Bytes
// pushed past RTS (the simulator's push) are not held back and not given back.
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
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrFraming = 0x08, kLsrErrors = 0x1E;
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
    // The nominal line of the receive side. The host's lines (sockets, pipes, ptys) have no
    // speed of their own; this one is fast enough for pastes and uploads and still paces a
    // burst character by character.
    static constexpr uint64_t kRxBitsPerSecond = 921600;
    static constexpr uint64_t kRxCharNs = (10 * 1'000'000'000ull + kRxBitsPerSecond - 1) /
                                          kRxBitsPerSecond;
    static constexpr uint64_t kRxTimeoutNs = 4 * kRxCharNs;  // the FIFO character time-out
    // Characters a receiver that had no room may catch up on at once when room comes.
    static constexpr uint64_t kRxMaxBacklogChars = 4096;
    // Characters of a burst a waiting machine lets fall due before it looks again.
    static constexpr uint64_t kRxBatchChars = kRxMaxBacklogChars;
    static constexpr uint64_t kNever = ~uint64_t{0};

    Uart(UartModel model, uint16_t base, uint8_t irq);

    // Register access by offset from the base, at the time of the last set_time() or pump().
    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t value);
    // The registers a serial driver touches for every byte, inline for the machine's quick
    // port path; read() and write() use them too. With the divisor latch not selected (LCR
    // bit 7 clear, which the caller makes sure of), write_quick() does what write() does and
    // returns true for THR, IER and an MCR write that changes nothing; otherwise it does
    // nothing and returns false (the caller then takes write()).
    [[gnu::always_inline]] uint8_t read_lsr() {
        const uint8_t v = lsr_peek();
        if (lsr_errors_) {
            lsr_errors_ = 0;
            update_irq();
        }
        if (v & uart_bit::kLsrDataReady) rx_head_seen_ = true;
        return v;
    }
    [[gnu::always_inline]] uint8_t read_iir() {
        using namespace uart_bit;
        const uint8_t v = iir_peek();
        if ((v & 0x0F) == kIirThre) {
            thre_pending_ = false;
            update_irq();
        }
        if ((v & 0x0F) == kIirRx || (v & 0x0F) == kIirTimeout) rx_head_seen_ = true;
        return v;
    }
    [[gnu::always_inline]] uint8_t read_msr() {
        const uint8_t v = msr_peek();
        if (msr_delta_) {
            msr_delta_ = 0;
            update_irq();
        }
        return v;
    }
    [[gnu::always_inline]] bool write_quick(uint32_t reg, uint8_t value) {
        switch (reg) {
            case uart_reg::kData:
                write_thr(value);
                return true;
            case uart_reg::kIer:
                write_ier(value);
                return true;
            case uart_reg::kMcr:
                return (value & 0x1F) == mcr_;  // the driver rewrites MCR for every byte
            default:
                return false;
        }
    }
    // The machine's monotonic time in ns (never goes back).
    void set_time(uint64_t now_ns);

    // At now_ns: moves bytes between the UART and its line and samples the modem lines. True
    // when a byte moved or a modem line changed.
    bool pump(uint64_t now_ns);
    // When the receive side next changes by itself (a byte falls due, the character time-out
    // fires), for the machine's idle wait; kNever when nothing is due.
    uint64_t next_rx_event_ns() const;

    void attach(Line* line);
    Line* line() const { return line_; }
    bool has_line() const { return line_ != nullptr; }
    // The last pump offered bytes that the line refused.
    bool tx_blocked() const { return tx_blocked_; }
    // The interrupt output towards the 8259: a cause pending and OUT2 set. Kept as state,
    // worked out again (update_irq) only where one of its inputs changes: IER, MCR, the LSR
    // error bits, the MSR deltas, the FIFO level and time-out, the transmitter-empty source.
    bool irq_line() const { return irq_out_; }

    UartModel model() const { return model_; }
    uint16_t base() const { return base_; }
    uint8_t irq() const { return irq_; }

    // Test access: register values without the side effects of reading them.
    uint8_t ier() const { return ier_; }
    uint8_t lcr() const { return lcr_; }
    uint8_t mcr() const { return mcr_; }
    uint8_t iir_peek() const {
        return static_cast<uint8_t>(cause() | (fifo_enabled_ ? uart_bit::kIirFifo : 0));
    }
    [[gnu::always_inline]] uint8_t lsr_peek() const {
        uint8_t v = lsr_errors_;
        if (rx_count_) v |= uart_bit::kLsrDataReady;
        if (tx_count_ == 0) v |= uart_bit::kLsrThre | uart_bit::kLsrTemt;
        return v;
    }
    uint8_t msr_peek() const { return static_cast<uint8_t>(msr_lines_ | msr_delta_); }
    bool fifo_enabled() const { return fifo_enabled_; }
    size_t rx_level() const { return rx_count_; }
    // Bytes given back to the line side when RTS dropped, not yet taken again.
    size_t rx_held() const { return held_count_; }
    size_t tx_level() const { return tx_count_; }
    uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
    // Test access: a byte straight into the receiver as if it came off the wire (an overrun
    // when the receiver is full; never given back at RTS drop), and line errors (LSR bits 1-4).
    void inject_rx(uint8_t byte);
    void inject_line_error(uint8_t lsr_bits);
    // Line errors since the start, for the register trace (debug.h): bytes that found the
    // receiver full, and characters with a framing error.
    uint32_t overruns() const { return overruns_; }
    uint32_t framing_errors() const { return framing_errors_; }

private:
    struct RxByte {
        uint8_t byte = 0;
        bool pushed = false;  // sent past a low RTS: stays when RTS drops
    };
    size_t capacity() const { return fifo_enabled_ ? kFifoDepth : 1; }
    // The highest-priority pending interrupt source, as IIR bits 3-0.
    uint8_t cause() const {
        using namespace uart_bit;
        if ((ier_ & kIerLine) && lsr_errors_) return kIirLine;
        if (ier_ & kIerRx) {
            if (fifo_enabled_) {
                if (rx_count_ >= rx_trigger_) return kIirRx;
                if (timeout_fired()) return kIirTimeout;
            } else if (rx_count_ > 0) {
                return kIirRx;
            }
        }
        if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
        if ((ier_ & kIerModem) && msr_delta_) return kIirModem;
        return kIirNone;
    }
    // The pending sources as IER bits: cause() is the highest of sources() & IER.
    uint8_t sources() const {
        using namespace uart_bit;
        bool rx = fifo_enabled_ ? rx_count_ >= rx_trigger_ || timeout_fired() : rx_count_ > 0;
        return static_cast<uint8_t>((lsr_errors_ ? kIerLine : 0) | (rx ? kIerRx : 0) |
                                    (thre_pending_ ? kIerThre : 0) | (msr_delta_ ? kIerModem : 0));
    }
    // A source changed: sources() again and the output.
    void update_irq() {
        sources_ = sources();
        update_output();
    }
    // Only IER or OUT2 changed: the output from the sources kept.
    [[gnu::always_inline]] void update_output() { irq_out_ = (mcr_ & uart_bit::kMcrOut2) != 0 && (sources_ & ier_) != 0; }
    // THR: a full holding register is overwritten (no FIFO) or the byte is lost (FIFO full),
    // as on the chips.
    [[gnu::always_inline]] void write_thr(uint8_t value) {
        if (tx_count_ < capacity()) {
            tx_[tx_count_++] = value;
        } else {
            tx_[tx_count_ - 1] = value;
        }
        if (thre_pending_) {
            thre_pending_ = false;
            sources_ = static_cast<uint8_t>(sources_ & ~uart_bit::kIerThre);
            update_output();
        }
    }
    [[gnu::always_inline]] void write_ier(uint8_t value) {
        const uint8_t old = ier_;
        if ((value & 0x0F) == old) return;
        ier_ = value & 0x0F;
        // Enabling the transmitter-empty interrupt while the holding register is empty raises
        // it at once.
        if (!(old & uart_bit::kIerThre) && (ier_ & uart_bit::kIerThre) && tx_count_ == 0) {
            thre_pending_ = true;
            sources_ |= uart_bit::kIerThre;
        }
        update_output();
    }
    // The 16550A's character time-out: data in the FIFO and neither a byte in nor a byte read
    // for four character times.
    bool timeout_fired() const {
        return fifo_enabled_ && rx_count_ > 0 && now_ns_ - rx_activity_ns_ >= kRxTimeoutNs;
    }
    void push_rx(RxByte b);
    void clear_rx();
    void give_back_unseen();
    bool receive();
    size_t take_from_line(RxByte* out, size_t max);
    void write_fcr(uint8_t value);
    void sample_modem(bool deltas);

    UartModel model_;
    uint16_t base_;
    uint8_t irq_;
    Line* line_ = nullptr;

    std::array<RxByte, kFifoDepth> rx_{};
    size_t rx_head_ = 0, rx_count_ = 0;
    std::array<uint8_t, kFifoDepth> tx_{};
    size_t tx_count_ = 0;
    uint8_t last_rx_ = 0;
    // The modem's side: bytes given back at RTS drop, oldest first. They and the receiver never
    // hold more than one FIFO's worth together: the line is read only once these are gone.
    std::array<RxByte, kFifoDepth> held_{};
    size_t held_count_ = 0;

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
    bool tx_blocked_ = false;
    uint8_t sources_ = 0;   // sources() as of the last update_irq()
    bool irq_out_ = false;  // irq_line()

    uint64_t now_ns_ = 0;
    uint64_t rx_next_ns_ = 0;      // earliest time the next character may come in
    uint64_t rx_activity_ns_ = 0;  // last byte in or read out: the time-out counts from here
    bool rx_line_busy_ = false;    // the last look found more than it took: look again when due
    bool rx_head_seen_ = false;    // the program saw data ready since it last read RBR
    uint32_t overruns_ = 0, framing_errors_ = 0;
};

}  // namespace pc
