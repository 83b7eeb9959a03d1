// The serial port driver: the UART run interrupt-driven with a 128-byte receive ring and a
// 2048-byte transmit ring (or a FOSSIL driver through int 14h), carrier, CTS, Ctrl-S and Ctrl-K.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "doorkit/shared/state.h"
#include "pc/line.h"
#include "pc/regs.h"

constexpr uint16_t kRqSize = 128, kRqMask = 0x7F;
constexpr uint16_t kTqSize = 2048, kTqMask = 0x7FF;

namespace doorkit {

// The driver's state; the member initialisers are its state before a session.
struct SerialState {
    // Configuration.
    uint16_t io_base{};
    uint8_t irq_vector{}, irq_mask{};
    int16_t port_open{}, fossil_active{};
    uint16_t fossil_init{};  // 1C00h or 0400h: the initialise request that answered
    uint16_t fifo_burst = 1;  // 15 with a 16550A FIFO, else 1
    uint8_t saved_lcr{}, saved_mcr{}, saved_imr{};
    pc::Isr old_irq_vector{};  // the UART's vector as the driver found it
    int16_t hooks_installed{};

    // Rings.
    std::array<uint8_t, kRqSize> rqueue{};
    uint16_t rq_in{}, rq_out{}, rq_count{};
    std::array<uint8_t, kTqSize> tqueue{};
    uint16_t tq_in{}, tq_out{}, tq_count{};
    int16_t tx_active{};
    uint16_t tx_overflows{};
    uint8_t ier_shadow{};

    // Line and flow state.
    uint8_t rx_held{}, xoff_held{}, xoff_release{};
    int16_t tx_stalled{}, dsr_state{}, dcd_state{}, dtr_state{};
    int16_t carrier_watch{}, ctrlk_enabled{}, ctrlk_hit{};
    uint16_t drain_steps{};
    // A drain that gives up on a line taking nothing is under way: the closing's, and the one
    // before the sysop's shell.
    bool brief_drain{};
    // The tick at which a wait for room in the ring last ran the sysop's keys and the time check.
    uint32_t sysop_poll_tick{};
};
extern SerialState serial;

// What the driver runs while it waits for room in the transmit ring or for a drain: the key
// poll of the console (installed by console/input.cpp), so the sysop's keys, the time check and
// a due status redraw go on meanwhile. Nothing when none is installed.
using WaitPoll = void (*)();
extern WaitPoll wait_poll;
// The sysop's side only (the time check, the local keyboard and its function keys), without
// taking a byte of the caller's: what a wait for room in the ring runs once a tick while the
// line still takes bytes, so that F8 and the time limit end a session whose caller reads slowly
// or not at all as they end any other (installed by console/input.cpp).
extern WaitPoll wait_poll_sysop;

// The closing's drain of the transmit ring (tw_drain_steps from what the ring holds, then
// tw_tx_drain) with the brief drain's patience: a line that takes nothing for about a third of a
// second is given up. The sysop's shell drains the same way before it starts. Never with no
// steps: with the patience on, a stall period of none never finds the ring empty.
void drain_briefly();

// One FOSSIL request (int 14h): AH the function, AL its argument, DX the driver's port.
pc::Regs fossil(uint8_t function, uint8_t al = 0, int16_t port = tw_port);

}  // namespace doorkit

// Configuration.
inline uint16_t& tw_io_base = doorkit::serial.io_base;
inline uint8_t& tw_irq_vector = doorkit::serial.irq_vector;
inline uint8_t& tw_irq_mask = doorkit::serial.irq_mask;
inline int16_t& tw_port_open = doorkit::serial.port_open;
inline int16_t& tw_fossil_active = doorkit::serial.fossil_active;
inline uint16_t& tw_fossil_init = doorkit::serial.fossil_init;
inline uint16_t& tw_fifo_burst = doorkit::serial.fifo_burst;
inline uint8_t& tw_saved_lcr = doorkit::serial.saved_lcr;
inline uint8_t& tw_saved_mcr = doorkit::serial.saved_mcr;
inline uint8_t& tw_saved_imr = doorkit::serial.saved_imr;
inline int16_t& tw_hooks_installed = doorkit::serial.hooks_installed;

