// The UART: see uart.h. All interrupt state is derived in one place, cause(), from the pending
// sources and the enable register; the machine turns irq_line() into 8259 edges.
#include "pc/uart.h"

namespace pc {

using namespace uart_bit;

Uart::Uart(UartModel model, uint16_t base, uint8_t irq) : model_(model), base_(base), irq_(irq) {}

void Uart::attach(Line* line) {
    line_ = line;
    if (!line_) return;
    line_->set_dtr((mcr_ & kMcrDtr) != 0);
    line_->set_rts((mcr_ & kMcrRts) != 0);
    sample_modem(false);
}

void Uart::sample_modem(bool deltas) {
    uint8_t lines = 0;
    if (line_) {
        ModemLines m = line_->modem();
        lines = static_cast<uint8_t>((m.cts ? kMsrCts : 0) | (m.dsr ? kMsrDsr : 0) |
                                     (m.dcd ? kMsrDcd : 0));
    }
    if (deltas) {
        uint8_t changed = lines ^ msr_lines_;
        if (changed & kMsrCts) msr_delta_ |= kMsrDeltaCts;
        if (changed & kMsrDsr) msr_delta_ |= kMsrDeltaDsr;
        if (changed & kMsrDcd) msr_delta_ |= kMsrDeltaDcd;
    }
    msr_lines_ = lines;
}

uint8_t Uart::cause() const {
    if ((ier_ & kIerLine) && lsr_errors_) return kIirLine;
    if (ier_ & kIerRx) {
        if (fifo_enabled_) {
            if (rx_count_ >= rx_trigger_) return kIirRx;
            if (rx_count_ > 0 && rx_quiet_) return kIirTimeout;
        } else if (rx_count_ > 0) {
            return kIirRx;
        }
    }
    if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
    if ((ier_ & kIerModem) && msr_delta_) return kIirModem;
    return kIirNone;
}

uint8_t Uart::iir_peek() const {
    return static_cast<uint8_t>(cause() | (fifo_enabled_ ? kIirFifo : 0));
}

uint8_t Uart::lsr_peek() const {
    uint8_t v = lsr_errors_;
    if (rx_count_) v |= kLsrDataReady;
    if (tx_count_ == 0) v |= kLsrThre | kLsrTemt;
    return v;
}

bool Uart::irq_line() const { return cause() != kIirNone && (mcr_ & kMcrOut2); }

uint8_t Uart::read(uint8_t reg) {
    bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (reg & 7) {
        case uart_reg::kData:
            if (dlab) return dll_;
            if (rx_count_) {
                last_rx_ = rx_[rx_head_];
                rx_head_ = (rx_head_ + 1) % kFifoDepth;
                --rx_count_;
            }
            rx_quiet_ = false;  // reading restarts the time-out
            return last_rx_;
        case uart_reg::kIer:
            return dlab ? dlm_ : ier_;
        case uart_reg::kIir: {
            uint8_t v = iir_peek();
            if ((v & 0x0F) == kIirThre) thre_pending_ = false;
            return v;
        }
        case uart_reg::kLcr:
            return lcr_;
        case uart_reg::kMcr:
            return mcr_;
        case uart_reg::kLsr: {
            uint8_t v = lsr_peek();
            lsr_errors_ = 0;
            return v;
        }
        case uart_reg::kMsr: {
            uint8_t v = msr_peek();
            msr_delta_ = 0;
            return v;
        }
        default:
            // The 8250 has no scratch register.
            return model_ == UartModel::i8250 ? 0xFF : scratch_;
    }
}

bool Uart::write(uint8_t reg, uint8_t value) {
    bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (reg & 7) {
        case uart_reg::kData:
            if (dlab) {
                bool changed = dll_ != value;
                dll_ = value;
                return changed;
            }
            // A full holding register is overwritten (no FIFO) or the byte is lost (FIFO
            // full), as on the chips.
            if (tx_count_ < capacity()) {
                tx_[tx_count_++] = value;
            } else {
                tx_[tx_count_ - 1] = value;
            }
            thre_pending_ = false;
            return true;
        case uart_reg::kIer: {
            if (dlab) {
                bool changed = dlm_ != value;
                dlm_ = value;
                return changed;
            }
            uint8_t old = ier_;
            uint8_t cause_before = cause();
            ier_ = value & 0x0F;
            // Enabling the transmitter-empty interrupt while the holding register is empty
            // raises it at once.
            bool armed = !(old & kIerThre) && (ier_ & kIerThre) && tx_count_ == 0;
            if (armed) thre_pending_ = true;
            // Only a write that changes what the port signals counts as progress: a driver
            // polling for room rewrites IER (0, then its value) on every pass, and that alone
            // must not keep the machine from idling until the line has taken a byte.
            return armed || cause() != cause_before;
        }
        case uart_reg::kIir:
            if (model_ != UartModel::i16550A) return false;
            write_fcr(value);
            return true;
        case uart_reg::kLcr: {
            bool changed = lcr_ != value;
            lcr_ = value;
            return changed;
        }
        case uart_reg::kMcr: {
            uint8_t old = mcr_;
            mcr_ = value & 0x1F;
            if (line_ && ((old ^ mcr_) & kMcrDtr)) line_->set_dtr((mcr_ & kMcrDtr) != 0);
            if (line_ && ((old ^ mcr_) & kMcrRts)) line_->set_rts((mcr_ & kMcrRts) != 0);
            return old != mcr_;
        }
        case uart_reg::kScratch:
            scratch_ = value;
            return false;
        default:
            return false;  // LSR and MSR writes are factory test modes
    }
}

void Uart::write_fcr(uint8_t value) {
    bool enable = (value & 0x01) != 0;
    if (enable != fifo_enabled_) {  // switching the FIFOs on or off empties both
        rx_head_ = rx_count_ = 0;
        if (tx_count_) thre_pending_ = true;
        tx_count_ = 0;
        fifo_enabled_ = enable;
    }
    if (!enable) return;
    if (value & 0x02) rx_head_ = rx_count_ = 0;
    if ((value & 0x04) && tx_count_) {
        tx_count_ = 0;
        thre_pending_ = true;
    }
    static constexpr size_t kTrigger[4] = {1, 4, 8, 14};
    rx_trigger_ = kTrigger[value >> 6];
}

void Uart::push_rx(uint8_t byte) {
    if (rx_count_ >= capacity()) {
        lsr_errors_ |= kLsrOverrun;
        return;
    }
    rx_[(rx_head_ + rx_count_) % kFifoDepth] = byte;
    ++rx_count_;
}

void Uart::inject_rx(uint8_t byte) {
    push_rx(byte);
    rx_quiet_ = false;
}

void Uart::inject_line_error(uint8_t lsr_bits) { lsr_errors_ |= lsr_bits & kLsrErrors; }

bool Uart::pump() {
    bool moved = false;
    uint8_t before = msr_lines_;
    sample_modem(true);
    moved = before != msr_lines_;

    tx_blocked_ = false;
    if (tx_count_) {
        size_t taken = line_ ? line_->write(tx_.data(), tx_count_) : tx_count_;
        if (taken > tx_count_) taken = tx_count_;
        if (taken) {
            for (size_t i = taken; i < tx_count_; ++i) tx_[i - taken] = tx_[i];
            tx_count_ -= taken;
            moved = true;
            if (tx_count_ == 0) thre_pending_ = true;
        } else {
            tx_blocked_ = true;
        }
    }

    size_t room = capacity() - rx_count_;
    if (line_ && room) {
        std::array<uint8_t, kFifoDepth> buf{};
        // RTS low: a modem honouring RTS/CTS holds what the caller sends.
        size_t n = (mcr_ & kMcrRts) ? line_->read(buf.data(), room)
                                    : line_->read_ignoring_rts(buf.data(), room);
        if (n > room) n = room;
        for (size_t i = 0; i < n; ++i) push_rx(buf[i]);
        if (n) {
            moved = true;
            rx_quiet_ = false;
        } else if (rx_count_) {
            rx_quiet_ = true;
        }
    } else if (rx_count_) {
        rx_quiet_ = true;
    }
    return moved;
}

}  // namespace pc
