// The first 8259 interrupt controller at ports 20h and 21h: the mask register, the request and
// in-service registers, fully nested priority (IRQ 0 highest) and the non-specific end of
// interrupt. Edge triggered, as the PC programs it: a request latches on a rising line and a
// line that falls before the CPU took the request withdraws it. The request the CPU would take
// next is kept as state, worked out again by each change of the registers, since the machine
// asks for it at every safe point.
#pragma once
#include <bit>
#include <cstdint>

namespace pc {

class Pic {
public:
    static constexpr uint16_t kCommandPort = 0x20;
    static constexpr uint16_t kMaskPort = 0x21;
    static constexpr uint8_t kEoi = 0x20;  // OCW2: non-specific end of interrupt

    uint8_t read(uint16_t port) const;
    // True when the write changed the controller's state.
    bool write(uint16_t port, uint8_t value);

    // A device's interrupt line (the UART's INTR gated by OUT2).
    void set_level(int irq, bool high);
    // One edge (the timer's OUT0).
    void pulse(int irq) {
        irr_ = static_cast<uint8_t>(irr_ | (1u << irq));
        update_next();
    }

    // The IRQ the CPU takes next, or -1: highest priority request that is unmasked and not
    // blocked by an interrupt in service at the same or a higher priority.
    int next_deliverable() const { return next_; }
    void acknowledge(int irq);  // request -> in service
    void end_of_interrupt();    // clears the highest-priority in-service bit

    uint8_t imr() const { return imr_; }
    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }

private:
    bool write_registers(uint16_t port, uint8_t value);
    void update_next() {
        const unsigned pending = irr_ & ~imr_ & 0xFFu;
        int irq = pending == 0 ? -1 : std::countr_zero(pending);
        if (irq >= 0 && isr_ != 0 && std::countr_zero(static_cast<unsigned>(isr_)) <= irq) irq = -1;
        next_ = static_cast<int8_t>(irq);
    }

    uint8_t imr_ = 0xB8;  // as the BIOS leaves it: timer, keyboard and cascade open
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t levels_ = 0;
    bool read_isr_ = false;  // OCW3 chose the in-service register for reads of 20h
    int8_t next_ = -1;       // next_deliverable()
};

}  // namespace pc
