// The serial port driver. It takes over the UART the BBS left open without touching its speed or
// character format, runs it interrupt-driven with a 128-byte receive ring and a 2048-byte transmit
// ring, watches carrier, CTS and the caller's Ctrl-S and Ctrl-K, and gives the port back at
// closing with its line control as it was found. With a FOSSIL driver (tw_fossil_active) every
// operation goes through int 14h instead and the rings stay unused.
//
// Two contexts share this file's state: the foreground and tw_serial_isr, which the machine runs
// at its safe points (any pc:: call while interrupts are enabled). The foreground therefore
// changes ring counts and resets rings between pc::disable() and pc::enable(); the interrupt
// routine never enables interrupts itself.
#include "doorkit/comm/serial.h"

#include "doorkit/comm/hooks.h"
#include "doorkit/shared/session.h"
#include "pc/check.h"
#include "pc/pc.h"

doorkit::SerialState doorkit::serial;
doorkit::WaitPoll doorkit::wait_poll = nullptr;
doorkit::WaitPoll doorkit::wait_poll_sysop = nullptr;

using doorkit::fossil;

namespace {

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
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;

constexpr uint16_t kPic = 0x20, kPicMask = 0x21;
constexpr uint8_t kEoi = 0x20;

constexpr uint8_t kCtrlK = 0x0B, kCtrlS = 0x13;
constexpr uint16_t kRqHighWater = 96, kRqLowWater = 64, kRqFull = 127;
constexpr uint16_t kTqRoom = 2047;

// FOSSIL requests (int 14h, AH).
constexpr uint8_t kFosSend = 0x01, kFosReceive = 0x02, kFosStatus = 0x03, kFosDtr = 0x06;
constexpr uint8_t kFosFlushOut = 0x08, kFosPurgeIn = 0x0A, kFosPeek = 0x0C;

pc::Isr& tw_old_irq_vector = doorkit::serial.old_irq_vector;

// A brief drain (the closing's, the one before the sysop's shell) waits this many ticks (about a
// third of a second) for a byte to leave before it gives up; the drains of the session keep their
// stall periods.
constexpr uint32_t kBriefDrainPatienceTicks = 6;
// A string waiting for room counts the line as stalled after this many ticks without a byte
// leaving the ring (about half a second).
constexpr uint32_t kSendStallTicks = 9;
constexpr uint32_t kDrainStepMs = 55;
// A step has certainly lasted its 55 ms once the tick counter has moved on twice.
constexpr uint32_t kDrainStepTicks = 2;

uint16_t reg(uint16_t offset) { return static_cast<uint16_t>(tw_io_base + offset); }

bool port_is_open() { return (tw_port_open & 1) != 0; }

// A ring's indices lie inside it and its count is what lies between them. Checked where a
// context has just finished changing a ring: the receive ring (changed by the interrupt
// routine and by the reader with interrupts disabled) and the transmit ring (queued by the
// foreground, taken by the interrupt routine). The receive ring never holds more than its
// high-water mark: from there on RTS is held and what still comes is dropped, so the discard
// of the oldest byte at kRqFull is a guard that never fires.
void check_rq() {
    pc::check(tw_rq_in <= kRqMask && tw_rq_out <= kRqMask && tw_rq_count <= kRqHighWater &&
                  ((tw_rq_out + tw_rq_count) & kRqMask) == tw_rq_in,
              "the receive ring's count matches its indices");
}
void check_tq() {
    pc::check(tw_tq_in <= kTqMask && tw_tq_out <= kTqMask && tw_tq_count <= kTqRoom &&
                  ((tw_tq_out + tw_tq_count) & kTqMask) == tw_tq_in,
              "the transmit ring's count matches its indices");
}

void set_ier(uint8_t value) {
    tw_ier_shadow = value;
    pc::outp(reg(kIer), value);
}

// IER 0 and then 0Bh: a transmitter-empty condition raises a fresh interrupt.
void restart_transmitter() {
    tw_ier_shadow = kIerRunning;
    pc::outp(reg(kIer), 0);
    pc::outp(reg(kIer), kIerRunning);
}

void empty_tqueue() {
    tw_tq_count = 0;
    tw_tq_in = 0;
    tw_tq_out = 0;
}

uint16_t tq_free() { return port_is_open() ? static_cast<uint16_t>(kTqRoom - tw_tq_count) : 0; }

// The foreground's read of a count, with interrupts disabled.
uint16_t read_count(const uint16_t& count) {
    pc::disable();
    uint16_t n = count;
    pc::enable();
    return n;
}

void poll_input() {
    if (doorkit::wait_poll != nullptr) doorkit::wait_poll();
}

// tw_tq_put; true when the byte went into the ring.
bool tq_put(uint8_t c) {
    if (tw_tq_count >= kTqRoom) {
        ++tw_tx_overflows;
        if (tw_xoff_held == 0 && tw_tx_stalled != 1) restart_transmitter();
        return false;
    }
    tw_tqueue[tw_tq_in] = c;
    tw_tq_in = (tw_tq_in + 1) & kTqMask;
    pc::disable();
    ++tw_tq_count;
    check_tq();
    pc::enable();
    if (tw_dtr_state != 0 || (pc::inp(reg(kIer)) & kIerThre) == 0) restart_transmitter();
    return true;
}

// Steps 5 to 7 of tw_send_string for a refused byte: the pause wait and the drain wait. False
// when the string must be abandoned.
bool send_wait(uint16_t passes) {
    bool paused = true;
    for (uint16_t i = 0; i < passes; ++i) {
        if (tw_session_ending()) return false;
        if (tw_ctrlk_abort() || tw_xoff_held == 0) {
            paused = false;
            break;
        }
        pc::bios::wait_ms(200);
        poll_input();
        tw_tx_kick();
    }
    if (paused && tw_modem_status() == kModemDown) {
        tw_tx_stalled = 1;
        tw_carrier_lost = 1;
        tw_end_session(doorkit::EndSource::output_hang_up, doorkit::kKeepReason);
        return false;
    }
    tw_tx_overflows = 0;
    tw_tx_stalled = 0;
    // A caller who stops reading (the line up, nothing taken) holds the ring full for ever: the
    // host's signals, the time limit and the sysop's keys must still end the session. The wait
    // gives the string up once the session is being ended; it runs the sysop's keys and the time
    // check once a tick whatever the line does (a line that takes a few bytes now and then never
    // looks stalled), and while no byte has left the ring for a while it polls the caller's side
    // too, as the drain's stall does.
    uint16_t left = read_count(tw_tq_count);
    uint32_t progress_tick = pc::bios::tick_count();
    // The tick of the last poll is the driver's, not this call's: a ring that stays full while
    // the transmitter waits for CTS brings the sender back here at once, again and again.
    uint32_t& sysop_tick = doorkit::serial.sysop_poll_tick;
    do {
        if (tw_ctrlk_abort() || tw_kbd_timed_out == 1) return false;
        if (tw_session_ending()) return false;
        const uint16_t now_left = read_count(tw_tq_count);
        const uint32_t tick = pc::bios::tick_count();
        // Whatever the line does, the sysop's keys and the time check run once a tick.
        if (tick != sysop_tick) {
            sysop_tick = tick;
            if (doorkit::wait_poll_sysop != nullptr) doorkit::wait_poll_sysop();
            if (tw_session_ending()) return false;
        }
        if (now_left != left) {
            left = now_left;
            progress_tick = tick;
        } else if (tick - progress_tick >= kSendStallTicks) {
            poll_input();
            if (tw_session_ending()) return false;
        }
        uint16_t status = tw_modem_status();
        if (status == kModemDown) {
            tw_carrier_lost = 1;
            tw_end_session(doorkit::EndSource::output_hang_up, doorkit::kKeepReason);
            return false;
        }
        // With CTS absent a kick would only raise an interrupt whose handler finds CTS absent
        // again, on every pass, so the wait would never idle; the modem-status interrupt
        // restarts the transmitter when CTS comes back.
        if ((status & kModemHold) == 0) tw_tx_kick();
    } while (tw_tx_active == 1 && tw_ctrlk_hit == 0);
    tw_tx_overflows = 0;
    return true;
}

// One 55 ms step of a drain's stall period, a millisecond at a time: it ends early once the ring
// it found holding bytes is empty, or the session's end calls the drain off, so that the
// closing's logoff message, which leaves in a few milliseconds, does not hold the door's end (a
// SIGTERM's) for a whole step. A step that starts with the ring empty (a modem command sent past
// it) is a whole step.
// A watched carrier that is lost: no caller is left to take what a drain waits to send (the
// carrier step's test, made again while a stall period runs, so a hang-up noticed meanwhile ends
// the drain at once instead of after its stall periods).
bool carrier_gone() { return tw_carrier_watch == 1 && tw_carrier_lost != 0; }

// The BIOS tick counter bounds the step as well: a look at the ring is a safe point at which the
// machine may idle until its next tick when nothing moves (a line that is gone), so 55 looks
// could otherwise take 55 ticks.
void wait_drain_step() {
    const bool queued = read_count(tw_tq_count) != 0;
    const uint32_t start = pc::bios::tick_count();
    for (uint32_t ms = 0; ms < kDrainStepMs; ++ms) {
        if ((queued && read_count(tw_tq_count) == 0) || tw_drain_must_leave() || carrier_gone()) return;
        if (pc::bios::tick_count() - start >= kDrainStepTicks) return;
        pc::bios::wait_ms(1);
    }
}

// --- interrupt time --------------------------------------------------------------------------

void tx_check(uint8_t& lsr);

// RTS up, unless the receive ring is holding the caller back: raising it then (as every
// modem-status read and every Ctrl-S or Ctrl-K would) lets a burst that honours RTS/CTS run on
// into a ring that has no room for it.
void raise_rts() { pc::outp(reg(kMcr), tw_rx_held != 0 ? kMcrHeld : kMcrRunning); }

// The remembered LSR loses its data-ready bit once the byte is read: the receive step can run
// twice in one dispatch (after the end of a Ctrl-S pause), and must not read the data register
// a second time for the same byte.
void rx_take(uint8_t& lsr) {
    if ((lsr & kLsrDataReady) == 0) return;
    lsr = static_cast<uint8_t>(lsr & ~kLsrDataReady);
    uint8_t c = pc::inp(reg(kRbr));
    tw_idle_seconds = 0;
    tw_idle_minutes = 0;
    if (c == kCtrlK) {
        tw_ctrlk_hit = 1;
        if (tw_ctrlk_enabled != 0) {
            set_ier(kIerStopped);
            empty_tqueue();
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
        if (tw_rq_count >= kRqHighWater) {
            pc::outp(reg(kMcr), kMcrHeld);
            return;
        }
        tw_rx_held = 0;
    }
    if (tw_rq_count >= kRqFull) {
        tw_rq_out = (tw_rq_out + 1) & kRqMask;
        --tw_rq_count;
    }
    tw_rqueue[tw_rq_in] = c;
    tw_rq_in = (tw_rq_in + 1) & kRqMask;
    ++tw_rq_count;
    check_rq();
    if (tw_rq_count >= kRqHighWater) {
        tw_rx_held = 1;
        pc::outp(reg(kMcr), kMcrHeld);
    } else {
        pc::outp(reg(kMcr), kMcrRunning);
    }
}

void rx_step(uint8_t& lsr) {
    rx_take(lsr);
    if (tw_xoff_release != 0) {
        tw_xoff_release = 0;
        restart_transmitter();
        tx_check(lsr);
    }
}

void tx_fill() {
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
        check_tq();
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
    tx_fill();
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
            restart_transmitter();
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

// --- public operations -----------------------------------------------------------------------

int16_t tw_raise_dtr() {
    if (tw_fossil_active != 0) {
        fossil(kFosDtr, 1);
    } else {
        tw_uart_init();
    }
    tw_dtr_state = 1;
    return 0;
}

int16_t tw_lower_dtr() {
    if (tw_fossil_active != 0) {
        fossil(kFosDtr, 0);
    } else {
        uint8_t mcr = pc::inp(reg(kMcr));
        pc::outp(reg(kMcr), static_cast<uint8_t>(mcr & ~kMcrRunning));
    }
    tw_dtr_state = 0;
    return 0;
}

uint16_t tw_check_cd() {
    uint8_t msr = tw_fossil_active != 0 ? fossil(kFosStatus).al() : pc::inp(reg(kMsr));
    return (msr & kMsrDcd) ? msr : 0;
}

uint16_t tw_r_count() {
    if (tw_fossil_active != 0) return static_cast<uint16_t>(fossil(kFosPeek).ax + 1);
    return read_count(tw_rq_count);
}

uint16_t tw_tqueue_len() { return tw_fossil_active != 0 ? 0 : read_count(tw_tq_count); }

void tw_flush_RQUEUE() {
    if (tw_fossil_active != 0) {
        fossil(kFosPurgeIn);
        return;
    }
    pc::disable();
    tw_rq_in = 0;
    tw_rq_out = 0;
    tw_rq_count = 0;
    tw_rx_held = 0;
    pc::enable();
}

void tw_flush_TQUEUE() {
    if (tw_fossil_active != 0) return;
    pc::disable();
    empty_tqueue();
    pc::enable();
}

void tw_transmit_modem(const char* s) {
    pc::disable();
    empty_tqueue();
    pc::enable();
    tw_carrier_watch = 0;
    tw_drain_steps = 5;
    for (const char* p = s; *p != '\0'; ++p) {
        tw_put_direct(static_cast<uint8_t>(*p));
        tw_tx_drain();
    }
}

void tw_carrier_off() {
    pc::disable();
    tw_carrier_watch = 0;
    tw_timer_hold = 1;
    pc::enable();
}

void tw_carrier_on() {
    pc::disable();
    tw_carrier_watch = 1;
    tw_timer_hold = 0;
    pc::enable();
}

pc::Regs doorkit::fossil(uint8_t function, uint8_t al, int16_t port) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>((function << 8) | al);
    r.dx = static_cast<uint16_t>(port);
    pc::int86(0x14, r);
    return r;
}

// --- opening and closing ---------------------------------------------------------------------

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
        tw_carrier_lost = 1;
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

void tw_comm_open(int16_t port) {
    if (tw_local != 1 && tw_fossil_active != 1) {
        tw_port_setup(port);
        if (port_is_open()) {
            tw_old_irq_vector = pc::get_vector(tw_irq_vector);
            pc::set_vector(tw_irq_vector, tw_serial_isr);
            tw_saved_lcr = pc::inp(reg(kLcr));
            tw_saved_mcr = pc::inp(reg(kMcr));
            tw_saved_imr = pc::inp(kPicMask);
            tw_uart_init();
            pc::outp(kPicMask, static_cast<uint8_t>(pc::inp(kPicMask) & ~tw_irq_mask));
            pc::outp(kPic, kEoi);
        }
    }
    tw_rx_held = 0;
    tw_xoff_held = 0;
    tw_tx_overflows = 0;
    tw_ctrlk_hit = 0;
    tw_carrier_watch = 1;
    tw_caller_rows = 0;
    tw_install_hooks();
}

void doorkit::drain_briefly() {
    const uint16_t queued = read_count(tw_tq_count);
    tw_drain_steps = queued != 0 ? queued : 1;
    serial.brief_drain = true;
    tw_tx_drain();
    serial.brief_drain = false;
}

void tw_comm_close() {
    if (tw_local != 1 && port_is_open()) {
        if (tw_fossil_active != 0) {
            fossil(kFosFlushOut);
            // The de-initialise request is the one above the initialise request that answered.
            fossil(static_cast<uint8_t>((tw_fossil_init >> 8) + 1),
                   static_cast<uint8_t>(tw_fossil_init & 0xFF));
        } else {
            tw_carrier_on();
            doorkit::drain_briefly();
            pc::disable();
            pc::outp(reg(kIer), 0);
            (void)pc::inp(reg(kRbr));
            pc::outp(reg(kLcr), tw_saved_lcr);
            uint8_t mcr = tw_carrier_lost != 0
                              ? static_cast<uint8_t>(tw_saved_mcr & (kMcrDtr | kMcrOut2))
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
    }
    tw_port_open = 0;
    if (tw_hooks_installed != 0) tw_remove_hooks();
    pc::enable();
    tw_speaker_off();
}

// --- sending and receiving -------------------------------------------------------------------

void tw_send_string(const char* s) {
    if (tw_local != 1 && port_is_open()) {
        if (tw_fossil_active != 0) {
            for (const char* p = s; *p != '\0'; ++p) fossil(kFosSend, static_cast<uint8_t>(*p));
        } else {
            bool go = true;
            if (tq_free() == 0) go = send_wait(tw_tq_count);
            const char* p = s;
            while (go) {
                if (tw_ctrlk_abort() || *p == '\0') break;
                if (tq_put(static_cast<uint8_t>(*p))) {
                    ++p;
                    continue;
                }
                uint16_t queued = read_count(tw_tq_count);
                go = send_wait(queued != 0 ? queued : 200);
            }
        }
    }
    if (tw_ctrlk_enabled == 0) tw_ctrlk_hit = 0;
}

void tw_send_char(uint8_t c) {
    if (tw_local == 1 || !port_is_open()) return;
    if (tw_fossil_active != 0) {
        fossil(kFosSend, c);
        return;
    }
    if (tq_free() != 0) tq_put(c);
}

uint8_t tw_rq_get() {
    if (tw_fossil_active != 0) {
        uint8_t c = fossil(kFosReceive).al();
        pc::disable();
        tw_idle_seconds = 0;
        tw_idle_minutes = 0;
        pc::enable();
        return c;
    }
    pc::disable();
    if (tw_rq_count == 0) {
        pc::enable();
        return 0;
    }
    uint8_t c = tw_rqueue[tw_rq_out];
    tw_rq_out = (tw_rq_out + 1) & kRqMask;
    --tw_rq_count;
    check_rq();
    bool release = tw_rx_held != 0 && tw_rq_count <= kRqLowWater;
    if (release) {
        tw_rx_held = 0;
        pc::outp(reg(kMcr), kMcrRunning);
    }
    pc::enable();
    return c;
}

uint16_t tw_modem_status() {
    uint8_t msr;
    if (tw_fossil_active != 0) {
        msr = fossil(kFosStatus).al();
    } else {
        raise_rts();
        tw_dtr_state = 1;
        msr = pc::inp(reg(kMsr));
    }
    tw_dsr_state = (msr & kMsrDsr) ? 1 : 0;
    tw_dcd_state = (msr & kMsrDcd) ? 1 : 0;
    bool cts = (msr & kMsrCts) != 0;
    tw_tx_stalled = cts ? 0 : 1;
    if (tw_dcd_state != 0) return cts ? 0 : kModemHold;
    if (!cts) return kModemDown;
    return tw_carrier_watch == 1 ? kModemDown : 0;
}

void tw_put_direct(uint8_t c) {
    if (tw_fossil_active != 0) {
        fossil(kFosSend, c);
        return;
    }
    pc::disable();
    pc::outp(reg(kRbr), c);
    pc::enable();
}

void tw_wait_thre() {
    if (tw_fossil_active != 0) return;
    // Bounded: the bell of the warning tone waits here at interrupt time, and a line whose far
    // side stops reading would otherwise keep the holding register full for ever. A byte time at
    // 300 bps is far shorter than this many polls.
    constexpr uint32_t kMaxPolls = 20'000;
    for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
        if ((pc::inp(reg(kLsr)) & kLsrThre) != 0 || tw_kbd_timed_out != 0) return;
    }
}

void tw_tx_drain() {
    if (tw_fossil_active != 0) {
        tw_tx_stalled = 0;
        return;
    }
    // The wait as a small state machine over its steps: carrier test, active wait, stall period,
    // ring empty.
    enum class Step { Carrier, Active, Stall, Empty };
    int stall_periods = 0;
    Step step = Step::Carrier;
    uint16_t left = read_count(tw_tq_count);
    uint32_t progress_tick = pc::bios::tick_count();
    for (;;) {
        // A brief drain gives up on a line that takes no byte for a while although CTS says
        // it may: the caller who stopped reading must not hold the door's end (and the node)
        // for minutes, nor the sysop's shell. A modem holding CTS low keeps the stall periods.
        if (doorkit::serial.brief_drain) {
            const uint16_t now_left = read_count(tw_tq_count);
            const uint32_t tick = pc::bios::tick_count();
            // Bytes still held: in the ring, or in the UART (its FIFO on a line that takes
            // nothing more).
            const bool holding = now_left != 0 || (pc::inp(reg(kLsr)) & kLsrThre) == 0;
            if (now_left != left || (pc::inp(reg(kMsr)) & kMsrCts) == 0) {
                left = now_left;
                progress_tick = tick;
            } else if (holding && tick - progress_tick >= kBriefDrainPatienceTicks) {
                tw_tx_stalled = 1;
                return;
            }
        }
        switch (step) {
        case Step::Carrier:
            if (carrier_gone()) {
                tw_tx_stalled = 0;
                return;
            }
            step = Step::Active;
            break;
        case Step::Active:
            poll_input();
            if (tw_drain_must_leave()) {
                tw_tx_stalled = 0;
                return;
            }
            if (tw_tx_active == 1) {
                if (read_count(tw_tq_count) == 0) {
                    step = Step::Empty;
                } else if (pc::inp(reg(kMsr)) & kMsrCts) {
                    stall_periods = 0;
                    step = Step::Carrier;
                } else {
                    step = Step::Stall;
                }
            } else {
                step = Step::Stall;
            }
            break;
        case Step::Stall: {
            poll_input();
            ++stall_periods;
            step = Step::Active;
            for (uint16_t i = 0; i < tw_drain_steps; ++i) {
                wait_drain_step();
                poll_input();
                if (tw_drain_must_leave() || carrier_gone()) {
                    tw_tx_stalled = 0;
                    return;
                }
                if (read_count(tw_tq_count) == 0) {
                    step = Step::Empty;
                    break;
                }
                // Back to the top, where the patience is counted.
                if (doorkit::serial.brief_drain && (pc::inp(reg(kMsr)) & kMsrCts) != 0) break;
            }
            // While CTS allows sending, the patience decides instead.
            if (doorkit::serial.brief_drain && (pc::inp(reg(kMsr)) & kMsrCts) != 0) stall_periods = 0;
            if (step == Step::Active && stall_periods >= 5) {
                tw_tx_stalled = 1;
                return;
            }
            break;
        }
        case Step::Empty:
            if (pc::inp(reg(kLsr)) & kLsrThre) {
                tw_tx_stalled = 0;
                return;
            }
            step = Step::Stall;
            break;
        }
    }
}

void tw_tx_kick() {
    if ((pc::inp(reg(kIer)) & kIerThre) == 0) restart_transmitter();
}

void tw_tq_put(uint8_t c) { (void)tq_put(c); }

pc::LineFacts tw_line_facts() {
    return tw_fossil_active != 0 ? pc::fossil_line_facts(tw_port)
                                 : pc::uart_line_facts(static_cast<uint16_t>(tw_io_base));
}

bool tw_ctrlk_abort() { return tw_ctrlk_enabled != 0 && tw_ctrlk_hit != 0; }
