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

#include "pc/debug.h"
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
    m.pic_changed();
    m.check_interrupts_soon();
}

void default_user_tick(Regs&) {}
void no_fossil(Regs&) {}

// DOS ends a program that has no Ctrl-Break handler of its own; the Linux convention for an
// interrupted program is 128 + SIGINT.
void default_ctrl_break(Regs&) { std::exit(130); }

bool g_signals_recorded_only = false;
int g_signals_recorded = 0;

void default_host_signal(Regs& r) {
    if (g_signals_recorded_only) {
        ++g_signals_recorded;
        return;
    }
    std::exit(128 + (r.ax & 0x7F));
}

}  // namespace

const char* Host::getenv(const char* name) { return std::getenv(name); }

void set_signals_recorded_only(bool on) {
    g_signals_recorded_only = on;
    if (!on) g_signals_recorded = 0;
}

int signals_recorded() { return g_signals_recorded; }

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
    config.debug |= debug::from_environment();
    trace_uart = (config.debug & debug::kUart) != 0;
    ansi.set_log_unknown((config.debug & debug::kAnsi) != 0);
    start_ns = host.monotonic_ns();
    clock_costly = host.clock_is_costly();
    tick_batch_ns = host.tick_batch_ns();
    WallClock w = host.wall_clock();
    uint64_t seconds = w.hour * 3600u + w.minute * 60u + w.second;
    uint64_t hundredths = seconds * 100 + w.hundredths;
    bios_ticks = static_cast<uint32_t>(hundredths * kTicksPerDay / 8640000);
    q.vectors[0x08] = default_timer;
    q.vectors[0x10] = video_bios;
    bool any_fossil = false;
    for (bool f : config.fossil) any_fossil = any_fossil || f;
    q.vectors[0x14] = any_fossil ? fossil_services : no_fossil;
    q.vectors[0x16] = keyboard_bios;
    q.vectors[0x1C] = default_user_tick;
    q.vectors[0x21] = dos_services;
    q.vectors[0x23] = default_ctrl_break;
    q.vectors[kHostSignalVector] = default_host_signal;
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
    if (Isr h = q.vectors[n]) h(r);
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
    q.uart_level[i] = level;
    if (u.irq() > 7 || u.irq() == 0) return;
    bool any = level;  // a rising output raises the input at once; a falling one asks the others
    for (size_t j = 0; j < uarts.size() && !any; ++j) any = q.uart_level[j] && uarts[j].irq() == u.irq();
    pic.set_level(u.irq(), any);
    pic_changed();
    if (any) check_interrupts_soon();
}

void Machine::Impl::sync_irqs() {
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (uart_live[i]) sync_irq(i);
    }
}

void Machine::Impl::poll_keys_soon() {
    if (!clock_costly || now() - last_key_poll_ns >= kKeyPollEveryNs) poll_keys();
}

void Machine::Impl::poll_keys() {
    host.sysop_screen().poll_keys(keys);
    last_key_poll_ns = now();
}

