// The BIOS keyboard buffer: key words (scan code high, character code low) in arrival order.
// Consoles push, int 16h takes. Sixteen words like the BIOS buffer; a key beyond that is dropped
// (and the console rings, as a full PC keyboard buffer beeps).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class KeyQueue {
public:
    static constexpr size_t kCapacity = 16;
    bool push(uint16_t key_word) {
        if (count_ == kCapacity) return false;
        words_[(head_ + count_) % kCapacity] = key_word;
        ++count_;
        return true;
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    uint16_t front() const { return words_[head_]; }
    uint16_t pop() {
        uint16_t w = words_[head_];
        head_ = (head_ + 1) % kCapacity;
        --count_;
        return w;
    }
    void clear() { head_ = count_ = 0; }

private:
    std::array<uint16_t, kCapacity> words_{};
    size_t head_ = 0, count_ = 0;
};

// Key words of the keys the kit and the consoles name.
namespace key {
constexpr uint16_t kEnter = 0x1C0D, kEsc = 0x011B, kBackspace = 0x0E08, kTab = 0x0F09;
constexpr uint16_t kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00;
constexpr uint16_t kF6 = 0x4000, kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400;
constexpr uint16_t kAltH = 0x2300, kAltN = 0x3100, kAltX = 0x2D00;
constexpr uint16_t kUp = 0x4800, kDown = 0x5000, kLeft = 0x4B00, kRight = 0x4D00;
constexpr uint16_t kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100;
constexpr uint16_t kIns = 0x5200, kDel = 0x5300;
}  // namespace key

}  // namespace pc