// Rings.
inline std::array<uint8_t, kRqSize>& tw_rqueue = doorkit::serial.rqueue;
inline uint16_t& tw_rq_in = doorkit::serial.rq_in;
inline uint16_t& tw_rq_out = doorkit::serial.rq_out;
inline uint16_t& tw_rq_count = doorkit::serial.rq_count;
inline std::array<uint8_t, kTqSize>& tw_tqueue = doorkit::serial.tqueue;
inline uint16_t& tw_tq_in = doorkit::serial.tq_in;
inline uint16_t& tw_tq_out = doorkit::serial.tq_out;
inline uint16_t& tw_tq_count = doorkit::serial.tq_count;
inline int16_t& tw_tx_active = doorkit::serial.tx_active;
inline uint16_t& tw_tx_overflows = doorkit::serial.tx_overflows;
inline uint8_t& tw_ier_shadow = doorkit::serial.ier_shadow;

// Line and flow state.
inline uint8_t& tw_rx_held = doorkit::serial.rx_held;
inline uint8_t& tw_xoff_held = doorkit::serial.xoff_held;
inline uint8_t& tw_xoff_release = doorkit::serial.xoff_release;
// The transmit ring's drain gave up (the caller stopped taking bytes), so the closing skips the
// modem's hang-up sequence: doorkit/comm/serial.cpp, doorkit/comm/fossil_driver.cpp.
inline int16_t& tw_tx_stalled = doorkit::serial.tx_stalled;
inline int16_t& tw_dsr_state = doorkit::serial.dsr_state;
inline int16_t& tw_dcd_state = doorkit::serial.dcd_state;
inline int16_t& tw_dtr_state = doorkit::serial.dtr_state;
inline int16_t& tw_carrier_watch = doorkit::serial.carrier_watch;
inline int16_t& tw_ctrlk_enabled = doorkit::serial.ctrlk_enabled;
inline int16_t& tw_ctrlk_hit = doorkit::serial.ctrlk_hit;
// tw_carrier_lost and tw_kbd_timed_out are the session's end's (shared/end.h): read-only here.
// The 55 ms steps (a timer tick each) in one stall period of the transmit ring's drain:
// doorkit/comm/serial.cpp, doorkit/console/shell.cpp.
inline uint16_t& tw_drain_steps = doorkit::serial.drain_steps;

// What tw_modem_status tells, as bits: output must wait (CTS absent), and the line is down
// (no carrier with the watch on, or neither carrier nor CTS), which also holds the output.
constexpr uint16_t kModemHold = 0x01;
constexpr uint16_t kModemDown = 0x03;

// Public operations.
int16_t tw_raise_dtr();
int16_t tw_lower_dtr();
uint16_t tw_check_cd();
uint16_t tw_r_count();
uint16_t tw_tqueue_len();
void tw_flush_RQUEUE();
void tw_flush_TQUEUE();
void tw_transmit_modem(const char* s);
// The carrier watch around work during which a missing carrier must not end the session: off
// holds the timer hook's periodic work as well, on resumes both.
void tw_carrier_off();
void tw_carrier_on();

// For the rest of the kit.
void tw_port_setup(int16_t port);
void tw_comm_open(int16_t port);
void tw_comm_close();
void tw_send_string(const char* s);
// A run of bytes that may hold NULs (a file's), sent as tw_send_string sends a string.
void tw_send_bytes(const char* s, size_t length);
void tw_send_char(uint8_t c);
uint8_t tw_rq_get();
uint16_t tw_modem_status();  // kModemHold and kModemDown bits
void tw_uart_init();
void tw_fifo_detect();
void tw_put_direct(uint8_t c);
void tw_wait_thre();
void tw_tx_drain();
void tw_tx_kick();
void tw_tq_put(uint8_t c);
bool tw_ctrlk_abort();
void tw_serial_isr(pc::Regs& r);
// What the host knows about the session's line (modem control lines, a caller certainly gone,
// the caller's screen rows).
pc::LineFacts tw_line_facts();
