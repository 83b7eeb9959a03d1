// The quick paths of the calls the door kit makes several times for every byte it shows
// (pc.h: enable, disable, inp, outp, int86), inline at each call site: a quick safe point is a
// countdown, and the hot UART's registers a serial driver touches per byte (THR, IER, IIR, LSR,
// MSR, an MCR write that changes nothing) are reached with a subtraction and a compare, without
// a call. All else (a look at the devices, a delivery check, other ports and registers) goes to
// the machine out of line, which then does exactly what the quick path would have done.
//
// The state read here is part of the current machine's inside (Machine::Impl::q); set_machine
// points g_state at it. machine.cpp says when a safe point is quick.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/regs.h"
#include "pc/uart.h"

namespace pc::quick {

struct State {
    // Quick safe points left before the next look (0 on a cheap clock, after every wait, and
    // while an interrupt may have become deliverable: the next safe point takes the slow path).
    uint32_t points_left = 0;
    // The UART whose registers the program touched last, while it is live, has its line and
    // its divisor latch is not selected (LCR bit 7 clear): port - hot_base < 8 finds its
    // registers. kNoHotBase matches no port.
    static constexpr uint32_t kNoHotBase = 0x10000;
    uint32_t hot_base = kNoHotBase;
    Uart* hot_uart = nullptr;
    size_t hot_index = 0;
    // Each UART's interrupt output as the 8259 last saw it.
    std::array<bool, 4> uart_level{};
    bool interrupts = true;  // the interrupt flag
    // The 8259 has a request to deliver or a timer tick is owed (Machine::Impl::interrupt_due),
    // kept by the machine at each change of either.
    bool irq_waiting = false;
    int handler_depth = 0;   // hardware interrupt handlers running
    std::array<Isr, 256> vectors{};
};

extern State* g_state;

// The out-of-line paths (machine.cpp): the safe point, then the access.
void enable_slow();
uint8_t inp_slow(uint16_t port);
void outp_slow(uint16_t port, uint8_t value);
void int86_slow(uint8_t n, Regs& r);
// The hot UART's output changed: to the 8259.
void hot_level_changed();
// A poll of the hot UART's IIR, LSR or MSR outside a handler, for the idle rule.
void hot_poll(uint32_t reg, uint8_t value);

// sti: a quick safe point unless an interrupt waits for the flag.
[[gnu::always_inline]] inline void enable() {
    State& s = *g_state;
    s.interrupts = true;
    const uint32_t left = s.points_left;
    if (left != 0 && !s.irq_waiting) [[likely]] {
        s.points_left = left - 1;
        return;
    }
    enable_slow();
}

// A quick safe point only counts down, so on the quick path the access may come first. What
// is read from the state is read before the device's registers change (their bytes may alias
// it, and would make the compiler read it again).
[[gnu::always_inline]] inline uint8_t inp(uint16_t port) {
    State& s = *g_state;
    const uint32_t left = s.points_left;
    const uint32_t reg = port - s.hot_base;
    if (left != 0 && reg < 8) [[likely]] {
        Uart& u = *s.hot_uart;
        const size_t index = s.hot_index;
        const bool in_handler = s.handler_depth != 0;
        uint8_t v;
        switch (reg) {
            case uart_reg::kIer:
                s.points_left = left - 1;
                return u.ier();
            case uart_reg::kIir:
                s.points_left = left - 1;
                v = u.read_iir();
                break;
            case uart_reg::kLsr:
                s.points_left = left - 1;
                v = u.read_lsr();
                break;
            case uart_reg::kMsr:
                s.points_left = left - 1;
                v = u.read_msr();
                break;
            default:
                return inp_slow(port);
        }
        if (u.irq_line() != s.uart_level[index]) hot_level_changed();
        if (!in_handler) hot_poll(reg, v);
        return v;
    }
    return inp_slow(port);
}

[[gnu::always_inline]] inline void outp(uint16_t port, uint8_t value) {
    State& s = *g_state;
    const uint32_t left = s.points_left;
    const uint32_t reg = port - s.hot_base;
    if (left != 0 && reg < 8) [[likely]] {
        Uart& u = *s.hot_uart;
        const size_t index = s.hot_index;
        s.points_left = left - 1;
        if (u.write_quick(reg, value)) [[likely]] {
            if (u.irq_line() != s.uart_level[index]) hot_level_changed();
            return;
        }
        s.points_left = left;  // the slow path counts the point
    }
    outp_slow(port, value);
}

[[gnu::always_inline]] inline void int86(uint8_t n, Regs& r) {
    State& s = *g_state;
    if (s.points_left == 0) [[unlikely]] {
        int86_slow(n, r);
        return;
    }
    --s.points_left;
    if (Isr h = s.vectors[n]) h(r);
}

}  // namespace pc::quick
