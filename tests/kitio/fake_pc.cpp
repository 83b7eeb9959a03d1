// The stand-in PC behind fake_pc.h.
#include "tests/kitio/fake_pc.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "doorkit/comm/serial.h"
#include "doorkit/session/session.h"
#include "pc/pc.h"

namespace fake {
namespace {
// Runs kit code against an in-memory PC. Register requests go from the pc:: wrappers through int86
// to the handler found in g_vectors, and the handlers act on the one shared g_pc. DOS output is
// recorded first and then passed on through vector 10h, so a hook installed there sees that text
// too. reset() has to run first, because the vector table starts out empty and int86 does nothing
// for an empty slot. The serial calls bypass the vectors and use g_pc directly.
Pc g_pc;
std::array<pc::Isr, 256> g_vectors{};
std::string g_esc;  // an ANSI sequence being collected by the console

// Scrolls up inside an inclusive rectangle; rows with no source row left inside it are blanked
// with attr.
void scroll(pc::VideoPage& p, int lines, uint8_t attr, int top, int left, int bottom, int right) {
    if (bottom > 24) bottom = 24;
    if (right > 79) right = 79;
    const int height = bottom - top + 1;
    // Zero means clear: for rows 0 to 22 lines becomes 23, so every source row lies below the
    // bottom and the whole rectangle is blanked.
    if (lines == 0 || lines > height) lines = height;
    // Goes top to bottom because the copy is in place: each row reads from one further down that
    // has not been overwritten yet.
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            const int src = r + lines;
            p.at(r, c) = src <= bottom ? p.at(src, c) : pc::Cell{' ', attr};
        }
    }
}

void teletype(uint8_t ch) {
    auto& p = g_pc.page;
    switch (ch) {
        case '\r': p.cursor_col = 0; return;
        case '\b': if (p.cursor_col > 0) --p.cursor_col; return;
        case '\a': ++g_pc.bells; return;
        case '\n': break;
        default:
            p.at(p.cursor_row, p.cursor_col).ch = ch;
            if (++p.cursor_col < 80) return;
            // Column 79 was just filled, so the cursor wraps and shares the line-feed path below.
            p.cursor_col = 0;
            break;
    }
    if (p.cursor_row < 24) {
        ++p.cursor_row;
    } else {
        scroll(p, 1, 0x07, 0, 0, 24, 79);
    }
}

void video(pc::Regs& r) {
    auto& p = g_pc.page;
    switch (r.ah()) {
        case 0x02: p.cursor_row = r.dh(); p.cursor_col = r.dl(); break;
        case 0x03: r.dx = static_cast<uint16_t>(p.cursor_row << 8 | p.cursor_col); break;
        case 0x06:
            ++g_pc.scrolls;
            scroll(p, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
            break;
        case 0x09:
            // The cursor stays where it is, and a run too long for the row stops at column 79
            // instead of wrapping.
            for (int i = 0; i < r.cx && p.cursor_col + i < 80; ++i) {
                p.at(p.cursor_row, p.cursor_col + i) = pc::Cell{r.al(), r.bl()};
            }
            break;
        case 0x0E: teletype(r.al()); break;
        default: break;
    }
}

void keyboard(pc::Regs& r) {
    // A poll copies the front word and leaves it queued. The read below removes it, and returns 0
    // at once when the queue is empty.
    if (r.ah() == 0x01) {
        r.zero = g_pc.keys.empty();
        if (!r.zero) r.ax = g_pc.keys.front();
    } else if (r.ah() == 0x00) {
        r.ax = g_pc.keys.empty() ? 0 : g_pc.keys.pop();
    }
}

// DOS character output into a console that knows CUB (ESC [ n D) and ignores other sequences.
void console_char(uint8_t ch) {
    g_pc.console.push_back(static_cast<char>(ch));
    if (!g_esc.empty()) {
        g_esc.push_back(static_cast<char>(ch));
        // '[' itself lies in the final-byte range, so the size test keeps ESC [ from ending the
        // sequence after two characters.
        if (ch >= 0x40 && ch <= 0x7E && g_esc.size() > 2) {
            if (ch == 'D') {
                // Parsing starts after ESC [, so ESC [ 2 D gives 2, while ESC [ D parses as 0 and
                // is raised to 1.
                const int n = std::max(1, std::atoi(g_esc.c_str() + 2));
                auto& col = g_pc.page.cursor_col;
                col = static_cast<uint8_t>(std::max(0, col - n));
            }
            g_esc.clear();
        }
        return;
    }
    if (ch == 0x1B) {
        g_esc = "\x1b";
        return;
    }
    // Goes through the vector rather than straight to teletype(), so a video hook can act on DOS
    // output.
    pc::Regs t;
    t.ax = static_cast<uint16_t>(0x0E00 | ch);
    pc::int86(0x10, t);
}

void dos(pc::Regs& r) {
    switch (r.ah()) {
        case 0x02: console_char(r.dl()); break;
        case 0x25: g_vectors[r.al()] = r.isr; break;
        case 0x35: r.isr = g_vectors[r.al()]; break;
        case 0x40: {
            const auto* b = static_cast<const uint8_t*>(r.ptr);
            for (uint16_t i = 0; i < r.cx; ++i) console_char(b[i]);
            r.ax = r.cx;
            break;
        }
        default: break;
    }
}
}  // namespace

