// The UART driver: the kit takes over the UART the BBS left open without touching its speed or
// character format, runs it interrupt-driven (tw_serial_isr on the IRQ's vector) with the kit's
// receive and transmit rings (serial.cpp), flow control by RTS/CTS and the caller's Ctrl-S, and
// gives the port back at closing with its line control as it was found.
//
// Two contexts share the driver's state: the foreground and tw_serial_isr, which the machine runs
// at its safe points (any pc:: call while interrupts are enabled). The foreground therefore
// changes ring counts and resets rings between pc::disable() and pc::enable(); the interrupt
// routine never enables interrupts itself.
#include "doorkit/comm/hooks.h"
#include "doorkit/comm/serial.h"
#include "doorkit/comm/serial_driver.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

namespace {

using namespace doorkit;

// UART register offsets from tw_io_base.
constexpr uint16_t kRbr = 0;  // receive buffer (read) / transmit holding register (write)
constexpr uint16_t kIer = 1;  // interrupt enable
constexpr uint16_t kIir = 2;  // interrupt identification (read) / FIFO control (write)
constexpr uint16_t kLcr = 3;  // line control
constexpr uint16_t kMcr = 4;  // modem control
constexpr uint16_t kLsr = 5;  // line status
constexpr uint16_t kMsr = 6;  // modem status

constexpr uint8_t kIerRunning = 0x0B;  // received data, transmitter empty, modem status
constexpr uint8_t kIerStopped = 0x0D;  // received data, line status, modem status
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;  // OUT2 gates the IRQ
constexpr uint8_t kMcrRunning = kMcrDtr | kMcrRts | kMcrOut2;  // the caller may send
constexpr uint8_t kMcrHeld = kMcrDtr | kMcrOut2;               // RTS dropped: the caller waits
constexpr uint8_t kLsrDataReady = 0x01, kLsrErrors = 0x1E, kLsrThre = 0x20;

constexpr uint16_t kPic = 0x20, kPicMask = 0x21;
constexpr uint8_t kEoi = 0x20;

constexpr uint8_t kCtrlK = 0x0B, kCtrlS = 0x13;

pc::Isr& tw_old_irq_vector = doorkit::serial.old_irq_vector;

uint16_t reg(uint16_t offset) { return static_cast<uint16_t>(tw_io_base + offset); }

void set_ier(uint8_t value) {
    tw_ier_shadow = value;
    pc::outp(reg(kIer), value);
}

// RTS up, unless the receive ring is holding the caller back: raising it then (as every
// modem-status read and every Ctrl-S or Ctrl-K would) lets a burst that honours RTS/CTS run on
// into a ring that has no room for it.
void raise_rts() { pc::outp(reg(kMcr), tw_rx_held != 0 ? kMcrHeld : kMcrRunning); }

// --- interrupt time --------------------------------------------------------------------------

void tx_check(uint8_t& lsr);

// The remembered LSR loses its data-ready bit once the byte is read: the receive step can run
// twice in one dispatch (after the end of a Ctrl-S pause), and must not read the data register
// a second time for the same byte.
void tw_rx_take(uint8_t& lsr) {
    if ((lsr & kLsrDataReady) == 0) return;
    lsr = static_cast<uint8_t>(lsr & ~kLsrDataReady);
    uint8_t c = pc::inp(reg(kRbr));
    tw_idle_seconds = 0;
    tw_idle_minutes = 0;
    if (c == kCtrlK) {
        tw_ctrlk_hit = 1;
        if (tw_ctrlk_enabled != 0) {
            set_ier(kIerStopped);
            ring::empty_tq();
            tw_tx_active = 0;
        }
        raise_rts();
        return;
    }
    tw_ctrlk_hit = 0;
    if (c == kCtrlS) {
        tw_xoff_held = 1;
        raise_rts();
        return;
    }
    if (tw_xoff_held != 0) {
        tw_xoff_held = 0;
        tw_xoff_release = 1;
        raise_rts();
        return;
    }
    if (tw_xoff_release != 0) {
        tw_xoff_release = 0;
        tw_xoff_held = 0;
        raise_rts();
        return;
    }
    // While RTS is held down a caller that honours it sends nothing more (the UART hands back
    // what the driver has not read yet), so what still comes now is dropped.
    if (tw_rx_held != 0) {
        if (tw_rq_count >= ring::kRqHighWater) {
            pc::outp(reg(kMcr), kMcrHeld);
            return;
        }
        tw_rx_held = 0;
    }
    if (tw_rq_count >= ring::kRqFull) {
        tw_rq_out = (tw_rq_out + 1) & kRqMask;
        --tw_rq_count;
    }
    tw_rqueue[tw_rq_in] = c;
    tw_rq_in = (tw_rq_in + 1) & kRqMask;
    ++tw_rq_count;
    ring::check_rq();
    if (tw_rq_count >= ring::kRqHighWater) {
        tw_rx_held = 1;
        pc::outp(reg(kMcr), kMcrHeld);
    } else {
        pc::outp(reg(kMcr), kMcrRunning);
    }
}

void rx_step(uint8_t& lsr) {
    tw_rx_take(lsr);
    if (tw_xoff_release != 0) {
        tw_xoff_release = 0;
        uart::restart_transmitter();
        tx_check(lsr);
    }
}

void tw_tx_fill() {
    if (tw_xoff_held == 0 && tw_tq_count != 0) {
        uint16_t out = tw_tq_out, count = tw_tq_count, written = 0;
        while (written < tw_fifo_burst) {
            if (count == 0) break;
            if (tw_modem_status() & kModemHold) break;
            pc::outp(reg(kRbr), tw_tqueue[out]);
            out = (out + 1) & kTqMask;
            --count;
            ++written;
        }
        tw_tx_active = 1;
        tw_tq_out = out;
        tw_tq_count = count;
        ring::check_tq();
        if (written == tw_fifo_burst) return;
    }
    set_ier(kIerStopped);
    tw_tx_active = 0;
}

void tx_check(uint8_t& lsr) {
    if ((lsr & kLsrThre) == 0 || tw_ier_shadow != kIerRunning) {
        rx_step(lsr);
        return;
    }
    if ((pc::inp(reg(kMsr)) & kMsrCts) == 0) {
        set_ier(kIerStopped);
        rx_step(lsr);
        return;
    }
    tw_tx_fill();
    if (tw_xoff_held != 0) set_ier(kIerStopped);
    rx_step(lsr);
}

void dispatch(uint8_t iir, uint8_t& lsr) {
    switch ((iir >> 1) & 3) {
    case 2:  // received data, also the FIFO character time-out
        rx_step(lsr);
        break;
    case 1:  // transmitter holding register empty
        tx_check(lsr);
        break;
    case 3:  // line status: errors are read and otherwise ignored
        if (pc::inp(reg(kLsr)) & kLsrErrors) (void)pc::inp(reg(kMsr));
        break;
    default: {  // modem status
        uint8_t msr = pc::inp(reg(kMsr));
        if (msr & kMsrCts) {
            uart::restart_transmitter();
            if (tw_xoff_held != 0) {
                tw_xoff_held = 0;
                tw_xoff_release = 1;
            }
            tx_check(lsr);
        } else {
            set_ier(kIerStopped);
            rx_step(lsr);
        }
        break;
    }
    }
}

// --- opening and closing ---------------------------------------------------------------------

void open_port(int16_t port) {
    tw_port_setup(port);
    if ((tw_port_open & 1) == 0) return;
    tw_old_irq_vector = pc::get_vector(tw_irq_vector);
    pc::set_vector(tw_irq_vector, tw_serial_isr);
    tw_saved_lcr = pc::inp(reg(kLcr));
    tw_saved_mcr = pc::inp(reg(kMcr));
    tw_saved_imr = pc::inp(kPicMask);
    tw_uart_init();
    pc::outp(kPicMask, static_cast<uint8_t>(pc::inp(kPicMask) & ~tw_irq_mask));
    pc::outp(kPic, kEoi);
}

void close_port() {
    tw_carrier_on();
    doorkit::drain_briefly();
    pc::disable();
    pc::outp(reg(kIer), 0);
    (void)pc::inp(reg(kRbr));
    pc::outp(reg(kLcr), tw_saved_lcr);
    uint8_t mcr = tw_carrier_lost != 0 ? static_cast<uint8_t>(tw_saved_mcr & (kMcrDtr | kMcrOut2))
                                       : tw_saved_mcr;
    pc::outp(reg(kMcr), mcr);
    if (tw_fifo_burst != 1) {
        pc::outp(reg(kIir), 0x01);
        pc::outp(reg(kIir), 0x00);
    }
    uint8_t imr = pc::inp(kPicMask);
    imr = static_cast<uint8_t>((imr & ~tw_irq_mask) | (tw_saved_imr & tw_irq_mask));
    pc::outp(kPicMask, imr);
    pc::set_vector(tw_irq_vector, tw_old_irq_vector);
}

// --- modem control ---------------------------------------------------------------------------

void set_dtr(bool up) {
    if (up) {
        tw_uart_init();
        return;
    }
    uint8_t mcr = pc::inp(reg(kMcr));
    pc::outp(reg(kMcr), static_cast<uint8_t>(mcr & ~kMcrRunning));
}

uint8_t modem_status() { return pc::inp(reg(kMsr)); }

uint8_t modem_status_raising_rts() {
    raise_rts();
    tw_dtr_state = 1;
    return pc::inp(reg(kMsr));
}

// --- bytes past the ring ---------------------------------------------------------------------

void put_direct(uint8_t c) {
    pc::disable();
    pc::outp(reg(kRbr), c);
    pc::enable();
}

void wait_thre() {
    // Bounded: the bell of the warning tone waits here at interrupt time, and a line whose far
    // side stops reading would otherwise keep the holding register full for ever. A byte time at
    // 300 bps is far shorter than this many polls.
    constexpr uint32_t kMaxPolls = 20'000;
    for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
        if ((pc::inp(reg(kLsr)) & kLsrThre) != 0 || tw_kbd_timed_out != 0) return;
    }
}