void Machine::Impl::present() {
    if (video.generation == presented_generation) return;
    host.sysop_screen().present(video);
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
    bool carrier_dropped = false;
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (!uart_live[i]) continue;
        uarts[i].set_time(t);
        if (fossil.active(static_cast<int>(i))) continue;  // the FOSSIL owns that line
        if (uarts[i].has_line() && uarts[i].pump(t)) made_progress();
        const bool carrier = uarts[i].has_line() && (uarts[i].msr_peek() & uart_bit::kMsrDcd) != 0;
        if (i < carrier_seen.size()) {
            carrier_dropped = carrier_dropped || (carrier_seen[i] && !carrier);
            carrier_seen[i] = carrier;
        }
    }
    if (fossil.pump()) made_progress();
    sync_irqs();
    if (t - last_key_poll_ns >= kKeyPollEveryNs) poll_keys();
    if (t - last_flush_ns >= kFlushEveryNs) flush_lines();
    last_service_ns = t;
    if (t >= next_tick_due_ns) {  // the division only when a tick fell due
        ticks_due_at_service = ticks_due(t);
        next_tick_due_ns = tick_time_ns(ticks_due_at_service + 1);
    }
    if (carrier_dropped) carrier_drop_owed = true;
    tick_owed = ticks_raised < ticks_due_at_service;
    pic_changed();
    if (q.interrupts) {
        deliver_interrupts();
        if (host.sysop_screen().take_break()) {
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
            tick_owed = ticks_raised < due;
            pic_changed();
        }
        int irq = pic.next_deliverable();
        if (irq < 0) break;
        pic.acknowledge(irq);
        pic_changed();
        if (irq == 0) {
            ++ticks_delivered;
        } else {
            made_progress();
        }
        q.interrupts = false;
        Regs r;
        ++q.handler_depth;
        call_vector(static_cast<uint8_t>(8 + irq), r);
        --q.handler_depth;
        q.interrupts = true;  // iret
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

// The safe point after the countdown: a delivery check the countdown was set aside for, or
// the look.
void Machine::Impl::slow_point() {
    if (quick_points_held != 0) {
        q.points_left = quick_points_held - 1;
        quick_points_held = 0;
        if (q.interrupts && interrupt_due()) deliver_interrupts();
        return;
    }
    look();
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
    const uint32_t points = quick_points_granted - q.points_left + 1;
    clock_reads_skipped = kClockReadEvery;  // this look reads the clock
    const uint64_t t = now();
    // The next quick points start now: the safe points of the handlers this look runs are
    // quick points too (they must not look again, or a transmitter-empty handler would see
    // its FIFO emptied at once and never stop filling it).
    quick_points_granted = q.points_left = clock_costly ? kClockReadEvery - 1 : 0;
    quick_points_held = 0;
    service_at(t);
    count_points(points);
    if (video.generation != presented_generation &&
        last_service_ns - last_present_ns >= kPresentAfterNs) {
        present();
    }
}

void Machine::Impl::count_points(uint32_t points) {
    note_changes();
    if (q.handler_depth != 0) return;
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

void Machine::Impl::poll_outside_handler(uint8_t slot, uint32_t answer) {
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
        wait_a_while(~uint64_t{0}, WaitKind::at_poll);
    }
}

// Tickless idle: a program waiting at a poll with nothing under way that needs the ticks on
// time (no tone sounding, nothing waiting to be transmitted, no handler running) lets the
// machine sleep past ticks, at most Host::tick_batch_ns; a byte, a key, a hang-up or a signal
// wakes the host at once, and the ticks owed are then delivered one by one, in order, before
// anything that came later. What the kit does on ticks (the keyboard idle count, the status
// clock, carrier samples) keeps its tick counts and is at most one batch late.
bool Machine::Impl::may_sleep_past_ticks() {
    if (tick_batch_ns == 0 || q.handler_depth != 0 || speaker.sounding()) return false;
    for (size_t i = 0; i < uarts.size(); ++i) {
        const int port = static_cast<int>(i);
        if (fossil.tx_blocked(port)) return false;
        if (fossil.active(port)) {
            Line* l = fossil.port(port).line;
            if (l != nullptr && !l->modem().dcd) return false;
        }
        if (!uart_live[i]) continue;
        const Uart& u = uarts[i];
        if (u.tx_level() > 0 || u.tx_blocked()) return false;
        // A port whose carrier is down: the kit counts the loss on its ticks (at once on a line
        // whose caller is certainly gone), and the session must end on time, not a batch late.
        // The line is asked too: a hang-up seen by its last flush (a write that found the caller
        // gone) reaches the UART's modem status only at the next look.
        if (u.has_line() && ((u.msr_peek() & uart_bit::kMsrDcd) == 0 || !u.line()->modem().dcd)) return false;
    }
    return !fossil.tx_pending();
}

void Machine::Impl::wait_a_while(uint64_t deadline_ns, WaitKind kind) {
    // A carrier that dropped while the program waits at a poll (it has taken what the caller
    // sent before) is sampled at once: the next tick comes now rather than up to 55 ms later
    // (the kit counts a hang-up on its ticks), and the tick after it keeps its time, so the count
    // of ticks stays what the clock says.
    if (kind == WaitKind::at_poll && carrier_drop_owed) {
        carrier_drop_owed = false;
        if (ticks_raised >= ticks_due_at_service) ticks_due_at_service = ticks_raised + 1;
        service();
        return;
    }
    // With bytes in flight there is no sleep: the clock goes stale, so that the next safe point
    // looks and moves them; the lines, the sysop's keys and screen are brought up to date at
    // their usual pace (service_at, look), not at every such wait (a caller who types ahead
    // makes one every few keys).
    if (tx_in_flight()) {
        if (now() - last_present_ns >= kFlushEveryNs) present();
        clock_went_stale();
        return;
    }
    present();
    flush_lines();
    IdleHints hints;
    for (size_t i = 0; i < 4; ++i) {
        hints.line_write_blocked[i] =
            uarts[i].tx_blocked() || fossil.tx_blocked(static_cast<int>(i));
    }
    uint64_t wake = next_tick_ns();
    if (kind == WaitKind::at_poll && may_sleep_past_ticks()) {
        wake = start_ns + tick_time_ns(ticks_due(now()) + 1 + ticks_due(tick_batch_ns));
    }
    uint64_t until = std::min(deadline_ns, wake);
    for (size_t i = 0; i < uarts.size(); ++i) {
        if (fossil.active(static_cast<int>(i))) continue;
        uint64_t due = uarts[i].next_rx_event_ns();
        if (due != Uart::kNever) until = std::min(until, start_ns + due);
    }
    host.idle_until(until, hints);
    clock_went_stale();
    poll_keys();
    service();
}

void Machine::Impl::wait_until(uint64_t deadline_ns) {
    // deadline_ns is host time
    for (;;) {
        service();
        if (host.monotonic_ns() >= deadline_ns) break;
        wait_a_while(deadline_ns);
    }
    // A program that waits on the clock is not spinning: the idle rule's counts start again, so
    // that a loop of timed waits and polls (a drain's steps, each followed by a look at the
    // keys) lasts what it asks for and is not stretched to the next tick at each poll.
    neutral_points = 0;
    quiet_polls = 0;
}

void Machine::Impl::bios_beep() {
    constexpr uint32_t kBeepHz = Speaker::kPitHz / 0x533;
    speaker.record_tone(now(), kBeepHz, 500'000'000);
    host.sysop_screen().tone(kBeepHz);
}

void Machine::Impl::make_hot(size_t i) {
    Uart& u = uarts[i];
    if (uart_live[i] && u.has_line() && !(u.lcr() & uart_bit::kLcrDlab) && !trace_uart) {
        q.hot_uart = &u;
        q.hot_index = i;
        q.hot_base = u.base();
    } else if (q.hot_uart == &u) {
        q.hot_uart = nullptr;
        q.hot_base = quick::State::kNoHotBase;
    }
}

// One line of the register trace: the time since the machine started, the port, the register by
// name (the divisor latch's while LCR selects it), the value, and after an LSR read that shows a
// line error the counts of overruns and framing errors so far.
void Machine::Impl::trace_uart_access(size_t com_index, uint8_t reg, bool dlab, bool write,
                                      uint8_t value) {
    static constexpr std::array<const char*, 8> kReadNames = {"RBR", "IER", "IIR", "LCR",
                                                              "MCR", "LSR", "MSR", "SCR"};
    static constexpr std::array<const char*, 8> kWriteNames = {"THR", "IER", "FCR", "LCR",
                                                               "MCR", "LSR", "MSR", "SCR"};
    reg &= 7;
    const char* name = dlab && reg < 2 ? (reg == 0 ? "DLL" : "DLM")
                                       : (write ? kWriteNames : kReadNames)[reg];
    const double ms = static_cast<double>(host.monotonic_ns() - start_ns) / 1e6;
    const Uart& u = uarts[com_index];
    if (!write && reg == uart_reg::kLsr && (value & uart_bit::kLsrErrors) != 0) {
        debug::trace("%12.3f ms COM%zu read  %s %02Xh (overruns %u, framing errors %u)", ms,
                     com_index + 1, name, value, u.overruns(), u.framing_errors());
        return;
    }
    debug::trace("%12.3f ms COM%zu %s %s %02Xh", ms, com_index + 1, write ? "write" : "read ", name,
                 value);
}

uint8_t Machine::Impl::port_in(uint16_t port) {
    if (uint8_t k = port < uart_at_port.size() ? uart_at_port[port] : 0) {
        int i = k - 1;
        Uart& u = uarts[static_cast<size_t>(i)];
        touch_uart(i);
        make_hot(static_cast<size_t>(i));
        uint8_t reg = static_cast<uint8_t>(port - u.base());
        bool dlab = (u.lcr() & uart_bit::kLcrDlab) != 0;
        if (reg == uart_reg::kData && u.rx_level() && !dlab) made_progress();
        uint8_t v = u.read(reg);
        if (trace_uart) [[unlikely]] trace_uart_access(static_cast<size_t>(i), reg, dlab, false, v);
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
        if (trace_uart) [[unlikely]] {
            trace_uart_access(static_cast<size_t>(i), static_cast<uint8_t>(port - u.base()),
                              (u.lcr() & uart_bit::kLcrDlab) != 0, true, value);
        }
        u.write(static_cast<uint8_t>(port - u.base()), value);
        make_hot(static_cast<size_t>(i));  // after the write: it may select the divisor latch
        sync_irq(static_cast<size_t>(i));
        return;
    }
    if (port == Pic::kCommandPort || port == Pic::kMaskPort) {
        pic.write(port, value);
        pic_changed();
        if (pic.next_deliverable() >= 0) check_interrupts_soon();
        return;
    }
    if (speaker.handles(port)) {
        bool changed = false;
        uint32_t hz = speaker.write(port, value, now(), changed);
        if (hz) host.sysop_screen().tone(hz);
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
    quick::g_state = m != nullptr ? &m->impl().q : nullptr;
}
Machine* current_machine() { return g_machine; }
Uart& uart(int com) { return machine().uart(com - 1); }

// --- pc.h: flag, ports, interrupts ---------------------------------------------------------

namespace quick {

State* g_state = nullptr;

void enable_slow() {
    Machine::Impl& m = current_impl();
    if (m.interrupt_due()) m.check_interrupts_soon();
    m.safe_point();
}

uint8_t inp_slow(uint16_t port) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    return m.port_in(port);
}

void outp_slow(uint16_t port, uint8_t value) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    m.port_out(port, value);
}

void int86_slow(uint8_t n, Regs& r) {
    Machine::Impl& m = current_impl();
    m.safe_point();
    m.call_vector(n, r);
}

void hot_level_changed() {
    Machine::Impl& m = current_impl();
    m.set_uart_level(m.q.hot_index, m.q.hot_uart->irq_line());
}

void hot_poll(uint32_t reg, uint8_t value) {
    Machine::Impl& m = current_impl();
    const uint32_t offset = reg == uart_reg::kLsr ? 0 : reg == uart_reg::kMsr ? 1 : 2;
    m.poll_outside_handler(static_cast<uint8_t>(kPollUart + 3 * m.q.hot_index + offset), value);
}

}  // namespace quick

Isr get_vector(uint8_t n) { return current_impl().q.vectors[n]; }
void set_vector(uint8_t n, Isr handler) { current_impl().q.vectors[n] = handler; }

LineFacts uart_line_facts(uint16_t base) {
    Machine::Impl& m = current_impl();
    for (Uart& u : m.uarts)
        if (u.base() == base && u.line() != nullptr) return u.line()->facts();
    return {};
}

LineFacts fossil_line_facts(int port) {
    Machine::Impl& m = current_impl();
    if (port < 0 || port > 3) return {};
    Line* l = m.fossil.port(port).line;
    return l != nullptr ? l->facts() : LineFacts{};
}

}  // namespace pc
