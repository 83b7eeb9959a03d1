// doorkit-hostdemo: a PC machine on the Linux host, as a door's main builds it. The page is
// drawn through the BIOS video service (the 256 code page 437 glyphs, the sixteen colours, the
// backgrounds, blinking) and shown in the sysop's terminal; COM1 (DOORKIT_COM1, for example
// telnet:listen:127.0.0.1:2323) is driven through its UART registers by polling, as a small DOS
// program without an interrupt handler would: what the caller types comes back to the caller and
// appears on the page; the sysop's keys (int 16h) show their key words and their characters go
// to the caller. Ctrl-C on the sysop's terminal reaches int 23h and shows as BRK; SIGTERM and
// SIGHUP reach the host-signal vector and end the demo with 128 + the signal. Alt-X ends it.
#include <cstdio>
#include <string>

#include "host/linux_host.h"
#include "pc/key_queue.h"
#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart.h"

namespace {

using namespace pc::uart_bit;
namespace reg = pc::uart_reg;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint8_t kTitle = 0x1F, kPlain = 0x07, kLabel = 0x0E, kCallerText = 0x0F;
constexpr uint8_t kSysopText = 0x0A, kKeyText = 0x0B, kStatus = 0x70;

// The caller's box: rows 15 to 19, columns 4 to 75, scrolled as its own window.
constexpr uint8_t kBoxTop = 15, kBoxBottom = 19, kBoxLeft = 4, kBoxRight = 75;
constexpr uint8_t kKeyRow = 22;

int g_signal = 0;
int g_breaks = 0;

void on_break(pc::Regs&) { ++g_breaks; }
void on_host_signal(pc::Regs& r) { g_signal = r.ax; }

void text(uint8_t row, uint8_t col, const std::string& s, uint8_t attr) {
    for (unsigned char c : s) {
        if (col >= pc::kCols) break;
        pc::bios::set_cursor(row, col++);
        pc::bios::write_char_attr(c, attr, 1);
    }
}

void clear_row(uint8_t row, uint8_t attr) { pc::bios::scroll_up(0, attr, row, 0, row, pc::kCols - 1); }

void status(const std::string& s) {
    clear_row(24, kStatus);
    text(24, 1, s, kStatus);
}

void draw_page() {
    pc::bios::scroll_up(0, kPlain, 0, 0, pc::kRows - 1, pc::kCols - 1);
    clear_row(0, kTitle);
    text(0, 2, "doorkit-hostdemo  \xB3  a PC page in your terminal  \xB3  Alt-X ends", kTitle);
    for (int i = 0; i < 256; ++i) {
        pc::bios::set_cursor(static_cast<uint8_t>(2 + i / 32), static_cast<uint8_t>(4 + (i % 32) * 2));
        pc::bios::write_char_attr(static_cast<uint8_t>(i), kPlain, 1);
    }
    text(11, 4, "colours:", kPlain);
    for (int fg = 0; fg < 16; ++fg) text(11, static_cast<uint8_t>(14 + fg * 3), " \xDB ", static_cast<uint8_t>(fg));
    text(12, 4, "backgrounds:", kPlain);
    for (int bg = 0; bg < 8; ++bg)
        text(12, static_cast<uint8_t>(18 + bg * 4), " Aa ", static_cast<uint8_t>(bg << 4 | 0x0F));
    text(13, 4, "blinking", 0x8E);
    text(14, 4, "caller (COM1):", kLabel);
    text(21, 4, "sysop keys:", kLabel);
}

// The caller's box keeps its own cursor; BIOS function 09h shows every byte as its glyph.
struct Box {
    uint8_t row = kBoxTop, col = kBoxLeft;

