// The two drivers beneath the serial port's entry points (serial.cpp): the UART the kit runs
// itself, interrupt-driven through the kit's rings (uart_driver.cpp), and a FOSSIL driver
// through int 14h, which keeps buffers of its own (fossil_driver.cpp). Each fills one
// SerialDriver table; the entry points pick the table by tw_fossil_active at every call, as the
// door's opening (or a test) may set the flag at any time before the port is opened. The table is
// a plain struct of function pointers, so a reader finds each driver's operation by its name in
// the driver's file: one indirect call per entry point, which costs nothing measurable per byte
// sent (tw_serial_isr is on the IRQ's vector itself; its one entry point per byte is the modem
// status read of tw_tx_fill), and no virtual dispatch.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/line.h"

namespace doorkit {

// What a driver does for the entry points. The entry points keep what both drivers share (a
// local session or a closed port sends nothing and is not closed, tw_dtr_state, the flags of the
// modem status, the carrier watch); the table does the rest.
struct SerialDriver {
    // tw_comm_open's taking over of the port (the session is remote), before the hooks go in.
    void (*open)(int16_t port);
    // tw_comm_close's giving it back (the session is remote and the port open).
    void (*close)();
    // DTR up (the UART: re-initialised) or down.
    void (*set_dtr)(bool up);
    // The modem status byte as it stands (kMsrCts, kMsrDsr, kMsrDcd): tw_check_cd's.
    uint8_t (*modem_status)();
    // The same byte for tw_modem_status, which runs for every byte sent: the UART raises RTS
    // first (unless the receive ring holds the caller back) and counts DTR as up.
    uint8_t (*modem_status_raising_rts)();
    // Receiving: bytes waiting (non-zero is all a FOSSIL driver tells), the next one, purge.
    uint16_t (*rx_count)();
    uint8_t (*rx_get)();
    void (*rx_flush)();
    // Sending (the port is open, the session remote): a run of bytes with flow control and waits
    // (NULs included: the length, not a terminator, ends it), one byte that may be dropped when
    // there is no room, one byte past any ring, and the wait for the transmit holding register
    // before such a byte.
    void (*send_bytes)(const char* s, size_t length);
    void (*send_char)(uint8_t c);
    void (*put_direct)(uint8_t c);
    void (*wait_thre)();
    // The transmit ring: bytes held, emptied, and the wait until they have left.
    uint16_t (*tx_count)();
    void (*tx_flush)();
    void (*tx_drain)();
    // What the host knows about the line beneath.
    pc::LineFacts (*line_facts)();
};

extern const SerialDriver kUartDriver;
extern const SerialDriver kFossilDriver;
// The driver in force: the FOSSIL driver's while tw_fossil_active is set, else the UART's.
const SerialDriver& serial_driver();

// A brief drain (the closing's, the one before the sysop's shell) waits this many ticks (about a
// third of a second) for a byte to leave before it gives up; the drains of the session keep their
// stall periods.
constexpr uint32_t kBriefDrainPatienceTicks = 6;
// A string waiting for room counts the line as stalled after this many ticks without a byte
// leaving (about half a second): the wait then polls the caller's side too.
constexpr uint32_t kSendStallTicks = 9;

// Bits of the modem status byte (the UART's MSR; a FOSSIL driver's status AL has the same).
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrDcd = 0x80;

// The kit's rings (serial.cpp), which only the UART driver uses.
namespace ring {
// The receive ring holds the caller back (RTS down) from 96 bytes until the reader has brought
// it down to 64; at 127 the oldest byte goes.
constexpr uint16_t kRqHighWater = 96, kRqLowWater = 64, kRqFull = 127;
// A ring's indices lie inside it and its count is what lies between them. Checked where a
// context has just finished changing a ring: the receive ring (changed by the interrupt routine
// and by the reader with interrupts disabled) and the transmit ring (queued by the foreground,
// taken by the interrupt routine). The receive ring never holds more than its high-water mark:
// from there on RTS is held and what still comes is dropped, so the discard of the oldest byte
// at kRqFull is a guard that never fires.
void check_rq();
void check_tq();
// The transmit ring's count and indices 0 (interrupts disabled, or at interrupt time).
void empty_tq();
// The foreground's read of a count, with interrupts disabled.
uint16_t read_count(const uint16_t& count);
// The UART driver's operations on them.
uint16_t rx_count();
uint8_t rx_get();
void rx_flush();
void send_bytes(const char* s, size_t length);
void send_char(uint8_t c);
uint16_t tx_count();
void tx_flush();
void tx_drain();
}  // namespace ring

// What the rings' waits ask of the UART (uart_driver.cpp).
namespace uart {
// IER 0 and then 0Bh: a transmitter-empty condition raises a fresh interrupt.
void restart_transmitter();
bool cts_present();     // MSR's CTS
bool holding_empty();   // LSR's transmitter-holding-register-empty (the FIFO too)
void release_rts();     // MCR 0Bh: the reader has made room in the receive ring
}  // namespace uart

}  // namespace doorkit
