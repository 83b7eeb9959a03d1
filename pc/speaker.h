// The PC speaker: timer channel 2 (ports 42h and 43h) gated through port 61h (bit 0 the gate,
// bit 1 the speaker data). A tone sounds while both bits are set and the channel has a divisor;
// the console is told when one starts. The last `history` tones are kept with their start,
// frequency and length (for tests; a caller can ring the bell without end, so the record is
// bounded, and the Linux door keeps none), and every tone is counted. Port 40h reads the running channel 0 count, for programs that time short delays.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace pc {

class Speaker {
public:
    static constexpr uint32_t kPitHz = 1193182;

    explicit Speaker(std::size_t history = 64) : history_(history) {}

    bool handles(uint16_t port) const { return (port >= 0x40 && port <= 0x43) || port == 0x61; }
    uint8_t read(uint16_t port, uint64_t now_ns);
    // Returns the frequency of a tone that started, 0 when none did; `changed` reports a state
    // change.
    uint32_t write(uint16_t port, uint8_t value, uint64_t now_ns, bool& changed);
    // Ends a sounding tone (the machine's BIOS beep uses start_beep / stop).
    void record_tone(uint64_t start_ns, uint32_t freq_hz, uint64_t length_ns);
    const std::vector<Tone>& tones() const { return tones_; }
    uint64_t tone_count() const { return count_; }
    bool sounding() const { return sounding_; }

private:
    uint32_t update(uint64_t now_ns);
    void add(const Tone& t);

    uint8_t port61_ = 0;
    uint16_t divisor_ = 0;
    bool high_byte_next_ = false;
    bool sounding_ = false;
    uint32_t sounding_hz_ = 0;
    bool ch0_high_next_ = false;
    uint8_t ch0_latch_hi_ = 0;
    bool refresh_toggle_ = false;
    std::size_t history_;
    uint64_t count_ = 0;
    std::vector<Tone> tones_;  // the last history_ tones, oldest first
};

}  // namespace pc
