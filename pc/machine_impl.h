// The machine's inside, shared by the device files of pc/ (not for the door kit): the devices,
// the vector table and the interrupt flag, the timer's due count, and the bookkeeping of idle
// detection. machine.cpp says how a safe point runs.
#pragma once
#include <array>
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
    uint32_t bios_ticks = 0;       // 0040:006Ch
    uint8_t bios_midnight = 0;     // 0040:0070h

    // Idle detection: safe points in a row at which nothing happened.
    int quiet_points = 0;
    bool progress = false;           // a byte moved, an interrupt ran, the screen or keys changed
    bool register_progress = false;  // only a port write that changed a register
    int register_points = 0;         // safe points in a row with only register progress
    uint64_t seen_generation = 0;
    size_t seen_keys = 0;
    uint64_t presented_generation = ~uint64_t{0};
    uint64_t last_present_ns = 0;
    uint64_t last_key_poll_ns = 0;
    int depth = 0;

    uint64_t now();
    uint64_t next_tick_ns();
    void safe_point();
    void service();
    // One wait of the machine: present the screen, idle on the host until the next tick (or
    // deadline_ns, whichever comes first), poll the keys, service.
    void wait_a_while(uint64_t deadline_ns = ~uint64_t{0});
    void wait_until(uint64_t deadline_ns);
    void present();
    void poll_keys();
    void call_vector(uint8_t n, Regs& r);
    Line* line(int com_index);
    void touch_uart(int index);
    void sync_irqs();
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    void bios_beep();
};

}  // namespace pc
