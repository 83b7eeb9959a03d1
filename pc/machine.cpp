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

Machine::Impl* g_current_impl = nullptr;

namespace {

Machine* g_machine = nullptr;

// The idle rule. The machine idles only where the program polls: int 16h function 01h, a read
// of a UART's LSR, MSR or IIR, a FOSSIL status or look-ahead request. A poll is quiet when it
// gets the answer it got the time before and nothing counted as progress since the poll before
// it; this many quiet polls in a row mean the program is waiting, and the machine waits for it.
// (Not two: opening a port reads MSR and LSR several times with nothing between, and that is
// not a wait. A few more passes of a polling loop cost nothing.)
// Progress: a handler ran for a device other than the timer, a byte moved between a UART (or
// the FOSSIL) and its line or a modem line changed, the program read a received byte, keys came
// or were taken, the video page changed, DOS output or a file operation ran, a Ctrl-Break or a
// signal was handed on. Every other safe point is neutral. Polls inside a hardware interrupt
// handler are neutral too: a handler that waits must not idle with the flag clear.
constexpr int kQuietPollsBeforeIdle = 8;
// A loop that polls only what the machine cannot see (a count in the program's own memory that
// a timer handler changes) would never reach a poll; after this many neutral safe points in a
// row without progress the machine idles anyway, as a backstop (kNeutralPointsBeforeIdle).
// A burst of screen output is shown once no more has come for this long.
constexpr uint64_t kPresentAfterNs = 20'000'000;
// While the program is busy: how often the console's keys are read and the lines' buffered
// output is sent.
constexpr uint64_t kKeyPollEveryNs = 10'000'000;
constexpr uint64_t kFlushEveryNs = 10'000'000;
constexpr uint32_t kNoAnswer = ~uint32_t{0};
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
    Machine::Impl& m = current_impl();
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

WallClock wall_clock_of(const std::tm& t, uint8_t hundredths) {
    WallClock w;
    w.year = static_cast<uint16_t>(t.tm_year + 1900);
    w.month = static_cast<uint8_t>(t.tm_mon + 1);
    w.day = static_cast<uint8_t>(t.tm_mday);
    w.weekday = static_cast<uint8_t>(t.tm_wday);
    w.hour = static_cast<uint8_t>(t.tm_hour);
    w.minute = static_cast<uint8_t>(t.tm_min);
    w.second = static_cast<uint8_t>(t.tm_sec > 59 ? 59 : t.tm_sec);
    w.hundredths = hundredths;
    return w;
}

Machine::Impl::Impl(Host& h, MachineConfig c) : host(h), config(c), speaker(c.tone_history), dos(h, ansi) {
    for (int i = 0; i < 4; ++i) {
        uint16_t base = config.uart_base[static_cast<size_t>(i)];
        uarts.emplace_back(config.uart_model[static_cast<size_t>(i)], base,
                           config.uart_irq[static_cast<size_t>(i)]);
        for (uint16_t p = base; p < base + 8 && p < uart_at_port.size(); ++p) {
            if (!uart_at_port[p]) uart_at_port[p] = static_cast<uint8_t>(i + 1);
        }
    }
    last_answer.fill(kNoAnswer);
    start_ns = host.monotonic_ns();
    clock_costly = host.clock_is_costly();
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
    if (clock_costly && clock_fresh && ++clock_reads_skipped < kClockReadEvery) return clock_now;
    clock_reads_skipped = 0;
    clock_fresh = true;
    uint64_t t = host.monotonic_ns();
    clock_now = t > start_ns ? t - start_ns : 0;
    return clock_now;
}

uint64_t Machine::Impl::next_tick_ns() { return start_ns + tick_time_ns(ticks_due(now()) + 1); }

void Machine::Impl::call_vector(uint8_t n, Regs& r) {
    if (Isr h = vectors[n]) h(r);
}

Line* Machine::Impl::line(int com_index) { return host.line(com_index); }

void Machine::Impl::wake_uart(int index) {
    Uart& u = uarts[static_cast<size_t>(index)];
    if (!uart_live[static_cast<size_t>(index)]) {
        uart_live[static_cast<size_t>(index)] = true;
        u.set_time(last_service_ns);
    }
    if (!u.has_line()) {
        if (Line* l = host.line(index)) u.attach(l);
    }
}

void Machine::Impl::drain_uart(int index) {
    const auto i = static_cast<size_t>(index);
    if (!uart_live[i] || fossil.active(index) || !uarts[i].has_line()) return;
    const uint64_t end = host.monotonic_ns() + kDrainUartNs;
    for (;;) {
        service();
        if (uarts[i].tx_level() == 0 || host.monotonic_ns() >= end) return;
        wait_a_while(std::min(end, host.monotonic_ns() + 10'000'000));
    }
}

// Two UARTs on one IRQ (COM1 and COM3) share the 8259 input, which is high while either
// output is.
void Machine::Impl::set_uart_level(size_t i, bool level) {
    const Uart& u = uarts[i];
    uart_level[i] = level;
    if (u.irq() > 7 || u.irq() == 0) return;
    bool any = false;
    for (size_t j = 0; j < uarts.size(); ++j) any = any || (uart_level[j] && uarts[j].irq() == u.irq());
    pic.set_level(u.irq(), any);
}

void Machine::Impl::sync_irqs() {
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (uart_live[i]) sync_irq(i);
    }
}

