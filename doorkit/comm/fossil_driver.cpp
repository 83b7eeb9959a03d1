// The FOSSIL driver: with a FOSSIL driver answering on the port (the door's opening asked it,
// tw_fossil_active), every serial operation is int 14h requests on tw_port and the kit's rings
// stay unused: the FOSSIL driver buffers, sends and receives itself. The door's opening has
// initialised it already; closing drains its output and de-initialises it.
//
// A FOSSIL driver's own waits (the send that waits for room, 01h, and the flush, 08h) wait for
// as long as the carrier is up, so a caller who stops reading would hold them, and the node, for
// ever. The kit therefore waits itself, as it does for its own transmit ring: a string waits for
// room with the sysop's keys, the time check and the caller's side polled and gives up when the
// session is ending; a byte is offered first with the request that does not wait (0Bh); and the
// closing's drain has the brief drain's patience, counting the bytes held by the driver's
// information (1Bh).
#include <array>
#include <cstddef>

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/serial.h"
#include "doorkit/comm/serial_driver.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

namespace {

// FOSSIL requests (int 14h, AH).
constexpr uint8_t kFosSend = 0x01, kFosReceive = 0x02, kFosStatus = 0x03, kFosDtr = 0x06;
constexpr uint8_t kFosPurgeOut = 0x09, kFosPurgeIn = 0x0A, kFosSendNoWait = 0x0B, kFosPeek = 0x0C;
constexpr uint8_t kFosInfo = 0x1B;
// The status's AH: room in the output buffer.
constexpr uint8_t kFosRoom = 0x20;
// The driver's information: its size, and the output buffer's size and free room (words).
constexpr uint16_t kInfoSize = 19;
constexpr size_t kInfoOutSize = 12, kInfoOutFree = 14;

using doorkit::fossil;

void open_port(int16_t) {}  // initialised by the door's opening

// The bytes the driver holds to send, from its information (0 from a driver that gives none).
uint16_t tx_count() {
    std::array<uint8_t, kInfoSize> info{};
    pc::Regs r;
    r.ax = static_cast<uint16_t>(kFosInfo << 8);
    r.cx = kInfoSize;
    r.dx = static_cast<uint16_t>(tw_port);
    r.ptr = info.data();
    pc::int86(0x14, r);
    if (r.ax != kInfoSize) return 0;
    const auto word = [&](size_t at) { return static_cast<uint16_t>(info[at] | (info[at + 1] << 8)); };
    const uint16_t size = word(kInfoOutSize), free = word(kInfoOutFree);
    return free < size ? static_cast<uint16_t>(size - free) : 0;
}

void tx_flush() { fossil(kFosPurgeOut); }

// A watched carrier that is gone: nobody is left to take what is held.
bool carrier_down() { return tw_carrier_watch == 1 && (tw_carrier_lost != 0 || (tw_check_cd() == 0)); }

// The closing's drain: while bytes leave, it waits; it gives up (and purges what is held) on a
// line that takes nothing for the brief drain's patience, on a lost carrier, or when the
// session's end calls the drain off.
void drain_at_closing() {
    uint16_t left = tx_count();
    uint32_t progress_tick = pc::bios::tick_count();
    while (left != 0) {
        if (carrier_down() || tw_drain_must_leave()) break;
        const uint32_t tick = pc::bios::tick_count();
        const uint16_t now_left = tx_count();
        if (now_left != left) {
            left = now_left;
            progress_tick = tick;
        } else if (tick - progress_tick >= doorkit::kBriefDrainPatienceTicks) {
            tw_tx_stalled = 1;
            break;
        }
        pc::bios::wait_ms(1);
    }
    if (left != 0) tx_flush();
}

void close_port() {
    drain_at_closing();
    // The de-initialise request is the one above the initialise request that answered.
    fossil(static_cast<uint8_t>((tw_fossil_init >> 8) + 1), static_cast<uint8_t>(tw_fossil_init & 0xFF));
}

void set_dtr(bool up) { fossil(kFosDtr, up ? 1 : 0); }

uint8_t modem_status() { return fossil(kFosStatus).al(); }

// Look-ahead answers FFFFh when nothing waits: plus one, 0 exactly then.
uint16_t rx_count() { return static_cast<uint16_t>(fossil(kFosPeek).ax + 1); }

uint8_t rx_get() {
    uint8_t c = fossil(kFosReceive).al();
    pc::disable();
    tw_idle_seconds = 0;
    tw_idle_minutes = 0;
    pc::enable();
    return c;
}

void rx_flush() { fossil(kFosPurgeIn); }

bool has_room() { return (fossil(kFosStatus).ah() & kFosRoom) != 0; }

// The wait for room in the driver's output buffer before a byte of a string. False when the
// string must be abandoned: the session is ending, the caller's Ctrl-K, the keyboard time-out,
// or the carrier went meanwhile. The sysop's keys and the time check run once a tick, and the
// caller's side once the driver has taken nothing for a while.
bool wait_for_room() {
    uint32_t& sysop_tick = doorkit::serial.sysop_poll_tick;
    const uint32_t since = pc::bios::tick_count();
    while (!has_room()) {
        if (tw_ctrlk_abort() || tw_kbd_timed_out == 1 || tw_session_ending()) return false;
        const uint32_t tick = pc::bios::tick_count();
        if (tick != sysop_tick) {
            sysop_tick = tick;
            if (doorkit::wait_poll_sysop != nullptr) doorkit::wait_poll_sysop();
        }
        if (tick - since >= doorkit::kSendStallTicks && doorkit::wait_poll != nullptr) doorkit::wait_poll();
        if (tw_session_ending()) return false;
        if (tw_modem_status() == kModemDown) {
            tw_end_session(doorkit::EndSource::output_hang_up, doorkit::kKeepReason);
            return false;
        }
    }
    return true;
}

// Each byte is offered with the request that does not wait; one the driver has no room for is
// sent with the waiting request once the kit's own wait has found room.
void send_bytes(const char* s, size_t length) {
    for (const char* p = s; p != s + length; ++p) {
        if (tw_ctrlk_abort()) return;
        const auto c = static_cast<uint8_t>(*p);
        if (fossil(kFosSendNoWait, c).ax == 1) continue;
        if (!wait_for_room()) return;
        fossil(kFosSend, c);
    }
}

// One byte, dropped when the driver has no room for it (also at interrupt time: the bell).
void put_direct(uint8_t c) { fossil(kFosSendNoWait, c); }

void wait_thre() {}

void tx_drain() { tw_tx_stalled = 0; }

pc::LineFacts line_facts() { return pc::fossil_line_facts(tw_port); }

}  // namespace

pc::Regs doorkit::fossil(uint8_t function, uint8_t al, int16_t port) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>((function << 8) | al);
    r.dx = static_cast<uint16_t>(port);
    pc::int86(0x14, r);
    return r;
}

const doorkit::SerialDriver doorkit::kFossilDriver = {
    .open = open_port,
    .close = close_port,
    .set_dtr = set_dtr,
    .modem_status = modem_status,
    .modem_status_raising_rts = modem_status,
    .rx_count = rx_count,
    .rx_get = rx_get,
    .rx_flush = rx_flush,
    .send_bytes = send_bytes,
    .send_char = put_direct,
    .put_direct = put_direct,
    .wait_thre = wait_thre,
    .tx_count = tx_count,
    .tx_flush = tx_flush,
    .tx_drain = tx_drain,
    .line_facts = line_facts,
};
