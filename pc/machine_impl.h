// The machine's inside, shared by the device files of pc/ (not for the door kit): the devices,
// the vector table and the interrupt flag, the timer's due count, and the bookkeeping of the
// idle rule. machine.cpp says how a safe point runs and when the machine idles.
#pragma once
#include <array>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "pc/ansi.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/speaker.h"
#include "pc/uart.h"

namespace pc {

// Where the program asks a device whether something happened: the keyboard (int 16h 01h), the
// status registers of each UART (LSR, MSR, IIR) and each FOSSIL port's status and look-ahead.
enum PollSlot : uint8_t {
    kPollKeyboard = 0,
    kPollUart = 1,     // + 3 * COM index + 0 (LSR), 1 (MSR), 2 (IIR)
    kPollFossil = 13,  // + 2 * port + 0 (status), 1 (look-ahead)
    kPollSlots = 21,
};

struct Machine::Impl {
    Impl(Host& h, MachineConfig c);

    Host& host;
    MachineConfig config;
    VideoPage video;
    KeyQueue keys;
    std::array<Isr, 256> vectors{};
    bool interrupts = true;

    Pic pic;
    Speaker speaker;
    std::vector<Uart> uarts;
    Fossil fossil;
    AnsiDriver ansi;
    Dos dos;

    uint64_t start_ns = 0;
    uint64_t ticks_raised = 0;     // IRQ 0 edges given to the 8259
    uint64_t ticks_delivered = 0;  // IRQ 0 handlers entered
    uint64_t ticks_due_at_service = 0;  // ticks due by the time of the last service
    uint32_t bios_ticks = 0;       // 0040:006Ch
    uint8_t bios_midnight = 0;     // 0040:0070h

    // The idle rule (machine.cpp): progress events counted, the answers the polls gave last
    // time, and the polls and safe points in a row that saw no progress.
    uint64_t progress = 0;
    uint64_t progress_at_poll = 0;
    uint64_t progress_at_point = 0;
    std::array<uint32_t, kPollSlots> last_answer{};
    int quiet_polls = 0;
    int neutral_points = 0;
    int handler_depth = 0;  // hardware interrupt handlers running
    uint64_t seen_generation = 0;
    size_t seen_keys = 0;
    uint64_t presented_generation = ~uint64_t{0};
    uint64_t last_present_ns = 0;
    uint64_t last_key_poll_ns = 0;
    uint64_t last_flush_ns = 0;
    uint64_t last_service_ns = 0;
    // The machine's time as last read from a costly host clock (see Host::clock_is_costly).
    bool clock_costly = false;
    bool clock_fresh = false;
    uint32_t clock_reads_skipped = 0;
    uint64_t clock_now = 0;
    // Safe points since the last one that read that clock and looked at the devices.
    uint32_t points_since_look = 0;
    // Port number -> 1 + index of the UART whose registers it is, 0 for none.
    std::array<uint8_t, 0x400> uart_at_port{};
    std::array<bool, 4> uart_level{};  // each UART's interrupt output as the 8259 last saw it
    // UARTs the program has touched: the others cannot change, and service() passes them by.
    std::array<bool, 4> uart_live{};

    // On a costly clock, one safe point in this many looks at the devices (machine.cpp).
    static constexpr uint32_t kClockReadEvery = 128;
    // The idle rule's backstop (machine.cpp).
    static constexpr int kNeutralPointsBeforeIdle = 256;

    uint64_t now();
    uint64_t next_tick_ns();
    // A safe point: on a cheap clock every one looks at the devices; on a costly clock most
    // are quick points, which only deliver what the 8259 has (see machine.cpp).
    void safe_point() {
        if (clock_costly && clock_fresh && ++points_since_look < kClockReadEvery) [[likely]] {
            if (interrupts && interrupt_due()) [[unlikely]] deliver_interrupts();
            return;
        }
        look();
    }
    // The safe point that reads the clock and looks at the devices.
    void look();
    // The idle rule's part of a look: the backstop for a loop that never polls. `points` is
    // the number of safe points the look stands for.
    void count_points(uint32_t points);
    void service();
    void service_at(uint64_t t);
    // A UART holds bytes to transmit that its line would take now.
    bool tx_in_flight() const;
    // A timer tick may be raised or the 8259 has a request to deliver.
    bool interrupt_due() const {
        return ticks_raised < ticks_due_at_service || pic.next_deliverable() >= 0;
    }
    void deliver_interrupts();
    // Something happened that a polling program waits for (see machine.cpp).
    void made_progress() { ++progress; }
    // The program polled `slot` and got `answer`: two such polls in a row that got what they
    // got before, with no progress between, idle the machine.
    void poll(uint8_t slot, uint32_t answer);
    // One wait of the machine: present the screen, idle on the host until the next tick (or
    // deadline_ns, whichever comes first), poll the keys, service.
    void wait_a_while(uint64_t deadline_ns = ~uint64_t{0});
    void wait_until(uint64_t deadline_ns);
    void note_changes();
    void flush_lines();
    void present();
    void poll_keys();
    void call_vector(uint8_t n, Regs& r);
    Line* line(int com_index);
    // The program touches a UART: it becomes live and gets its line.
    void touch_uart(int index) {
        const auto i = static_cast<size_t>(index);
        if (!uart_live[i] || !uarts[i].has_line()) wake_uart(index);
    }
    void wake_uart(int index);
    // Before a program talks on COM n's line: what the UART still holds goes out first,
    // waiting up to kDrainUartNs for a line that takes nothing.
    void drain_uart(int index);
    static constexpr uint64_t kDrainUartNs = 2'000'000'000;
    void sync_irqs();
    // A UART's interrupt output to its 8259 input.
    void sync_irq(size_t com_index) {
        const bool level = uarts[com_index].irq_line();
        if (level != uart_level[com_index]) set_uart_level(com_index, level);
    }
    void set_uart_level(size_t com_index, bool level);
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    void bios_beep();
};

// The current machine's inside, as pc.h calls reach it many times a byte: one load, no call.
extern Machine::Impl* g_current_impl;
inline Machine::Impl& current_impl() {
    if (g_current_impl == nullptr) std::abort();  // a kit call without a machine
    return *g_current_impl;
}

}  // namespace pc