void Machine::Impl::poll_keys() {
    host.console().poll_keys(keys);
    last_key_poll_ns = now();
}

void Machine::Impl::present() {
    if (video.generation == presented_generation) return;
    host.console().present(video);
    presented_generation = video.generation;
    last_present_ns = now();
}

void Machine::Impl::flush_lines() {
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (Line* l = uarts[i].line()) l->flush();
        if (Line* l = fossil.port(static_cast<int>(i)).line) l->flush();
    }
    last_flush_ns = now();
}

void Machine::Impl::service() { service_at(now()); }

// A UART whose line took everything it was offered last time and that holds more: the machine
// must not idle while it does, or the bytes would wait for the next tick.
bool Machine::Impl::tx_in_flight() const {
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (!uart_live[i] || fossil.active(static_cast<int>(i))) continue;
        const Uart& u = uarts[i];
        if (u.has_line() && u.tx_level() > 0 && !u.tx_blocked()) return true;
    }
    return false;
}

void Machine::Impl::service_at(uint64_t t) {
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (!uart_live[i]) continue;
        uarts[i].set_time(t);
        if (fossil.active(static_cast<int>(i))) continue;  // the FOSSIL owns that line
        if (uarts[i].has_line() && uarts[i].pump(t)) made_progress();
    }
    if (fossil.pump()) made_progress();
    sync_irqs();
    if (t - last_key_poll_ns >= kKeyPollEveryNs) poll_keys();
    if (t - last_flush_ns >= kFlushEveryNs) flush_lines();
    last_service_ns = t;
    ticks_due_at_service = ticks_due(t);
    if (interrupts) {
        deliver_interrupts();
        if (host.console().take_break()) {
            made_progress();
            Regs r;
            call_vector(0x23, r);
        }
        if (int sig = host.take_signal()) {
            made_progress();
            Regs r;
            r.ax = static_cast<uint16_t>(sig);
            call_vector(kHostSignalVector, r);
        }
    }
}

void Machine::Impl::deliver_interrupts() {
    const uint64_t due = ticks_due_at_service;
    for (int budget = kMaxDeliveriesPerService; budget > 0; --budget) {
        if (ticks_raised < due && !(pic.irr() & 1) && !(pic.isr() & 1)) {
            pic.pulse(0);
            ++ticks_raised;
        }
        int irq = pic.next_deliverable();
        if (irq < 0) break;
        pic.acknowledge(irq);
        if (irq == 0) {
            ++ticks_delivered;
        } else {
            made_progress();
        }
        interrupts = false;
        Regs r;
        ++handler_depth;
        call_vector(static_cast<uint8_t>(8 + irq), r);
        --handler_depth;
        interrupts = true;  // iret
        sync_irqs();
    }
}

void Machine::Impl::note_changes() {
    if (video.generation != seen_generation) {
        seen_generation = video.generation;
        made_progress();
    }
    if (keys.size() != seen_keys) {
        seen_keys = keys.size();
        made_progress();
    }
}

// On a host whose clock is costly to read, only one safe point in kClockReadEvery reads it and
// looks at the devices (moves bytes between the UARTs and their lines, samples the modem
// lines, raises the ticks that fell due); the others are quick points, at which the machine's
// time stands still. A quick point still delivers at once whatever the 8259 can deliver: a
// program's own port writes (a transmitter kick, an end of interrupt) take effect as they
// would on a cheap clock. What a UART transmits meanwhile waits in its FIFO for the next look,
// as it would while a real transmitter shifts it out, so a driver that fills the FIFO at each
// transmitter-empty interrupt sends a FIFO's worth each time instead of one byte. The idle
// rule's backstop counts the quick points at the look that follows them.
void Machine::Impl::look() {
    const uint32_t points = clock_costly ? std::max<uint32_t>(points_since_look, 1) : 1;
    points_since_look = 0;
    clock_reads_skipped = kClockReadEvery;  // this look reads the clock
    service_at(now());
    count_points(points);
    if (video.generation != presented_generation &&
        last_service_ns - last_present_ns >= kPresentAfterNs) {
        present();
    }
}

