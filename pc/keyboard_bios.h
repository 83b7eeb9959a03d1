// The keyboard BIOS (int 16h): functions 00h (wait for a key and take it), 01h (is a key
// waiting: ZF clear and the key in AX, left in the queue) and 02h (shift flags, always none),
// with their enhanced twins 10h, 11h and 12h, on the machine's key queue.
#pragma once
#include "pc/regs.h"

namespace pc {
void keyboard_bios(Regs& r);
}
