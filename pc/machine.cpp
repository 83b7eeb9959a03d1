// The machine: devices, vector table, interrupt flag, safe points and idle.
//
// How an interrupt reaches a handler: a device changes state (a tick falls due on the host
// clock, a byte reaches a UART); at the next safe point service() turns that into an 8259
// request (the timer: one edge per due tick, re-raised only after the previous one was
// acknowledged and ended; a UART: an edge when its interrupt output rises); when the flag is
// set, the highest-priority request that is unmasked and not blocked by one in service is
// acknowledged and the handler at vector 8 + IRQ runs with the flag clear; the flag comes back
// when it returns, as after an iret. The handler ends the interrupt by writing 20h to port 20h
// (the default 08h handler does it after counting the BIOS time of day).
#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>

#include "pc/keyboard_bios.h"
#include "pc/machine_impl.h"
#include "pc/pc.h"
#include "pc/video_bios.h"

namespace pc {
namespace {

Machine* g_machine = nullptr;

// Safe points in a row without progress before the machine idles on the host. A key poll of
// the door kit is a handful of safe points, so this idles after a few empty polls.
constexpr int kQuietPointsBeforeIdle = 8;
// A port write that changed a register counts as progress too, but only for so many safe
// points in a row without anything else happening: a driver that waits for its transmitter by
// kicking it (IER 0, then back) in a loop changes registers for ever, and without an idle wait
// the simulator's clock would never move on to the moment the line takes the next byte.
constexpr int kRegisterPointsBeforeIdle = 256;
// A burst of screen output is shown once no more has come for this long.
constexpr uint64_t kPresentAfterNs = 20'000'000;
constexpr uint64_t kKeyPollEveryNs = 10'000'000;
constexpr int kMaxDeliveriesPerService = 100000;
constexpr uint64_t kTickNumerator = 1193182;  // ticks per 65536e9 ns
constexpr uint64_t kTickDenominator = 65536ull * 1000000000ull;
constexpr uint32_t kTicksPerDay = 0x1800B0;

uint64_t ticks_due(uint64_t ns) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * kTickNumerator /
                                 kTickDenominator);
}

uint64_t tick_time_ns(uint64_t tick) {
    unsigned __int128 num = static_cast<unsigned __int128>(tick) * kTickDenominator;
    return static_cast<uint64_t>((num + kTickNumerator - 1) / kTickNumerator);
}

void default_timer(Regs&) {
    Machine::Impl& m = machine().impl();
    if (++m.bios_ticks >= kTicksPerDay) {
        m.bios_ticks = 0;
        m.bios_midnight = 1;
    }
    Regs r;
    m.call_vector(0x1C, r);
    m.pic.end_of_interrupt();
}

void default_user_tick(Regs&) {}
void no_fossil(Regs&) {}

// DOS ends a program that has no Ctrl-Break handler of its own; the Linux convention for an
// interrupted program is 128 + SIGINT.
void default_ctrl_break(Regs&) { std::exit(130); }

void default_host_signal(Regs& r) { std::exit(128 + (r.ax & 0x7F)); }

}  // namespace

const char* Host::getenv(const char* name) { return std::getenv(name); }

Machine::Impl::Impl(Host& h, MachineConfig c) : host(h), config(c), dos(h, ansi) {
    for (int i = 0; i < 4; ++i) {
        uarts.emplace_back(config.uart_model[static_cast<size_t>(i)],
                           config.uart_base[static_cast<size_t>(i)],
                           config.uart_irq[static_cast<size_t>(i)]);
    }
    start_ns = host.monotonic_ns();
    WallClock w = host.wall_clock();
    uint64_t seconds = w.hour * 3600u + w.minute * 60u + w.second;
    uint64_t hundredths = seconds * 100 + w.hundredths;
    bios_ticks = static_cast<uint32_t>(hundredths * kTicksPerDay / 8640000);
    vectors[0x08] = default_timer;
    vectors[0x10] = video_bios;
    bool any_fossil = false;
    for (bool f : config.fossil) any_fossil = any_fossil || f;
    vectors[0x14] = any_fossil ? fossil_services : no_fossil;
    vectors[0x16] = keyboard_bios;
    vectors[0x1C] = default_user_tick;
    vectors[0x21] = dos_services;
    vectors[0x23] = default_ctrl_break;
    vectors[kHostSignalVector] = default_host_signal;
}

