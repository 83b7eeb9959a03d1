// The speaker and timer channels: see speaker.h. References: the 8253/8254 data sheet (control
// word, low-then-high access) and the PC's port 61h layout.
#include "pc/speaker.h"

namespace pc {

// Port 40h gives the low byte first and keeps the high byte of that same count for the next read,
// so a carry between the two reads cannot tear the value.
uint8_t Speaker::read(uint16_t port, uint64_t now_ns) {
    if (port == 0x61) {
        // Bit 4 toggles with the memory refresh; delay loops poll it.
        refresh_toggle_ = !refresh_toggle_;
        return static_cast<uint8_t>((port61_ & 0x0F) | (refresh_toggle_ ? 0x10 : 0));
    }
    if (port == 0x40) {
        // The product passes 64 bits after about 4.3 hours of nanoseconds, hence the 128-bit step.
        uint64_t counts = static_cast<uint64_t>(static_cast<unsigned __int128>(now_ns) * kPitHz /
                                                1000000000u);
        // The channel counts down: at 1 ms, 1193 counts have passed and the value is 64343.
        uint16_t value = static_cast<uint16_t>(0x10000 - (counts & 0xFFFF));
        if (ch0_high_next_) {
            ch0_high_next_ = false;
            return ch0_latch_hi_;
        }
        ch0_high_next_ = true;
        ch0_latch_hi_ = static_cast<uint8_t>(value >> 8);
        return static_cast<uint8_t>(value & 0xFF);
    }
    return 0xFF;
}

uint32_t Speaker::write(uint16_t port, uint8_t value, uint64_t now_ns, bool& changed) {
    changed = false;
    if (port == 0x43) {
        if ((value >> 6) == 2) high_byte_next_ = false;  // channel 2: low byte comes next
        if ((value >> 6) == 0 && ((value >> 4) & 3) == 0) ch0_high_next_ = false;  // latch
        return 0;
    }
    if (port == 0x42) {
        if (high_byte_next_) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        } else {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
        }
        high_byte_next_ = !high_byte_next_;
        changed = true;
        // The low byte alone starts nothing; the tone is worked out once the high byte is in. A9h
        // then 04h makes 1193, which gives 1000 Hz.
        return high_byte_next_ ? 0 : update(now_ns);
    }
    if (port == 0x61) {
        changed = ((port61_ ^ value) & 0x03) != 0;
        port61_ = value;
        return update(now_ns);
    }
    return 0;
}

// A new pitch ends the sounding tone and starts another; an unchanged one plays on and returns 0.
uint32_t Speaker::update(uint64_t now_ns) {
    bool on = (port61_ & 0x03) == 0x03 && divisor_ != 0;
    uint32_t hz = on ? kPitHz / divisor_ : 0;
    if (sounding_ && (!on || hz != sounding_hz_)) {
        if (!tones_.empty()) tones_.back().length_ns = now_ns - tones_.back().start_ns;
        sounding_ = false;
    }
    if (on && !sounding_) {
        // Length stays 0 until the tone ends.
        add(Tone{now_ns, hz, 0});
        sounding_ = true;
        sounding_hz_ = hz;
        return hz;
    }
    return 0;
}

void Speaker::record_tone(uint64_t start_ns, uint32_t freq_hz, uint64_t length_ns) {
    add(Tone{start_ns, freq_hz, length_ns});
}

void Speaker::add(const Tone& t) {
    ++count_;
    // Counted above first, so tone_count() also grows when no history is kept.
    if (history_ == 0) return;
    if (tones_.size() >= history_) tones_.erase(tones_.begin());
    tones_.push_back(t);
}

}  // namespace pc
