// The serial port's entry points and the kit's rings. The operations of serial.h start here
// (all but the UART's own, tw_serial_isr, tw_port_setup, tw_uart_init, tw_fifo_detect and
// tw_tx_kick) and go on in one of the two drivers beneath (serial_driver.h): the UART driver
// (uart_driver.cpp), which sends and receives through the rings below, or the FOSSIL driver
// (fossil_driver.cpp), which keeps buffers of its own. This file holds what both share (the
// local session and the closed port, DTR's and the modem status's flags, the carrier watch,
// tw_transmit_modem), the rings with their flow control on the foreground's side, and the waits:
// the wait for room in the transmit ring and the drains.
//
// The rings are shared with the UART's interrupt routine (tw_serial_isr, uart_driver.cpp), so
// the foreground changes their counts and resets them between pc::disable() and pc::enable().
#include "doorkit/comm/serial.h"

#include <cstring>

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/serial_driver.h"
#include "doorkit/shared/state.h"
#include "pc/check.h"
#include "pc/machine.h"
#include "pc/pc.h"

doorkit::SerialState doorkit::serial;
doorkit::WaitPoll doorkit::wait_poll = nullptr;
doorkit::WaitPoll doorkit::wait_poll_sysop = nullptr;

using namespace doorkit;

const SerialDriver& doorkit::serial_driver() { return tw_fossil_active != 0 ? kFossilDriver : kUartDriver; }