uint64_t Machine::Impl::now() {
    uint64_t t = host.monotonic_ns();
    return t > start_ns ? t - start_ns : 0;
}

uint64_t Machine::Impl::next_tick_ns() { return start_ns + tick_time_ns(ticks_due(now()) + 1); }

void Machine::Impl::call_vector(uint8_t n, Regs& r) {
    if (Isr h = vectors[n]) h(r);
}

Line* Machine::Impl::line(int com_index) { return host.line(com_index); }

void Machine::Impl::touch_uart(int index) {
    Uart& u = uarts[static_cast<size_t>(index)];
    if (!u.has_line()) {
        if (Line* l = host.line(index)) u.attach(l);
    }
}

void Machine::Impl::sync_irqs() {
    uint8_t levels = 0, used = 0;
    for (const Uart& u : uarts) {
        if (u.irq() > 7 || u.irq() == 0) continue;
        used = static_cast<uint8_t>(used | (1u << u.irq()));
        if (u.irq_line()) levels = static_cast<uint8_t>(levels | (1u << u.irq()));
    }
    for (int irq = 1; irq < 8; ++irq) {
        if (used & (1u << irq)) pic.set_level(irq, (levels >> irq) & 1);
    }
}

void Machine::Impl::poll_keys() {
    host.console().poll_keys(keys);
    last_key_poll_ns = now();
}

void Machine::Impl::present() {
    if (video.generation == presented_generation) return;
    host.console().present(video);
    video.dirty.reset();
    presented_generation = video.generation;
    last_present_ns = now();
}

void Machine::Impl::service() {
    ++depth;
    uint64_t t = now();
    for (size_t i = 0; i < uarts.size(); ++i) {
        uarts[i].set_time(t);
        if (fossil.active(static_cast<int>(i))) continue;  // the FOSSIL owns that line
        if (uarts[i].has_line() && uarts[i].pump(t)) progress = true;
    }
    if (fossil.pump()) progress = true;
    sync_irqs();
    if (t - last_key_poll_ns >= kKeyPollEveryNs) poll_keys();

    if (interrupts) {
        uint64_t due = ticks_due(t);
        for (int budget = kMaxDeliveriesPerService; budget > 0; --budget) {
            if (ticks_raised < due && !(pic.irr() & 1) && !(pic.isr() & 1)) {
                pic.pulse(0);
                ++ticks_raised;
            }
            int irq = pic.next_deliverable();
            if (irq < 0) break;
            pic.acknowledge(irq);
            if (irq == 0) ++ticks_delivered;
            progress = true;
            interrupts = false;
            Regs r;
            call_vector(static_cast<uint8_t>(8 + irq), r);
            interrupts = true;  // iret
            sync_irqs();
        }
        if (host.console().take_break()) {
            progress = true;
            Regs r;
            call_vector(0x23, r);
        }
        if (int sig = host.take_signal()) {
            progress = true;
            Regs r;
            r.ax = static_cast<uint16_t>(sig);
            call_vector(kHostSignalVector, r);
        }
    }
    --depth;
}

void Machine::Impl::safe_point() {
    service();
    if (video.generation != seen_generation) {
        seen_generation = video.generation;
        progress = true;
    }
    if (keys.size() != seen_keys) {
        seen_keys = keys.size();
        progress = true;
    }
    if (progress) {
        progress = register_progress = false;
        quiet_points = register_points = 0;
    } else if (register_progress) {
        register_progress = false;
        quiet_points = 0;
        if (++register_points >= kRegisterPointsBeforeIdle) {
            register_points = 0;
            wait_a_while();
        }
    } else if (++quiet_points >= kQuietPointsBeforeIdle) {
        quiet_points = register_points = 0;
        wait_a_while();
    }
    if (video.generation != presented_generation && now() - last_present_ns >= kPresentAfterNs) {
        present();
    }
}

void Machine::Impl::wait_a_while(uint64_t deadline_ns) {
    present();
    IdleHints hints;
    for (size_t i = 0; i < 4; ++i) {
        hints.line_write_blocked[i] =
            uarts[i].tx_blocked() || fossil.tx_blocked(static_cast<int>(i));
    }
    uint64_t until = std::min(deadline_ns, next_tick_ns());
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (fossil.active(static_cast<int>(i))) continue;
        uint64_t due = uarts[i].next_rx_event_ns();
        if (due != Uart::kNever) until = std::min(until, start_ns + due);
    }
    host.idle_until(until, hints);
    poll_keys();
    service();
}

