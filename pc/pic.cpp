// The 8259: see pic.h. References: the 8259A data sheet (OCW2, OCW3, fully nested mode).
#include "pc/pic.h"

#include "pc/check.h"

namespace pc {

uint8_t Pic::read(uint16_t port) const {
    if (port == kMaskPort) return imr_;
    return read_isr_ ? isr_ : irr_;
}

bool Pic::write(uint16_t port, uint8_t value) {
    if (port == kMaskPort) {
        bool changed = imr_ != value;
        imr_ = value;
        return changed;
    }
    if (value & 0x10) {  // ICW1: re-initialisation; the PC's setting stays, the state clears
        irr_ = isr_ = 0;
        return true;
    }
    if ((value & 0x18) == 0x08) {  // OCW3: register read select
        if (value & 0x02) read_isr_ = (value & 0x01) != 0;
        return false;
    }
    // OCW2
    uint8_t op = value & 0xE0;
    if (op == 0x20 || op == 0xA0) {  // non-specific EOI (and its rotate form, taken as plain)
        uint8_t before = isr_;
        end_of_interrupt();
        return before != isr_;
    }
    if (op == 0x60 || op == 0xE0) {  // specific EOI
        uint8_t before = isr_;
        isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & 7)));
        return before != isr_;
    }
    return false;
}

void Pic::set_level(int irq, bool high) {
    check(irq >= 0 && irq < 8, "an IRQ line of the first 8259 is 0..7");
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    bool was = (levels_ & bit) != 0;
    if (high == was) return;
    if (high) {
        levels_ |= bit;
        irr_ |= bit;
    } else {
        levels_ = static_cast<uint8_t>(levels_ & ~bit);
        irr_ = static_cast<uint8_t>(irr_ & ~bit);
    }
}

void Pic::acknowledge(int irq) {
    check(irq >= 0 && irq < 8, "an IRQ line of the first 8259 is 0..7");
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    // Fully nested: a request is taken only while nothing of its priority or higher is in
    // service, so its own in-service bit is clear too.
    check((isr_ & ((bit << 1) - 1)) == 0, "no interrupt of the same or higher priority is in service");
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    isr_ |= bit;
}

void Pic::end_of_interrupt() {
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = static_cast<uint8_t>(1u << irq);
        if (isr_ & bit) {
            isr_ = static_cast<uint8_t>(isr_ & ~bit);
            return;
        }
    }
}

}  // namespace pc