void Machine::Impl::count_points(uint32_t points) {
    note_changes();
    if (handler_depth != 0) return;
    if (progress != progress_at_point) {
        progress_at_point = progress;
        neutral_points = 0;
        return;
    }
    neutral_points += static_cast<int>(points);
    if (neutral_points >= kNeutralPointsBeforeIdle) {
        neutral_points = 0;
        wait_a_while();
    }
}

void Machine::Impl::poll(uint8_t slot, uint32_t answer) {
    if (handler_depth > 0) return;
    note_changes();
    bool same = last_answer[slot] == answer;
    last_answer[slot] = answer;
    if (progress != progress_at_poll) {
        progress_at_poll = progress;
        quiet_polls = same ? 1 : 0;
    } else if (!same) {
        quiet_polls = 0;
    } else if (++quiet_polls >= kQuietPollsBeforeIdle) {
        // The count stays: after a wait in which nothing happened, the next quiet poll waits
        // again at once.
        wait_a_while();
    }
}

void Machine::Impl::wait_a_while(uint64_t deadline_ns) {
    present();
    flush_lines();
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
    if (!tx_in_flight()) host.idle_until(until, hints);
    clock_fresh = false;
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
    if (uint8_t k = port < uart_at_port.size() ? uart_at_port[port] : 0) {
        int i = k - 1;
        Uart& u = uarts[static_cast<size_t>(i)];
        touch_uart(i);
        uint8_t reg = static_cast<uint8_t>(port - u.base());
        bool dlab = (u.lcr() & uart_bit::kLcrDlab) != 0;
        if (reg == uart_reg::kData && u.rx_level() && !dlab) made_progress();
        uint8_t v = u.read(reg);
        sync_irq(static_cast<size_t>(i));
        if (reg == uart_reg::kLsr) poll(static_cast<uint8_t>(kPollUart + 3 * i), v);
        if (reg == uart_reg::kMsr) poll(static_cast<uint8_t>(kPollUart + 3 * i + 1), v);
        if (reg == uart_reg::kIir) poll(static_cast<uint8_t>(kPollUart + 3 * i + 2), v);
        return v;
    }
    if (port == Pic::kCommandPort || port == Pic::kMaskPort) return pic.read(port);
    if (speaker.handles(port)) return speaker.read(port, now());
    return 0xFF;
}

void Machine::Impl::port_out(uint16_t port, uint8_t value) {
    if (uint8_t k = port < uart_at_port.size() ? uart_at_port[port] : 0) {
        int i = k - 1;
        Uart& u = uarts[static_cast<size_t>(i)];
        touch_uart(i);
        u.write(static_cast<uint8_t>(port - u.base()), value);
        sync_irq(static_cast<size_t>(i));
        return;
    }
    if (port == Pic::kCommandPort || port == Pic::kMaskPort) {
        pic.write(port, value);
        return;
    }
    if (speaker.handles(port)) {
        bool changed = false;
        uint32_t hz = speaker.write(port, value, now(), changed);
        if (hz) host.console().tone(hz);
    }
}

// --- Machine ---------------------------------------------------------------------------

Machine::Machine(Host& host, MachineConfig config)
    : impl_(std::make_unique<Impl>(host, config)) {}
Machine::~Machine() {
    if (g_machine == this) set_machine(nullptr);
}
Host& Machine::host() { return impl_->host; }
const MachineConfig& Machine::config() const { return impl_->config; }
VideoPage& Machine::video() { return impl_->video; }
KeyQueue& Machine::keyboard() { return impl_->keys; }
const std::vector<Tone>& Machine::tones() const { return impl_->speaker.tones(); }
uint64_t Machine::tone_count() const { return impl_->speaker.tone_count(); }
void Machine::service() { impl_->service(); }
uint64_t Machine::now_ns() { return impl_->now(); }
Uart& Machine::uart(int com_index) {
    Uart& u = impl_->uarts.at(static_cast<size_t>(com_index));
    impl_->uart_live[static_cast<size_t>(com_index)] = true;  // a test may change it from outside
    return u;
}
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
void set_machine(Machine* m) {
    g_machine = m;
    g_current_impl = m != nullptr ? &m->impl() : nullptr;
}
Machine* current_machine() { return g_machine; }
Uart& uart(int com) { return machine().uart(com - 1); }

// --- pc.h: flag, ports, interrupts ---------------------------------------------------------

void disable() { current_impl().interrupts = false; }

void enable() {
    Machine::Impl& m = current_impl();
    m.interrupts = true;
    m.safe_point();
}

bool interrupts_enabled() { return current_impl().interrupts; }

uint8_t inp(uint16_t port) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    return m.port_in(port);
}

void outp(uint16_t port, uint8_t value) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    m.port_out(port, value);
}

void int86(uint8_t n, Regs& r) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    m.call_vector(n, r);
}

Isr get_vector(uint8_t n) { return current_impl().vectors[n]; }
void set_vector(uint8_t n, Isr handler) { current_impl().vectors[n] = handler; }

}  // namespace pc
