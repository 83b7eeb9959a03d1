// The register block of a software or hardware interrupt. Services of the PC layer take and
// return their arguments here, as the BIOS and DOS services do in AX..DI and the flags; the far
// pointer a service takes (DS:DX, ES:BX) is `ptr`, and a vector for DOS 25h/35h is `isr`.
#pragma once
#include <cstdint>

namespace pc {

struct Regs;
// A handler at an interrupt vector. Hardware interrupts pass a zeroed block.
using Isr = void (*)(Regs&);

// 32 bytes (the pointers first, no padding between the registers): a block is cleared with
// two stores.
struct Regs {
    void* ptr = nullptr;  // the buffer or text a service reads or writes
    Isr isr = nullptr;    // DOS 25h (in) and 35h (out)
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;   // CF on return: the service failed (AX then holds the DOS error code)
    bool zero = false;    // ZF on return: int 16h function 01h sets it when no key waits

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax & 0xFF); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx & 0xFF); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx & 0xFF); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx & 0xFF); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};
static_assert(sizeof(Regs) == 32);

}  // namespace pc
