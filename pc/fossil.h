// The FOSSIL serial driver (int 14h) on the ports MachineConfig names: buffered send and
// receive over the port's host Line, modem status, DTR, flushing and purging, look-ahead, the
// Ctrl-C/Ctrl-K check, the driver's information (1Bh: each buffer's size and free room), and
// the initialise requests (04h, 1Ch) that answer 1954h. DX is the driver's 0-based port. Ports
// without a FOSSIL leave the registers as they were, so an initialise request does not answer
// 1954h there.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "pc/line.h"
#include "pc/regs.h"

namespace pc {

// A FOSSIL port's buffer, first allocated when a byte comes: most doors never use the FOSSIL,
// and an idle node keeps none of its pages.
class FossilQueue {
public:
    bool empty() const { return !q_ || q_->empty(); }
    size_t size() const { return q_ ? q_->size() : 0; }
    uint8_t front() const { return q_->front(); }
    void push_back(uint8_t b) {
        if (!q_) q_ = std::make_unique<std::deque<uint8_t>>();
        q_->push_back(b);
    }
    void pop_front() { q_->pop_front(); }
    void clear() {
        if (q_) q_->clear();
    }
    // The first n bytes (at most size()) into out; dropped with drop_front.
    void copy_front(uint8_t* out, size_t n) const { std::copy_n(q_->begin(), n, out); }
    void drop_front(size_t n) { q_->erase(q_->begin(), q_->begin() + static_cast<std::ptrdiff_t>(n)); }

private:
    std::unique_ptr<std::deque<uint8_t>> q_;
};

class Fossil {
public:
    static constexpr size_t kBufferSize = 1024;

    struct Port {
        bool active = false;  // initialised and not yet de-initialised
        Line* line = nullptr;
        FossilQueue rx, tx;
        bool ctrl_check = false;  // ^C/^K checking on
        bool ctrl_seen = false;
        bool tx_stopped = false;
        bool tx_blocked = false;
        bool dtr = true;
        // A stalled driver (a fault point, see pc/faults.h) moves no byte to the line before
        // this moment of the machine's time; 0: not stalled.
        uint64_t stalled_until_ns = 0;
    };

    // Moves bytes between active ports and their lines; true when one moved.
    bool pump();
    bool tx_blocked(int port) const { return ports_[static_cast<size_t>(port)].tx_blocked; }
    bool active(int port) const { return ports_[static_cast<size_t>(port)].active; }
    // Some active port has bytes waiting to be sent.
    bool tx_pending() const {
        for (const Port& p : ports_) {
            if (p.active && !p.tx.empty()) return true;
        }
        return false;
    }
    Port& port(int i) { return ports_[static_cast<size_t>(i)]; }

private:
    std::array<Port, 4> ports_{};
};

void fossil_services(Regs& r);

}  // namespace pc
