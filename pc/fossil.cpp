// The FOSSIL driver: see fossil.h. The waiting requests (01h, 02h, 08h) wait the way the
// machine waits, and give up when the carrier is gone rather than hang.
#include "pc/fossil.h"

#include <algorithm>

#include "pc/faults.h"
#include "pc/machine_impl.h"

namespace pc {
namespace {

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kRevisionAndMax = 0x051B;  // revision 5, highest function 1Bh
constexpr uint8_t kStatusDataReady = 0x01, kStatusRoom = 0x20, kStatusEmpty = 0x40;
constexpr uint8_t kStatusTimeout = 0x80;
constexpr size_t kInfoSize = 19;  // the driver-information structure of request 1Bh

// A port without a line counts as having no carrier, which ends the waiting loops below at once.
bool carrier(const Fossil::Port& p) { return p.line && p.line->modem().dcd; }

// AH describes the queues and AL the modem lines. With both queues empty and CTS, DSR and DCD up,
// AH is 20h+40h and AL is 08h+10h+20h+80h, giving 60B8h.
uint16_t status(const Fossil::Port& p) {
    uint8_t ah = 0;
    if (!p.rx.empty()) ah |= kStatusDataReady;
    if (p.tx.size() < Fossil::kBufferSize) ah |= kStatusRoom;
    if (p.tx.empty()) ah |= kStatusEmpty;
    uint8_t al = 0x08;  // always set by FOSSIL drivers
    if (p.line) {
        ModemLines m = p.line->modem();
        if (m.cts) al |= 0x10;
        if (m.dsr) al |= 0x20;
        if (m.dcd) al |= 0x80;
    }
    return static_cast<uint16_t>((ah << 8) | al);
}

// A send request may stall the driver's output (a fault point; off unless a test installs it).
void maybe_stall(Machine::Impl& m, Fossil::Port& p) {
    uint32_t ms = 0;
    if (faults::fossil_send_stalls(ms)) [[unlikely]] p.stalled_until_ns = m.now() + uint64_t{ms} * 1'000'000;
}

// The port's output is stalled now; a stall that has passed is forgotten.
bool stalled(Fossil::Port& p) {
    if (p.stalled_until_ns == 0) return false;
    if (current_impl().now() < p.stalled_until_ns) return true;
    p.stalled_until_ns = 0;
    return false;
}

}  // namespace

bool Fossil::pump() {
    bool moved = false;
    if (!ports_[0].active && !ports_[1].active && !ports_[2].active && !ports_[3].active) return false;
    for (Port& p : ports_) {
        if (!p.active || !p.line) continue;
        p.tx_blocked = false;
        if (!p.tx.empty() && !p.tx_stopped && !stalled(p)) {
            std::array<uint8_t, 256> buf{};
            size_t n = std::min(buf.size(), p.tx.size());
            p.tx.copy_front(buf.data(), n);
            size_t taken = std::min(p.line->write(buf.data(), n), n);
            p.tx.drop_front(taken);
            if (taken) moved = true;
            else p.tx_blocked = true;
        }
        size_t room = kBufferSize - p.rx.size();
        if (room) {
            std::array<uint8_t, 256> buf{};
            size_t n = std::min(p.line->read(buf.data(), std::min(room, buf.size())), room);
            for (size_t i = 0; i < n; ++i) {
                if (p.ctrl_check && (buf[i] == 0x03 || buf[i] == 0x0B)) {
                    p.ctrl_seen = true;
                    p.tx.clear();
                }
                p.rx.push_back(buf[i]);
            }
            if (n) moved = true;
        }
    }
    return moved;
}

void fossil_services(Regs& r) {
    Machine::Impl& m = current_impl();
    int index = r.dx;
    if (index < 0 || index > 3 || !m.config.fossil[static_cast<size_t>(index)]) return;
    Fossil::Port& p = m.fossil.port(index);
    if (!p.line) p.line = m.line(index);
    switch (r.ah()) {
        case 0x04:
        case 0x1C:
            p.active = true;
            if (p.line) {
                p.line->set_dtr(true);
                p.line->set_rts(true);
            }
            r.ax = kSignature;
            r.bx = kRevisionAndMax;
            return;
        case 0x05:
        case 0x1D:
            p.active = false;
            return;
        case 0x00:
            r.ax = status(p);
            return;
        case 0x01:
            maybe_stall(m, p);
            while (p.tx.size() >= Fossil::kBufferSize && carrier(p)) m.wait_a_while();
            if (p.tx.size() < Fossil::kBufferSize) {
                p.tx.push_back(r.al());
                r.ax = status(p);
            } else {
                r.ax = static_cast<uint16_t>(status(p) | (kStatusTimeout << 8));
            }
            return;
        case 0x02:
            while (p.rx.empty() && carrier(p)) m.wait_a_while();
            if (p.rx.empty()) {
                r.ax = static_cast<uint16_t>(kStatusTimeout << 8);
            } else {
                r.ax = p.rx.front();
                p.rx.pop_front();
            }
            return;
        case 0x03:
            m.fossil.pump();
            r.ax = status(p);
            m.poll(static_cast<uint8_t>(kPollFossil + 2 * index), r.ax);
            return;
        case 0x06:
            p.dtr = r.al() != 0;
            if (p.line) p.line->set_dtr(p.dtr);
            return;
        case 0x08:
            while (!p.tx.empty() && carrier(p) && !p.tx_stopped) m.wait_a_while();
            return;
        case 0x09:
            p.tx.clear();
            return;
        case 0x0A:
            p.rx.clear();
            return;
        case 0x0B:
            maybe_stall(m, p);
            if (p.tx.size() < Fossil::kBufferSize) {
                p.tx.push_back(r.al());
                r.ax = 1;
            } else {
                r.ax = 0;
            }
            return;
        case 0x0C:
            m.fossil.pump();
            r.ax = p.rx.empty() ? 0xFFFF : p.rx.front();
            m.poll(static_cast<uint8_t>(kPollFossil + 2 * index + 1), r.ax);
            return;
        case 0x1B: {
            // The driver's information (ES:DI, CX bytes of it; AX: how many were given): the
            // structure's size, the revision, no identification text, each buffer's size and free
            // room, an 80 by 25 screen and the speed code of 38,400 bps.
            std::array<uint8_t, kInfoSize> info{};
            const auto word = [&](size_t at, size_t v) {
                info[at] = static_cast<uint8_t>(v & 0xFF);
                info[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
            };
            word(0, kInfoSize);
            info[2] = 5;  // the revision of the interface
            info[3] = 1;  // the driver's own revision
            word(8, Fossil::kBufferSize);
            word(10, Fossil::kBufferSize - std::min(p.rx.size(), Fossil::kBufferSize));
            word(12, Fossil::kBufferSize);
            word(14, Fossil::kBufferSize - std::min(p.tx.size(), Fossil::kBufferSize));
            info[16] = 80;
            info[17] = 25;
            info[18] = 0x23;  // 38,400 bps, 8 data bits, no parity, 1 stop bit
            const size_t n = r.ptr != nullptr ? std::min<size_t>(r.cx, kInfoSize) : 0;
            std::copy_n(info.begin(), n, static_cast<uint8_t*>(r.ptr));
            r.ax = static_cast<uint16_t>(n);
            return;
        }
        case 0x10:
            p.ctrl_check = (r.al() & 0x01) != 0;
            p.tx_stopped = (r.al() & 0x02) != 0;
            r.ax = p.ctrl_seen ? 1 : 0;
            p.ctrl_seen = false;
            return;
        default:
            return;
    }
}

}  // namespace pc
