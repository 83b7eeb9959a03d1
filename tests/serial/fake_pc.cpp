// The stand-alone PC of the serial driver's tests (see fake_pc.h), and the pc:: services on it.
#include "tests/serial/fake_pc.h"

#include "pc/pc.h"

namespace fake {
namespace {

// The machine that machine() hands to the pc:: services below. It is null until the first reset(),
// so a test must call reset() before it touches a port, a vector or the clock.
Machine* current = nullptr;

// At the default byte time of 100,000 ns, five port accesses make one byte time, so a loop that
// polls a register sees the line move.
constexpr uint64_t kSafePointNs = 20'000;

size_t rx_capacity(const Uart& u) { return u.chip == Chip::i16550A && u.fifo_on ? 16 : 1; }
size_t tx_capacity(const Uart& u) { return u.chip == Chip::i16550A && u.fifo_on ? 16 : 1; }

// Stands at vector 8 until something hooks it. The end-of-interrupt write is essential: bit 0 left
// set in isr would hold back further ticks and the UART's interrupt too.
void default_timer(pc::Regs&) {
    Machine& m = machine();
    ++m.bios_ticks;
    pc::outp(0x20, 0x20);
}

// Ticks that fell due but have not been handled. This lives outside Machine, so reset() has to
// clear it separately.
uint32_t pending_ticks = 0;

}  // namespace

uint8_t Uart::lsr() const {
    uint8_t v = 0;
    if (!rx.empty()) v |= 0x01;
    if (tx.empty()) v |= 0x60;
    return v;
}

// Reports one cause at a time, in the order received data, transmitter empty, modem change. Bit 0
// set means nothing is pending, and irq_asserted() relies on that. An idle 16550A with its FIFO on
// reads 0xC1.
uint8_t Uart::iir() const {
    uint8_t fifo = chip == Chip::i16550A && fifo_on ? 0xC0 : 0x00;
    if ((ier & 0x01) && !rx.empty()) return fifo | 0x04;
    if ((ier & 0x02) && thre_pending) return fifo | 0x02;
    if ((ier & 0x08) && msr_delta) return fifo | 0x00;
    return fifo | 0x01;
}

// OUT2 (0x08 in MCR) gates the interrupt line, so a pending cause stays invisible to the 8259
// until OUT2 is set.
bool Uart::irq_asserted() const { return (mcr & 0x08) && (iir() & 1) == 0; }

void Uart::set_modem(bool cts, bool dsr, bool dcd) {
    uint8_t v = static_cast<uint8_t>((cts ? 0x10 : 0) | (dsr ? 0x20 : 0) | (dcd ? 0x80 : 0));
    // Changes pile up in msr_delta until MSR is read. From 0xB0, dropping DCD gives 0x30; the
    // lines differ in 0x80, so 0x08 is added and the next MSR read returns 0x38.
    if ((v ^ msr_lines) & 0x10) msr_delta |= 0x01;
    if ((v ^ msr_lines) & 0x20) msr_delta |= 0x02;
    if ((v ^ msr_lines) & 0x80) msr_delta |= 0x08;
    msr_lines = v;
}

Machine::Machine() {
    vectors[8] = default_timer;
    next_tick_ns = kTickNs;
}

Machine& machine() { return *current; }

Machine& reset(Chip chip, uint16_t base, uint8_t irq) {
    static Machine* held = nullptr;
    // References returned by an earlier reset() dangle from here on.
    delete held;
    held = new Machine();
    held->uart.chip = chip;
    held->uart.base = base;
    held->uart.irq = irq;
    current = held;
    pending_ticks = 0;
    return *held;
}

// Moves the line one step: at most one byte each way per byte time.
static void move_line(Machine& m) {
    for (size_t i = 0; i < m.events.size();) {
        if (m.now_ns >= m.events[i].at_ns) {
            // The action is copied out and its entry erased before it runs, because it may add
            // events with at() and so move the vector's storage.
            auto act = m.events[i].act;
            m.events.erase(m.events.begin() + static_cast<long>(i));
            act(m);
        } else {
            ++i;
        }
    }
    Uart& u = m.uart;
    while (!u.tx.empty() && !u.reader_stopped && m.now_ns >= u.next_tx_ns) {
        u.to_caller.push_back(static_cast<char>(u.tx.front()));
        u.tx.pop_front();
        u.next_tx_ns = m.now_ns + u.byte_ns;
        // Raised when the last byte leaves, not for each byte: 16 bytes queued in the FIFO bring
        // one interrupt.
        if (u.tx.empty()) u.thre_pending = true;
    }
    while (!u.from_caller.empty() && m.now_ns >= u.next_rx_ns &&
           (!u.honour_rts || (u.mcr & 0x02))) {
        if (u.rx.size() < rx_capacity(u)) u.rx.push_back(u.from_caller.front());  // else overrun
        // The byte leaves the caller's queue even when the receiver had no room for it.
        u.from_caller.pop_front();
        u.next_rx_ns = m.now_ns + u.byte_ns;
    }
}

static void deliver(Machine& m) {
    if (!m.if_flag) return;
    if (m.now_ns >= m.next_tick_ns) {
        // Ticks missed while interrupts were off are counted here and then handled one per call,
        // so a long disabled stretch delays them but loses none.
        while (m.now_ns >= m.next_tick_ns) {
            ++pending_ticks;
            m.next_tick_ns += kTickNs;
        }
    }
    if (pending_ticks > 0 && (m.imr & 0x01) == 0 && m.isr == 0) {
        --pending_ticks;
        m.isr |= 0x01;
        // The handler's own port accesses still move the clock and the line, but deliver nothing
        // more unless it enables interrupts.
        m.if_flag = false;
        ++m.depth;
        pc::Regs r;
        if (m.vectors[8]) m.vectors[8](r);
        --m.depth;
        m.if_flag = true;
        return;
    }
    uint8_t bit = static_cast<uint8_t>(1u << m.uart.irq);
    // Blocks the UART behind itself and lower-numbered IRQs. For IRQ 3 the bit is 0x08 and the
    // mask 0x0F, so a timer tick in service (0x01) holds it back.
    bool higher_in_service = (m.isr & (bit | (bit - 1))) != 0;
    if (m.uart.irq_asserted() && (m.imr & bit) == 0 && !higher_in_service) {
        m.isr |= bit;
        m.if_flag = false;
        ++m.depth;
        pc::Regs r;
        if (m.vectors[m.uart.irq + 8]) m.vectors[m.uart.irq + 8](r);
        --m.depth;
        m.if_flag = true;
    }
}

void Machine::service() {
    now_ns += kSafePointNs;
    move_line(*this);
    deliver(*this);
}

void Machine::advance(uint64_t ns) {
    uint64_t end = now_ns + ns;
    while (now_ns < end) {
        // Steps of one byte time let the line move a byte per step: 250,000 ns at the default
        // speed runs as 100,000, 100,000 and 50,000. byte_ns must not be zero, or the loop would
        // make no progress.
        uint64_t step = std::min<uint64_t>(end - now_ns, uart.byte_ns);
        now_ns += step;
        move_line(*this);
        // Several interrupts may fall due in one step.
        for (int i = 0; i < 4; ++i) deliver(*this);
    }
}

void Machine::run_ticks(int ticks) { advance(static_cast<uint64_t>(ticks) * kTickNs); }

}  // namespace fake