    void newline() {
        col = kBoxLeft;
        if (row == kBoxBottom) pc::bios::scroll_up(1, kPlain, kBoxTop, kBoxLeft, kBoxBottom, kBoxRight);
        else ++row;
    }
    void put(uint8_t c, uint8_t attr) {
        if (c == '\r') {
            newline();
        } else if (c == '\b' || c == 0x7F) {
            if (col > kBoxLeft) --col;
            pc::bios::set_cursor(row, col);
            pc::bios::write_char_attr(' ', kPlain, 1);
        } else if (c != '\n' && c != 0) {
            pc::bios::set_cursor(row, col);
            pc::bios::write_char_attr(c, attr, 1);
            if (++col > kBoxRight) newline();
        }
        pc::bios::set_cursor(row, col);
    }
};

struct KeyList {
    std::string shown;
    void add(const std::string& word) {
        shown += word + " ";
        if (shown.size() > 72) shown.erase(0, shown.size() - 72);
        clear_row(kKeyRow, kPlain);
        text(kKeyRow, 4, shown, kKeyText);
    }
};

// COM1 by its registers, polled: no interrupt handler, OUT2 off.
struct Com1 {
    bool open = false;

    static uint8_t in(uint8_t r) { return pc::inp(static_cast<uint16_t>(kCom1 + r)); }
    static void out(uint8_t r, uint8_t v) { pc::outp(static_cast<uint16_t>(kCom1 + r), v); }

    bool carrier() const { return (in(reg::kMsr) & kMsrDcd) != 0; }
    void setup() {
        out(reg::kIer, 0);
        out(reg::kLcr, 0x03);  // 8 data bits, no parity, 1 stop bit
        out(reg::kIir, 0x07);  // FIFOs on and emptied (a 16550A; the others ignore it)
        out(reg::kMcr, kMcrDtr | kMcrRts);
        open = true;
    }
    void send(const std::string& s) {
        for (unsigned char c : s) {
            // The holding register stays full while the line cannot take more.
            while ((in(reg::kLsr) & kLsrThre) == 0) {
                if (!carrier() || g_signal) return;
            }
            out(reg::kData, c);
        }
    }
    bool receive(uint8_t& c) {
        if ((in(reg::kLsr) & kLsrDataReady) == 0) return false;
        c = in(reg::kData);
        return true;
    }
};

std::string key_word(uint16_t k) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", k);
    return buf;
}

}  // namespace

int main() {
    pc::MachineConfig config;
    auto host = host::boot_host_from_environment(config);
    pc::Machine machine(*host, config);
    pc::set_machine(&machine);
    pc::set_vector(0x23, on_break);
    pc::set_vector(pc::kHostSignalVector, on_host_signal);

    draw_page();
    Box box;
    KeyList keys;
    Com1 com;
    bool connected = false;
    status(host->config().lines[0].kind == host::LineKind::none ? "no line on COM1"
                                                                : "waiting for a caller on COM1");
    bool has_line = host->config().lines[0].kind != host::LineKind::none;

    for (;;) {
        if (g_signal) break;
        for (; g_breaks > 0; --g_breaks) keys.add("BRK");
        uint16_t k = 0;
        if (pc::bios::key_waiting(k)) {
            k = pc::bios::read_key();
            if (k == pc::key::kAltX) break;
            keys.add(key_word(k));
            uint8_t c = static_cast<uint8_t>(k & 0xFF);
            if (connected && (c >= 0x20 || c == '\r')) {
                box.put(c, kSysopText);
                com.send(c == '\r' ? "\r\n" : std::string(1, static_cast<char>(c)));
            }
        }
        if (!has_line) continue;  // every call above is a safe point: the machine idles there
        bool carrier = com.carrier();
        if (carrier && !connected) {
            if (!com.open) com.setup();
            connected = true;
            status("caller connected on COM1");
            com.send("doorkit-hostdemo: type, and what you type comes back.\r\n");
        } else if (!carrier && connected) {
            connected = false;
            status("caller hung up; the line serves one caller");
        }
        uint8_t c = 0;
        while (connected && com.receive(c)) {
            box.put(c, kCallerText);
            if (c == '\r') com.send("\r\n");
            else if (c == '\b' || c == 0x7F) com.send("\b \b");
            else com.send(std::string(1, static_cast<char>(c)));
        }
    }
    int code = g_signal ? 128 + (g_signal & 0x7F) : 0;
    if (g_signal) std::fprintf(stderr, "doorkit-hostdemo: signal %d, ending\n", g_signal);
    pc::set_machine(nullptr);
    return code;
}