pc::LineFacts line_facts() { return pc::uart_line_facts(static_cast<uint16_t>(tw_io_base)); }

}  // namespace

// --- the interrupt routine -------------------------------------------------------------------

void tw_serial_isr(pc::Regs&) {
    uint8_t iir = pc::inp(reg(kIir));
    if ((iir & 1) == 0) {
        uint8_t lsr = pc::inp(reg(kLsr));
        for (;;) {
            dispatch(iir, lsr);
            lsr = pc::inp(reg(kLsr));
            iir = pc::inp(reg(kIir));
            if (iir & 1) break;
        }
    }
    pc::outp(kPic, kEoi);
    pc::outp(reg(kIer), 0);
    pc::outp(reg(kIer), tw_ier_shadow);
}

// --- the UART's own operations ---------------------------------------------------------------

void tw_port_setup(int16_t port) {
    if (tw_port_override != 1) {
        struct ComPort { uint16_t base; int16_t irq; };
        static constexpr ComPort kComPorts[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
        if (port < 1 || port > 4) {
            tw_port_open = 0;
            return;
        }
        const ComPort& com = kComPorts[port - 1];
        tw_io_base = com.base;
        tw_uart_base = com.base;
        tw_irq = com.irq;
        tw_irq_vector = static_cast<uint8_t>(com.irq + 8);
        tw_irq_mask = static_cast<uint8_t>(1u << com.irq);
    }
    tw_raise_dtr();
    if (tw_check_cd() != 0) {
        tw_port_open = 1;
    } else {
        tw_end_session(doorkit::EndSource::no_carrier, doorkit::kKeepReason);
        tw_port_open = 0;
        tw_lower_dtr();
    }
}

void tw_uart_init() {
    pc::outp(reg(kIer), 0);
    (void)pc::inp(reg(kRbr));
    (void)pc::inp(reg(kMsr));
    (void)pc::inp(reg(kLsr));
    tw_fifo_detect();
    set_ier(kIerStopped);
    pc::outp(reg(kMcr), kMcrRunning);
}

void tw_fifo_detect() {
    pc::outp(reg(kIir), 0xC1);  // FIFO on, receive trigger at 14 bytes
    uint8_t iir = pc::inp(reg(kIir));
    tw_fifo_burst = (iir & 0x80) ? 15 : 1;
}

void tw_tx_kick() {
    if ((pc::inp(reg(kIer)) & kIerThre) == 0) doorkit::uart::restart_transmitter();
}

// --- for the rings' waits --------------------------------------------------------------------

void doorkit::uart::restart_transmitter() {
    tw_ier_shadow = kIerRunning;
    pc::outp(reg(kIer), 0);
    pc::outp(reg(kIer), kIerRunning);
}

bool doorkit::uart::cts_present() { return (pc::inp(reg(kMsr)) & kMsrCts) != 0; }

bool doorkit::uart::holding_empty() { return (pc::inp(reg(kLsr)) & kLsrThre) != 0; }

void doorkit::uart::release_rts() { pc::outp(reg(kMcr), kMcrRunning); }

// The UART sends and receives through the kit's rings (serial.cpp).
const doorkit::SerialDriver doorkit::kUartDriver = {
    .open = open_port,
    .close = close_port,
    .set_dtr = set_dtr,
    .modem_status = modem_status,
    .modem_status_raising_rts = modem_status_raising_rts,
    .rx_count = ring::rx_count,
    .rx_get = ring::rx_get,
    .rx_flush = ring::rx_flush,
    .send_bytes = ring::send_bytes,
    .send_char = ring::send_char,
    .put_direct = put_direct,
    .wait_thre = wait_thre,
    .tx_count = ring::tx_count,
    .tx_flush = ring::tx_flush,
    .tx_drain = ring::tx_drain,
    .line_facts = line_facts,
};