// --- the pc:: services on the fake machine -------------------------------------------------

namespace pc {

using fake::machine;

void disable() { machine().if_flag = false; }
void enable() {
    // The flag is set first, so that an interrupt held back until now can be delivered inside this
    // call.
    machine().if_flag = true;
    machine().service();
}
bool interrupts_enabled() { return machine().if_flag; }

uint8_t inp(uint16_t port) {
    fake::Machine& m = machine();
    m.service();
    fake::Uart& u = m.uart;
    if (port == 0x21) return m.imr;
    if (port == 0x61) return m.port61;
    if (port < u.base || port > u.base + 7) return 0xFF;
    switch (port - u.base) {
    case 0: {
        if (u.rx.empty()) return 0;
        uint8_t c = u.rx.front();
        u.rx.pop_front();
        return c;
    }
    case 1: return u.ier;
    case 2: {
        uint8_t v = u.iir();
        // Reading this cause acknowledges it and opens a new burst count, which outp() raises for
        // each write to the holding register until IIR reports something else.
        if ((v & 0x0F) == 0x02) {
            u.thre_pending = false;
            u.burst.push_back(0);
            u.in_thre_service = true;
        } else {
            u.in_thre_service = false;
        }
        return v;
    }
    case 3: return u.lcr;
    case 4: return u.mcr;
    case 5: return u.lsr();
    case 6: {
        uint8_t v = static_cast<uint8_t>(u.msr_lines | u.msr_delta);
        u.msr_delta = 0;
        return v;
    }
    default: return 0xFF;
    }
}

void outp(uint16_t port, uint8_t value) {
    fake::Machine& m = machine();
    m.service();
    fake::Uart& u = m.uart;
    if (port == 0x20) {
        if (value == 0x20) {
            ++m.eois;
            // Clears the lowest set bit: 0x09 becomes 0x08, ending the timer's service and leaving
            // IRQ 3 in service.
            m.isr = static_cast<uint8_t>(m.isr & (m.isr - 1));  // highest priority in service
        }
        return;
    }
    if (port == 0x21) { m.imr = value; return; }
    if (port == 0x61) { m.port61 = value; return; }
    if (port == 0x42) { m.pit_writes.push_back(value); return; }
    if (port == 0x43) return;
    if (port < u.base || port > u.base + 7) return;
    switch (port - u.base) {
    case 0:
        ++u.thr_writes;
        if (u.in_thre_service && !u.burst.empty()) ++u.burst.back();
        if (u.tx.size() < fake::tx_capacity(u)) u.tx.push_back(value);
        u.thre_pending = false;
        // On a line that has been idle, the first byte still takes a full byte time: at 500,000 ns
        // with a stale next_tx_ns of 300,000 it leaves at 600,000.
        if (u.tx.size() == 1 && u.next_tx_ns < m.now_ns) u.next_tx_ns = m.now_ns + u.byte_ns;
        break;
    case 1:
        // Enabling the interrupt while the transmitter is already empty raises it at once, which
        // lets a driver start sending without writing the first byte itself.
        if ((value & 0x02) && !(u.ier & 0x02) && u.tx.empty()) u.thre_pending = true;
        u.ier = value & 0x0F;
        break;
    case 2:
        if (u.chip == fake::Chip::i16550A) u.fifo_on = (value & 0x01) != 0;
        break;
    case 3: u.lcr = value; break;
    case 4:
        u.mcr = value;
        u.mcr_writes.push_back(value);
        break;
    default: break;
    }
}

void int86(uint8_t n, Regs& r) {
    fake::Machine& m = machine();
    m.service();
    // Int 14h goes straight to the FOSSIL model and bypasses vectors[0x14]; other numbers run
    // whatever handler is installed, if there is one.
    if (n != 0x14) {
        if (m.vectors[n]) m.vectors[n](r);
        return;
    }
    fake::Fossil& f = m.fossil;
    f.calls.push_back(r.ax);
    switch (r.ah()) {
    case 0x01: f.to_caller.push_back(static_cast<char>(r.al())); break;
    case 0x02:
        if (f.from_caller.empty()) {
            r.ax = 0;
        } else {
            r.ax = f.from_caller.front();
            f.from_caller.pop_front();
        }
        break;
    case 0x03:
        r.set_al(static_cast<uint8_t>(0x30 | (f.dcd ? 0x80 : 0)));
        r.set_ah(static_cast<uint8_t>(0x60 | (f.from_caller.empty() ? 0 : 1)));
        break;
    case 0x0A: f.from_caller.clear(); break;
    // Looks ahead without removing the byte. A waiting 0xFF comes back as 0x00FF, so it stays
    // distinct from 0xFFFF for an empty queue.
    case 0x0C: r.ax = f.from_caller.empty() ? 0xFFFF : f.from_caller.front(); break;
    default: break;
    }
}

Isr get_vector(uint8_t n) { return machine().vectors[n]; }
void set_vector(uint8_t n, Isr handler) { machine().vectors[n] = handler; }

namespace bios {
void set_cursor(uint8_t, uint8_t) { machine().service(); }
void get_cursor(uint8_t& row, uint8_t& col) {
    machine().service();
    row = 0;
    col = 0;
}
void scroll_up(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { machine().service(); }
void write_char_attr(uint8_t, uint8_t, uint16_t) { machine().service(); }
void teletype(uint8_t) { machine().service(); }
bool key_waiting(uint16_t& key_word) {
    machine().service();
    key_word = 0;
    return false;
}
uint16_t read_key() { return 0; }
uint32_t tick_count() { return machine().bios_ticks; }
void wait_ms(uint32_t ms) { machine().advance(static_cast<uint64_t>(ms) * 1'000'000); }
}  // namespace bios

namespace dos {
void put_char(uint8_t) { machine().service(); }
// Claims the whole count was written, though the bytes go nowhere.
int write(int, const void*, uint16_t count) { return count; }
int read(int, void*, uint16_t) { return -kInvalidHandle; }
int open(const char*, uint8_t) { return -kFileNotFound; }
int create(const char*) { return -kAccessDenied; }
int32_t seek(int, int32_t, uint8_t) { return -kInvalidHandle; }
int close(int) { return -kInvalidHandle; }
Date get_date() { return {1992, 1, 1, 3}; }
Time get_time() { return {0, 0, 0, 0}; }
const char* getenv(const char*) { return nullptr; }
int exec(const char*, const char*) { return -1; }
int spawn(const char*, const char*) { return -1; }
std::string host_path(const char* dos_name) { return dos_name; }
}  // namespace dos

}  // namespace pc