Pc& state() { return g_pc; }

void reset() {
    // Assigned in place, so a reference taken earlier from state() stays valid and shows the fresh
    // machine.
    g_pc = Pc{};
    g_esc.clear();
    g_vectors.fill(nullptr);
    g_vectors[0x10] = video;
    g_vectors[0x16] = keyboard;
    g_vectors[0x21] = dos;
}

}  // namespace fake

// The PC layer's services, on the stand-in.
namespace pc {
void disable() {}
void enable() {}
bool interrupts_enabled() { return true; }
uint8_t inp(uint16_t) { return 0xFF; }
void outp(uint16_t, uint8_t) {}
void int86(uint8_t n, Regs& r) {
    if (fake::g_vectors[n] != nullptr) fake::g_vectors[n](r);
}
Isr get_vector(uint8_t n) { return fake::g_vectors[n]; }
void set_vector(uint8_t n, Isr handler) { fake::g_vectors[n] = handler; }
namespace bios {
void set_cursor(uint8_t row, uint8_t col) {
    Regs r;
    r.ax = 0x0200;
    r.dx = static_cast<uint16_t>(row << 8 | col);
    int86(0x10, r);
}
void get_cursor(uint8_t& row, uint8_t& col) {
    Regs r;
    r.ax = 0x0300;
    int86(0x10, r);
    row = r.dh();
    col = r.dl();
}
void scroll_up(uint8_t lines, uint8_t fill_attr, uint8_t top, uint8_t left, uint8_t bottom,
               uint8_t right) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0600 | lines);
    r.bx = static_cast<uint16_t>(fill_attr << 8);
    r.cx = static_cast<uint16_t>(top << 8 | left);
    r.dx = static_cast<uint16_t>(bottom << 8 | right);
    int86(0x10, r);
}
void write_char_attr(uint8_t ch, uint8_t attr, uint16_t count) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0900 | ch);
    r.bx = attr;
    r.cx = count;
    int86(0x10, r);
}
void teletype(uint8_t ch) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0E00 | ch);
    int86(0x10, r);
}
bool key_waiting(uint16_t& key_word) {
    Regs r;
    r.ax = 0x0100;
    int86(0x16, r);
    // Meaningful only when the result is true: on an empty queue the default handler leaves the
    // request value 0x0100 in AX.
    key_word = r.ax;
    return !r.zero;
}
uint16_t read_key() {
    Regs r;
    int86(0x16, r);
    return r.ax;
}
}  // namespace bios
namespace dos {
void put_char(uint8_t ch) {
    Regs r;
    r.ax = 0x0200;
    r.dx = ch;
    int86(0x21, r);
}
int write(int handle, const void* buf, uint16_t count) {
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = count;
    r.ptr = const_cast<void*>(buf);
    int86(0x21, r);
    return r.carry ? -r.ax : r.ax;
}
}  // namespace dos
}  // namespace pc

// The serial driver's caller side, on the stand-in.
void tw_send_string(const char* s) {
    if (tw_local == 0) fake::g_pc.caller += s;
}
void tw_send_char(uint8_t c) {
    if (tw_local == 0) fake::g_pc.caller.push_back(static_cast<char>(c));
}
uint16_t tw_r_count() { return static_cast<uint16_t>(fake::g_pc.from_caller.size()); }
uint8_t tw_rq_get() {
    // A received NUL also reads as 0, so tw_r_count() is what tells an empty queue from a zero
    // byte.
    if (fake::g_pc.from_caller.empty()) return 0;
    const uint8_t b = fake::g_pc.from_caller.front();
    fake::g_pc.from_caller.pop_front();
    return b;
}
