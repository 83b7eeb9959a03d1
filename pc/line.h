// The line side of a serial port: what the UART (and the FOSSIL driver) talk to. The host gives
// real connections (stdio, sockets, ttys, ptys, telnet) and the simulator scripted callers; the
// UART never knows which. All calls are non-blocking.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

struct ModemLines {
    bool dcd = false;  // carrier detect: the caller is connected
    bool dsr = false;
    bool cts = false;
};

// What the host knows about a line beyond its modem lines, for the kit's carrier watch, its
// hang-up and its paging.
struct LineFacts {
    // The line has modem control lines (a modem on a serial port): a carrier loss there may be
    // line noise, so it is sampled for a while, and hanging up talks to the modem. Sockets,
    // pipes and pseudo-terminals have none.
    bool modem_control = true;
    // The host is certain the caller is gone (end of file, a closed socket or terminal): there is
    // no noise to wait out.
    bool gone = false;
    // The caller's screen rows as the caller's terminal reported them; 0 while unknown.
    uint16_t rows = 0;
};

class Line {
public:
    virtual ~Line() = default;
    // Up to max bytes the caller sent; 0 when none are waiting now.
    virtual size_t read(uint8_t* buf, size_t max) = 0;
    // Offers n bytes for sending; returns how many were taken (fewer: the far side is slow; the
    // UART keeps the rest and offers it again, so no byte is lost).
    virtual size_t write(const uint8_t* buf, size_t n) = 0;
    // The modem lines now. Not const: sampling them is where a host line notices a hang-up (or,
    // on a listening line, its caller).
    virtual ModemLines modem() = 0;
    virtual LineFacts facts() { return {}; }
    // DTR low on a line that can hang up hangs it up (a socket closes, a modem line drops DTR).
    virtual void set_dtr(bool on) = 0;
    // RTS low: the far side should hold what it sends (the UART then stops reading the line).
    virtual void set_rts(bool on) = 0;
    // Bytes the far side sends although RTS is low (only the simulator does, to exercise a
    // driver's own overflow paths); the UART reads these instead of read() while RTS is low.
    virtual size_t read_ignoring_rts(uint8_t* buf, size_t max) {
        (void)buf;
        (void)max;
        return 0;
    }
    // read() that also tells which bytes were sent past a low RTS (pushed[i]): the UART keeps
    // those in its receiver when RTS drops and gives the others back to the line side. The
    // default: read(), none pushed.
    virtual size_t read_marked(uint8_t* buf, bool* pushed, size_t max) {
        size_t n = read(buf, max);
        for (size_t i = 0; i < n; ++i) pushed[i] = false;
        return n;
    }
    // Sends on what write() took and kept, as far as the far side takes it now. A line may keep
    // what it takes (to send it in larger pieces); the machine flushes before it waits and
    // every few milliseconds while the program is busy.
    virtual void flush() {}
    // Descriptors the host's idle wait watches; -1 where there is none (the simulator).
    virtual int read_fd() const { return -1; }
    virtual int write_fd() const { return -1; }
};

}  // namespace pc
