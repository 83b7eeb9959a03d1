// The machine's inside, shared by the device files of pc/ (not for the door kit): the devices,
// the vector table and the interrupt flag, the timer's due count, and the bookkeeping of the
// idle rule. machine.cpp says how a safe point runs and when the machine idles.
#pragma once
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "pc/ansi.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/quick.h"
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

    // What the quick paths of pc.h read (quick.h): first, and one load away from them.
    quick::State q;
    Host& host;
    MachineConfig config;
    VideoPage video;
    KeyQueue keys;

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
    uint64_t next_tick_due_ns = 0;      // when ticks_due_at_service next grows
    bool tick_owed = false;             // ticks_raised < ticks_due_at_service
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
    // Quick safe points: q.points_left counts down to the next look (0 on a cheap clock, and
    // after every wait: the next safe point looks); how many the last look granted; while an
    // interrupt may have become deliverable the count is set aside (held) and the next safe
    // point checks.
    uint32_t quick_points_granted = 0;
    uint32_t quick_points_held = 0;
    // Port number -> 1 + index of the UART whose registers it is, 0 for none.
    std::array<uint8_t, 0x400> uart_at_port{};
    // UARTs the program has touched: the others cannot change, and service() passes them by.
    std::array<bool, 4> uart_live{};
    // Host::tick_batch_ns, read once.
    uint64_t tick_batch_ns = 0;
    // The UART register trace (debug.h) is on: no UART is hot, so that every access passes
    // port_in and port_out, which trace it.
    bool trace_uart = false;

    // On a costly clock, one safe point in this many looks at the devices (machine.cpp).
    static constexpr uint32_t kClockReadEvery = 128;
    // The idle rule's backstop (machine.cpp).
    static constexpr int kNeutralPointsBeforeIdle = 256;

    uint64_t now();
    uint64_t next_tick_ns();
    // A safe point: on a cheap clock every one looks at the devices; on a costly clock most
    // are quick points, which only deliver what the 8259 has (see machine.cpp). A quick point
    // is one countdown: whatever may make an interrupt deliverable while the flag is set (an
    // 8259 input rising, an end of interrupt, a mask written, sti with one waiting) sends the
    // next safe point down the slow path, which delivers.
    void safe_point() {
        if (q.points_left != 0) [[likely]] {
            --q.points_left;
            return;
        }
        slow_point();
    }
    [[gnu::noinline]] void slow_point();
    // The 8259 may have a request to deliver: the next safe point checks.
    void check_interrupts_soon() {
        if (q.points_left == 0) return;  // it looks, and a look delivers
        quick_points_held = q.points_left;
        q.points_left = 0;
    }
    // The clock must be read again at the next safe point (after a wait or a program run).
    void clock_went_stale() {
        clock_fresh = false;
        q.points_left = 0;
        quick_points_held = 0;
    }
    // The safe point that reads the clock and looks at the devices.
    [[gnu::noinline]] void look();
    // The idle rule's part of a look: the backstop for a loop that never polls. `points` is
    // the number of safe points the look stands for.
    void count_points(uint32_t points);
    void service();
    void service_at(uint64_t t);
    // A UART holds bytes to transmit that its line would take now.
    bool tx_in_flight() const;
    // A timer tick may be raised or the 8259 has a request to deliver.
    bool interrupt_due() const { return tick_owed || pic.next_deliverable() >= 0; }
    // The 8259 or the timer's owed ticks changed: interrupt_due() for the quick path of sti.
    void pic_changed() { q.irq_waiting = interrupt_due(); }
    [[gnu::noinline]] void deliver_interrupts();
    // Something happened that a polling program waits for (see machine.cpp).
    void made_progress() { ++progress; }
    // The program polled `slot` and got `answer`: two such polls in a row that got what they
    // got before, with no progress between, idle the machine.
    void poll(uint8_t slot, uint32_t answer) {
        if (q.handler_depth == 0) poll_outside_handler(slot, answer);
    }
    [[gnu::noinline]] void poll_outside_handler(uint8_t slot, uint32_t answer);
    // One wait of the machine: present the screen, idle on the host until the next tick (or
    // deadline_ns, whichever comes first), poll the keys, service. A wait at a poll (the program
    // waits for input) may sleep past ticks, up to Host::tick_batch_ns, while nothing needs them
    // on time (may_sleep_past_ticks).
    enum class WaitKind : uint8_t { next_tick, at_poll };
    void wait_a_while(uint64_t deadline_ns = ~uint64_t{0}, WaitKind kind = WaitKind::next_tick);
    bool may_sleep_past_ticks();
    void wait_until(uint64_t deadline_ns);
    void note_changes();
    void flush_lines();
    void present();
    void poll_keys();
    // For a key check (int 16h 01h), which a program makes at every turn of its loop: on a
    // costly clock the consoles are asked at most once in kKeyPollEveryNs (and after every wait),
    // as service_at asks them; on a cheap clock (the simulator) every time.
    void poll_keys_soon();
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
        if (level != q.uart_level[com_index]) set_uart_level(com_index, level);
    }
    [[gnu::noinline]] void set_uart_level(size_t com_index, bool level);
    // The hot UART (quick::State::hot_base): com_index after the program touched it, if it
    // qualifies (or no longer, once it selects its divisor latch).
    void make_hot(size_t com_index);
    [[gnu::noinline]] void trace_uart_access(size_t com_index, uint8_t reg, bool dlab, bool write,
                                             uint8_t value);
    [[gnu::noinline]] uint8_t port_in(uint16_t port);
    [[gnu::noinline]] void port_out(uint16_t port, uint8_t value);
    void bios_beep();
};

// The current machine's inside, as pc.h calls reach it many times a byte: one load, no call.
extern Machine::Impl* g_current_impl;
inline Machine::Impl& current_impl() {
    assert(g_current_impl != nullptr && "a kit call without a machine");
    return *g_current_impl;
}

}  // namespace pc
