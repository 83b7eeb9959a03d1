// A small stand-alone PC for the serial driver's tests: one UART (8250 or 16550A) at a chosen
// base and IRQ, the first 8259, the vector table, the 18.2 Hz timer, the speaker gate and an
// optional FOSSIL driver, on a virtual clock. Its registers and line are open to the tests.
//
// Time: every safe point (any pc:: call while interrupts are enabled) moves the clock by 20 us,
// so a foreground that polls a register sees time pass as it would on a PC; bios::wait_ms jumps.
// The line moves at most one byte each way per byte time (byte_ns), like a wire.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pc/regs.h"

namespace fake {

enum class Chip { i8250, i16550A };

struct Uart {
    Chip chip = Chip::i16550A;
    uint16_t base = 0x2F8;
    uint8_t irq = 3;
    // Registers.
    uint8_t ier = 0, lcr = 0x03, mcr = 0, msr_lines = 0xB0;  // CTS, DSR, DCD
    uint8_t msr_delta = 0;
    bool fifo_on = false;
    std::deque<uint8_t> rx;       // received, not yet read (FIFO or the one holding byte)
    std::deque<uint8_t> tx;       // written, not yet on the line (holding register or FIFO)
    bool thre_pending = false;    // transmitter-empty interrupt pending
    uint32_t thr_writes = 0;      // bytes written to the holding register, all of them
    std::vector<uint32_t> burst;  // bytes written per transmitter-empty interrupt served
    bool in_thre_service = false;
    // Line side.
    std::deque<uint8_t> from_caller;  // bytes the caller has sent, not yet received
    std::string to_caller;            // bytes that reached the caller
    bool honour_rts = true;           // the caller holds its bytes while RTS is low
    bool reader_stopped = false;      // the caller reads nothing (the line backs up)
    uint64_t byte_ns = 100'000;       // one byte time
    uint64_t next_rx_ns = 0, next_tx_ns = 0;
    std::vector<uint8_t> mcr_writes;  // every value written to MCR

    uint8_t lsr() const;
    uint8_t iir() const;
    bool irq_asserted() const;
    void set_modem(bool cts, bool dsr, bool dcd);
};

struct Fossil {
    bool present = false;
    std::deque<uint8_t> from_caller;
    std::string to_caller;
    bool dcd = true;
    std::vector<uint16_t> calls;  // AX of every int 14h request
};

struct Machine {
    Uart uart;
    Fossil fossil;
    uint64_t now_ns = 0;
    uint64_t next_tick_ns = 0;
    uint32_t bios_ticks = 0;
    bool if_flag = true;
    uint8_t imr = 0xB8;  // IRQ 3, 4, 5, 7 masked, the timer and keyboard open
    uint8_t isr = 0;     // in service
    uint32_t eois = 0;
    uint8_t port61 = 0;
    std::vector<uint8_t> pit_writes;  // port 42h
    pc::Isr vectors[256] = {};
    int depth = 0;  // interrupt nesting
    // Things that happen to the line at a set time (the caller types, CTS rises, ...).
    struct Event { uint64_t at_ns; std::function<void(Machine&)> act; };
    std::vector<Event> events;
    void at(uint64_t at_ns, std::function<void(Machine&)> act) { events.push_back({at_ns, act}); }

    Machine();
    void service();
    void advance(uint64_t ns);
    // Runs the clock for the given number of timer ticks with the foreground idle.
    void run_ticks(int ticks);
};

Machine& machine();
// A fresh machine with the given UART, made current; the kit's globals are not touched.
Machine& reset(Chip chip = Chip::i16550A, uint16_t base = 0x2F8, uint8_t irq = 3);

constexpr uint64_t kTickNs = 54'925'494;

}  // namespace fake