namespace {

constexpr uint16_t kTqRoom = 2047;

constexpr uint64_t kDrainStepNs = 55'000'000;
constexpr uint64_t kEagerLookNs = 5'000'000;
constexpr uint32_t kEagerLooks = 2000;

const SerialDriver& driver() { return doorkit::serial_driver(); }

bool port_is_open() { return (tw_port_open & 1) != 0; }

bool remote_and_open() { return tw_local != 1 && port_is_open(); }

uint16_t tq_free() { return port_is_open() ? static_cast<uint16_t>(kTqRoom - tw_tq_count) : 0; }

void poll_input() {
    if (doorkit::wait_poll != nullptr) doorkit::wait_poll();
}

// tw_tq_put; true when the byte went into the ring.
bool tq_put(uint8_t c) {
    if (tw_tq_count >= kTqRoom) {
        ++tw_tx_overflows;
        if (tw_xoff_held == 0 && tw_tx_stalled != 1) uart::restart_transmitter();
        return false;
    }
    tw_tqueue[tw_tq_in] = c;
    tw_tq_in = (tw_tq_in + 1) & kTqMask;
    pc::disable();
    ++tw_tq_count;
    ring::check_tq();
    pc::enable();
    if (tw_dtr_state != 0) {
        uart::restart_transmitter();
    } else {
        tw_tx_kick();
    }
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
    uint16_t left = ring::read_count(tw_tq_count);
    uint32_t progress_tick = pc::bios::tick_count();
    // The tick of the last poll is the driver's, not this call's: a ring that stays full while
    // the transmitter waits for CTS brings the sender back here at once, again and again.
    uint32_t& sysop_tick = doorkit::serial.sysop_poll_tick;
    do {
        if (tw_ctrlk_abort() || tw_kbd_timed_out == 1) return false;
        if (tw_session_ending()) return false;
        const uint16_t now_left = ring::read_count(tw_tq_count);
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

// A watched carrier that is lost: no caller is left to take what a drain waits to send (the
// carrier step's test, made again while a stall period runs, so a hang-up noticed meanwhile ends
// the drain at once instead of after its stall periods).
bool carrier_gone() { return tw_carrier_watch == 1 && tw_carrier_lost != 0; }

// One 55 ms step of a drain's stall period, on the machine's clock, looked at a millisecond at
// a time: it ends early once the ring it found holding bytes is empty, or the session's end
// calls the drain off, so that the closing's logoff message, which leaves in a few
// milliseconds, does not hold the door's end (a SIGTERM's) for a whole step. In the closing's
// drain and a brief one it also ends once nothing is left to send at all (the ring and the UART
// empty). A step
// that starts with the ring empty elsewhere (a modem command sent past it) is a whole step. A
// look at the ring is a safe point at which the machine may idle until its next tick when
// nothing moves, so the step is timed by the clock rather than by its looks.
void wait_drain_step() {
    const bool queued = ring::read_count(tw_tq_count) != 0;
    // The closing's and the brief drains want the line empty, not the pace of a modem command.
    const bool to_empty = tw_in_closing_drain() || serial.brief_drain;
    const uint64_t start = pc::machine().now_ns();
    const uint64_t end = start + kDrainStepNs;
    uint32_t eager_looks = 0;
    for (;;) {
        const bool ring_empty = ring::read_count(tw_tq_count) == 0;
        if ((queued && ring_empty) || (to_empty && ring_empty && uart::holding_empty()) || tw_drain_must_leave() ||
            carrier_gone())
            return;
        const uint64_t now = pc::machine().now_ns();
        if (now >= end) return;
        // A drain that wants the line empty looks again at once for the first few milliseconds
        // (a few bytes leave in less than one), at most kEagerLooks times, then a millisecond at
        // a time.
        const bool eager = to_empty && now - start < kEagerLookNs && eager_looks < kEagerLooks;
        if (eager) ++eager_looks;
        pc::bios::wait_ms(eager ? 0 : 1);
    }
}

}  // namespace

// --- the rings -------------------------------------------------------------------------------

void ring::check_rq() {
    pc::check(tw_rq_in <= kRqMask && tw_rq_out <= kRqMask && tw_rq_count <= kRqHighWater &&
                  ((tw_rq_out + tw_rq_count) & kRqMask) == tw_rq_in,
              "the receive ring's count matches its indices");
}

void ring::check_tq() {
    pc::check(tw_tq_in <= kTqMask && tw_tq_out <= kTqMask && tw_tq_count <= kTqRoom &&
                  ((tw_tq_out + tw_tq_count) & kTqMask) == tw_tq_in,
              "the transmit ring's count matches its indices");
}

void ring::empty_tq() {
    tw_tq_count = 0;
    tw_tq_in = 0;
    tw_tq_out = 0;
}

uint16_t ring::read_count(const uint16_t& count) {
    pc::disable();
    uint16_t n = count;
    pc::enable();
    return n;
}

uint16_t ring::rx_count() { return read_count(tw_rq_count); }

uint8_t ring::rx_get() {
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
        uart::release_rts();
    }
    pc::enable();
    return c;
}

void ring::rx_flush() {
    pc::disable();
    tw_rq_in = 0;
    tw_rq_out = 0;
    tw_rq_count = 0;
    tw_rx_held = 0;
    pc::enable();
}

void ring::send_bytes(const char* s, size_t length) {
    bool go = true;
    if (tq_free() == 0) go = send_wait(tw_tq_count);
    const char* p = s;
    const char* const end = s + length;
    while (go) {
        if (tw_ctrlk_abort() || p == end) break;
        if (tq_put(static_cast<uint8_t>(*p))) {
            ++p;
            continue;
        }
        uint16_t queued = read_count(tw_tq_count);
        go = send_wait(queued != 0 ? queued : 200);
    }
}

void ring::send_char(uint8_t c) {
    if (tq_free() != 0) tq_put(c);
}

uint16_t ring::tx_count() { return read_count(tw_tq_count); }

void ring::tx_flush() {
    pc::disable();
    empty_tq();
    pc::enable();
}

void ring::tx_drain() {
    // A drain with no stall steps set (before any modem command or closing set them: the drain
    // the kit runs before a program) would call every pass a stall and always end "stalled",
    // which later skips the hang-up sequence: it runs as the brief drain does.
    if (tw_drain_steps == 0 && !serial.brief_drain) {
        if (read_count(tw_tq_count) != 0) {
            doorkit::drain_briefly();
            tw_drain_steps = 0;
        } else {
            tw_tx_stalled = 0;  // nothing queued; what the UART holds the machine sends before a program
        }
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
        if (serial.brief_drain) {
            const uint16_t now_left = read_count(tw_tq_count);
            const uint32_t tick = pc::bios::tick_count();
            // Bytes still held: in the ring, or in the UART (its FIFO on a line that takes
            // nothing more).
            const bool holding = now_left != 0 || !uart::holding_empty();
            if (now_left != left || !uart::cts_present()) {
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
            // A brief drain with nothing queued has only the UART to wait for.
            if (serial.brief_drain && read_count(tw_tq_count) == 0) {
                step = Step::Empty;
            } else if (tw_tx_active == 1) {
                if (read_count(tw_tq_count) == 0) {
                    step = Step::Empty;
                } else if (uart::cts_present()) {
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
                if (serial.brief_drain && uart::cts_present()) break;
            }
            // While CTS allows sending, the patience decides instead.
            if (serial.brief_drain && uart::cts_present()) stall_periods = 0;
            if (step == Step::Active && stall_periods >= 5) {
                tw_tx_stalled = 1;
                return;
            }
            break;
        }
        case Step::Empty:
            if (uart::holding_empty()) {
                tw_tx_stalled = 0;
                return;
            }
            step = Step::Stall;
            break;
        }
    }
}

void doorkit::drain_briefly() {
    const uint16_t queued = ring::read_count(tw_tq_count);
    tw_drain_steps = queued != 0 ? queued : 1;
    serial.brief_drain = true;
    tw_tx_drain();
    serial.brief_drain = false;
}

// --- public operations -----------------------------------------------------------------------

int16_t tw_raise_dtr() {
    driver().set_dtr(true);
    tw_dtr_state = 1;
    return 0;
}

int16_t tw_lower_dtr() {
    driver().set_dtr(false);
    tw_dtr_state = 0;
    return 0;
}

uint16_t tw_check_cd() {
    uint8_t msr = driver().modem_status();
    return (msr & kMsrDcd) ? msr : 0;
}

uint16_t tw_r_count() { return driver().rx_count(); }

uint16_t tw_tqueue_len() { return driver().tx_count(); }

void tw_flush_RQUEUE() { driver().rx_flush(); }

void tw_flush_TQUEUE() { driver().tx_flush(); }

void tw_transmit_modem(const char* s) {
    pc::disable();
    ring::empty_tq();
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

// --- opening and closing ---------------------------------------------------------------------

void tw_comm_open(int16_t port) {
    if (tw_local != 1) driver().open(port);
    tw_rx_held = 0;
    tw_xoff_held = 0;
    tw_tx_overflows = 0;
    tw_ctrlk_hit = 0;
    tw_carrier_watch = 1;
    tw_caller_rows = 0;
    tw_install_hooks();
}

void tw_comm_close() {
    if (remote_and_open()) driver().close();
    tw_port_open = 0;
    if (tw_hooks_installed != 0) tw_remove_hooks();
    pc::enable();
    tw_speaker_off();
}

// --- sending and receiving -------------------------------------------------------------------

void tw_send_string(const char* s) { tw_send_bytes(s, std::strlen(s)); }

void tw_send_bytes(const char* s, size_t length) {
    if (remote_and_open()) driver().send_bytes(s, length);
    if (tw_ctrlk_enabled == 0) tw_ctrlk_hit = 0;
}

void tw_send_char(uint8_t c) {
    if (remote_and_open()) driver().send_char(c);
}

uint8_t tw_rq_get() { return driver().rx_get(); }

uint16_t tw_modem_status() {
    const uint8_t msr = driver().modem_status_raising_rts();
    tw_dsr_state = (msr & kMsrDsr) ? 1 : 0;
    tw_dcd_state = (msr & kMsrDcd) ? 1 : 0;
    bool cts = (msr & kMsrCts) != 0;
    tw_tx_stalled = cts ? 0 : 1;
    if (tw_dcd_state != 0) return cts ? 0 : kModemHold;
    if (!cts) return kModemDown;
    return tw_carrier_watch == 1 ? kModemDown : 0;
}

void tw_put_direct(uint8_t c) { driver().put_direct(c); }

void tw_wait_thre() { driver().wait_thre(); }

void tw_tx_drain() { driver().tx_drain(); }

void tw_tq_put(uint8_t c) { (void)tq_put(c); }

pc::LineFacts tw_line_facts() { return driver().line_facts(); }

bool tw_ctrlk_abort() { return tw_ctrlk_enabled != 0 && tw_ctrlk_hit != 0; }
