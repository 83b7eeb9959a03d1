// The UART: see uart.h. All interrupt state is derived in one place, cause(), from the pending
// sources, the enable register and the time; the interrupt output is kept (update_irq) and
// worked out again only where an input of cause() changes, and the machine turns irq_line()
// into 8259 edges. A register write that changes nothing costs a compare.
#include "pc/uart.h"

#include <algorithm>

namespace pc {

using namespace uart_bit;

Uart::Uart(UartModel model, uint16_t base, uint8_t irq) : model_(model), base_(base), irq_(irq) {}

void Uart::attach(Line* line) {
    line_ = line;
    if (!line_) return;
    rx_next_ns_ = now_ns_;
    line_->set_dtr((mcr_ & kMcrDtr) != 0);
    line_->set_rts((mcr_ & kMcrRts) != 0);
    sample_modem(false);
    update_irq();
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

void Uart::set_time(uint64_t now_ns) {
    now_ns_ = std::max(now_ns_, now_ns);
    // The character time-out is the one source that time alone raises.
    if (fifo_enabled_ && rx_count_ > 0) update_irq();
}

uint8_t Uart::read(uint8_t reg) {
    bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (reg & 7) {
        case uart_reg::kData:
            if (dlab) return dll_;
            if (rx_count_) {
                last_rx_ = rx_[rx_head_].byte;
                rx_head_ = (rx_head_ + 1) % kFifoDepth;
                --rx_count_;
            }
            rx_activity_ns_ = now_ns_;  // reading restarts the time-out
            rx_head_seen_ = false;
            update_irq();
            return last_rx_;
        case uart_reg::kIer:
            return dlab ? dlm_ : ier_;
        case uart_reg::kIir:
            return read_iir();
        case uart_reg::kLcr:
            return lcr_;
        case uart_reg::kMcr:
            return mcr_;
        case uart_reg::kLsr:
            return read_lsr();
        case uart_reg::kMsr:
            return read_msr();
        default:
            // The 8250 has no scratch register.
            return model_ == UartModel::i8250 ? 0xFF : scratch_;
    }
}

void Uart::write(uint8_t reg, uint8_t value) {
    bool dlab = (lcr_ & kLcrDlab) != 0;
    switch (reg & 7) {
        case uart_reg::kData:
            if (dlab) {
                dll_ = value;
                return;
            }
            write_thr(value);
            return;
        case uart_reg::kIer:
            if (dlab) {
                dlm_ = value;
                return;
            }
            write_ier(value);
            return;
        case uart_reg::kIir:
            if (model_ == UartModel::i16550A) {
                write_fcr(value);
                update_irq();
            }
            return;
        case uart_reg::kLcr:
            lcr_ = value;
            return;
        case uart_reg::kMcr: {
            uint8_t old = mcr_;
            if ((value & 0x1F) == old) return;  // the driver rewrites MCR for every byte
            mcr_ = value & 0x1F;
            if ((old & kMcrRts) && !(mcr_ & kMcrRts)) give_back_unseen();
            if (line_ && ((old ^ mcr_) & kMcrDtr)) line_->set_dtr((mcr_ & kMcrDtr) != 0);
            if (line_ && ((old ^ mcr_) & kMcrRts)) line_->set_rts((mcr_ & kMcrRts) != 0);
            update_irq();
            return;
        }
        case uart_reg::kScratch:
            scratch_ = value;
            return;
        default:
            return;  // LSR and MSR writes are factory test modes
    }
}

void Uart::write_fcr(uint8_t value) {
    bool enable = (value & 0x01) != 0;
    if (enable != fifo_enabled_) {  // switching the FIFOs on or off empties both
        clear_rx();
        if (tx_count_) thre_pending_ = true;
        tx_count_ = 0;
        fifo_enabled_ = enable;
    }
    if (!enable) return;
    if (value & 0x02) clear_rx();
    if ((value & 0x04) && tx_count_) {
        tx_count_ = 0;
        thre_pending_ = true;
    }
    static constexpr size_t kTrigger[4] = {1, 4, 8, 14};
    rx_trigger_ = kTrigger[value >> 6];
}

void Uart::clear_rx() {
    rx_head_ = rx_count_ = 0;
    rx_head_seen_ = false;
}

void Uart::push_rx(RxByte b) {
    if (rx_count_ >= capacity()) {
        lsr_errors_ |= kLsrOverrun;
        ++overruns_;
        return;
    }
    rx_[(rx_head_ + rx_count_) % kFifoDepth] = b;
    ++rx_count_;
}

void Uart::inject_rx(uint8_t byte) {
    push_rx(RxByte{byte, true});
    rx_activity_ns_ = now_ns_;
    update_irq();
}

void Uart::inject_line_error(uint8_t lsr_bits) {
    lsr_errors_ |= lsr_bits & kLsrErrors;
    if (lsr_bits & kLsrFraming) ++framing_errors_;
    update_irq();
}

// RTS dropped: what the program has not seen yet goes back to the modem's side, as if the modem
// had stopped before sending it. A byte whose data-ready the program already saw stays (a
// driver may read it after lowering RTS), and so does every byte pushed past RTS, with all
// that came before it.
void Uart::give_back_unseen() {
    size_t first = rx_head_seen_ ? 1 : 0;
    while (first < rx_count_ && rx_[(rx_head_ + first) % kFifoDepth].pushed) ++first;
    size_t n = rx_count_ - first;
    if (n == 0 || held_count_ + n > held_.size()) return;
    std::copy_backward(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_count_),
                       held_.begin() + static_cast<std::ptrdiff_t>(held_count_ + n));
    for (size_t i = 0; i < n; ++i) held_[i] = rx_[(rx_head_ + first + i) % kFifoDepth];
    held_count_ += n;
    rx_count_ = first;
}

// Up to max bytes from the modem's side: first what it holds, then the line. While RTS is low
// only pushed bytes come, and only when nothing held is ahead of them.
size_t Uart::take_from_line(RxByte* out, size_t max) {
    bool rts = (mcr_ & kMcrRts) != 0;
    size_t n = 0;
    while (n < max && held_count_ > 0 && (rts || held_[0].pushed)) {
        out[n++] = held_[0];
        std::copy(held_.begin() + 1, held_.begin() + static_cast<std::ptrdiff_t>(held_count_),
                  held_.begin());
        --held_count_;
    }
    if (held_count_ > 0 || n == max) return n;
    std::array<uint8_t, kFifoDepth> buf{};
    std::array<bool, kFifoDepth> pushed{};
    size_t want = std::min(max - n, buf.size());
    size_t got;
    if (rts) {
        got = line_->read_marked(buf.data(), pushed.data(), want);
    } else {
        got = line_->read_ignoring_rts(buf.data(), want);
        pushed.fill(true);
    }
    got = std::min(got, want);
    for (size_t i = 0; i < got; ++i) out[n++] = RxByte{buf[i], pushed[i]};
    return n;
}

// The pacing rule: a character may come in one character time after the one before, and only
// while the receiver has room. A receiver that had no room catches up on the characters that
// fell due meanwhile, up to kRxMaxBacklogChars; a quiet or held line earns no credit, so a
// burst that reaches a quiet line starts one character at a time.
bool Uart::receive() {
    const uint64_t now = now_ns_;
    // Bytes that reached a quiet line since the last look start a burst now.
    if (!rx_line_busy_) rx_next_ns_ = std::max(rx_next_ns_, now);
    const uint64_t backlog_ns = kRxMaxBacklogChars * kRxCharNs;
    if (now > backlog_ns && rx_next_ns_ < now - backlog_ns) rx_next_ns_ = now - backlog_ns;
    size_t room = capacity() - rx_count_;
    if (room == 0 || rx_next_ns_ > now) return false;
    size_t due = static_cast<size_t>(std::min<uint64_t>(room, (now - rx_next_ns_) / kRxCharNs + 1));
    std::array<RxByte, kFifoDepth> got{};
    size_t n = take_from_line(got.data(), due);
    for (size_t i = 0; i < n; ++i) push_rx(got[i]);
    rx_next_ns_ += n * kRxCharNs;
    if (n) rx_activity_ns_ = now;
    rx_line_busy_ = n == due;
    if (n < due) rx_next_ns_ = std::max(rx_next_ns_, now);
    return n > 0;
}

uint64_t Uart::next_rx_event_ns() const {
    uint64_t t = kNever;
    if (fifo_enabled_ && rx_count_ > 0 && !timeout_fired()) t = rx_activity_ns_ + kRxTimeoutNs;
    bool more = rx_line_busy_ ||
                (held_count_ > 0 && ((mcr_ & kMcrRts) || held_[0].pushed));
    if (line_ && more && rx_count_ < capacity()) {
        // In a burst, with nothing in the receiver, the wait lasts until a batch has fallen due
        // (taken at once as the backlog rule allows), not one wake-up for each character.
        const uint64_t batch = rx_line_busy_ && rx_count_ == 0 ? (kRxBatchChars - 1) * kRxCharNs : 0;
        t = std::min(t, std::max(rx_next_ns_ + batch, now_ns_));
    }
    return t;
}

bool Uart::pump(uint64_t now_ns) {
    set_time(now_ns);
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

    if (line_ && receive()) moved = true;
    update_irq();
    return moved;
}

}  // namespace pc