void Machine::Impl::wait_until(uint64_t deadline_ns) {
    // deadline_ns is host time
    for (;;) {
        service();
        if (host.monotonic_ns() >= deadline_ns) return;
        wait_a_while(deadline_ns);
    }
}

void Machine::Impl::bios_beep() {
    constexpr uint32_t kBeepHz = Speaker::kPitHz / 0x533;
    speaker.record_tone(now(), kBeepHz, 500'000'000);
    host.console().tone(kBeepHz);
}

uint8_t Machine::Impl::port_in(uint16_t port) {
    for (size_t i = 0; i < uarts.size(); ++i) {
        Uart& u = uarts[i];
        if (port >= u.base() && port < u.base() + 8) {
            touch_uart(static_cast<int>(i));
            u.set_time(now());
            uint8_t reg = static_cast<uint8_t>(port - u.base());
            if (reg == uart_reg::kData && u.rx_level() && !(u.lcr() & uart_bit::kLcrDlab)) {
                progress = true;
            }
            uint8_t v = u.read(reg);
            sync_irqs();
            return v;
        }
    }
    if (port == Pic::kCommandPort || port == Pic::kMaskPort) return pic.read(port);
    if (speaker.handles(port)) return speaker.read(port, now());
    return 0xFF;
}

void Machine::Impl::port_out(uint16_t port, uint8_t value) {
    for (size_t i = 0; i < uarts.size(); ++i) {
        Uart& u = uarts[i];
        if (port >= u.base() && port < u.base() + 8) {
            touch_uart(static_cast<int>(i));
            u.set_time(now());
            if (u.write(static_cast<uint8_t>(port - u.base()), value)) register_progress = true;
            sync_irqs();
            return;
        }
    }
    if (port == Pic::kCommandPort || port == Pic::kMaskPort) {
        if (pic.write(port, value)) register_progress = true;
        return;
    }
    if (speaker.handles(port)) {
        bool changed = false;
        uint32_t hz = speaker.write(port, value, now(), changed);
        if (changed) register_progress = true;
        if (hz) host.console().tone(hz);
    }
}

// --- Machine ---------------------------------------------------------------------------

Machine::Machine(Host& host, MachineConfig config)
    : impl_(std::make_unique<Impl>(host, config)) {}
Machine::~Machine() {
    if (g_machine == this) g_machine = nullptr;
}
Host& Machine::host() { return impl_->host; }
const MachineConfig& Machine::config() const { return impl_->config; }
VideoPage& Machine::video() { return impl_->video; }
KeyQueue& Machine::keyboard() { return impl_->keys; }
const std::vector<Tone>& Machine::tones() const { return impl_->speaker.tones(); }
void Machine::service() { impl_->service(); }
uint64_t Machine::now_ns() { return impl_->now(); }
Uart& Machine::uart(int com_index) { return impl_->uarts.at(static_cast<size_t>(com_index)); }
Pic& Machine::pic() { return impl_->pic; }
uint32_t Machine::bios_ticks() const { return impl_->bios_ticks; }
uint64_t Machine::ticks_delivered() const { return impl_->ticks_delivered; }
Machine::Impl& Machine::impl() { return *impl_; }

Machine& machine() {
    if (!g_machine) {
        // A kit call without a machine is a programming error of the program's main or test.
        std::abort();
    }
    return *g_machine;
}
void set_machine(Machine* m) { g_machine = m; }
Machine* current_machine() { return g_machine; }
Uart& uart(int com) { return machine().uart(com - 1); }

// --- pc.h: flag, ports, interrupts ---------------------------------------------------------

void disable() { machine().impl().interrupts = false; }

void enable() {
    Machine::Impl& m = machine().impl();
    m.interrupts = true;
    m.safe_point();
}

bool interrupts_enabled() { return machine().impl().interrupts; }

uint8_t inp(uint16_t port) {
    Machine::Impl& m = machine().impl();
    m.safe_point();
    return m.port_in(port);
}

void outp(uint16_t port, uint8_t value) {
    Machine::Impl& m = machine().impl();
    m.safe_point();
    m.port_out(port, value);
}

void int86(uint8_t n, Regs& r) {
    Machine::Impl& m = machine().impl();
    m.safe_point();
    m.call_vector(n, r);
}

Isr get_vector(uint8_t n) { return machine().impl().vectors[n]; }
void set_vector(uint8_t n, Isr handler) { machine().impl().vectors[n] = handler; }

}  // namespace pc
