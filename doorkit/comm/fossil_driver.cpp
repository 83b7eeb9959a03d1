// The FOSSIL driver: with a FOSSIL driver answering on the port (the door's opening asked it,
// tw_fossil_active), every serial operation is one int 14h request on tw_port and the kit's
// rings stay unused: the FOSSIL driver buffers, sends and receives itself. The door's opening
// has initialised it already; closing flushes its output and de-initialises it.
#include "doorkit/comm/hooks.h"
#include "doorkit/comm/serial.h"
#include "doorkit/comm/serial_driver.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

namespace {

// FOSSIL requests (int 14h, AH).
constexpr uint8_t kFosSend = 0x01, kFosReceive = 0x02, kFosStatus = 0x03, kFosDtr = 0x06;
constexpr uint8_t kFosFlushOut = 0x08, kFosPurgeIn = 0x0A, kFosPeek = 0x0C;

using doorkit::fossil;

void open_port(int16_t) {}  // initialised by the door's opening

void close_port() {
    fossil(kFosFlushOut);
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

void put_direct(uint8_t c) { fossil(kFosSend, c); }

void send_string(const char* s) {
    for (const char* p = s; *p != '\0'; ++p) put_direct(static_cast<uint8_t>(*p));
}

void wait_thre() {}

uint16_t tx_count() { return 0; }

void tx_flush() {}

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
    .send_string = send_string,
    .send_char = put_direct,
    .put_direct = put_direct,
    .wait_thre = wait_thre,
    .tx_count = tx_count,
    .tx_flush = tx_flush,
    .tx_drain = tx_drain,
    .line_facts = line_facts,
};
