// The keyboard BIOS: see keyboard_bios.h. Function 00h waits the way the machine waits: it
// delivers interrupts and idles on the host until the console has a key.
#include "pc/keyboard_bios.h"

#include "pc/machine_impl.h"

namespace pc {

void keyboard_bios(Regs& r) {
    Machine::Impl& m = current_impl();
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            m.poll_keys();
            while (m.keys.empty()) m.wait_a_while();
            r.ax = m.keys.pop();
            break;
        case 0x01:
        case 0x11:
            m.poll_keys_soon();
            r.zero = m.keys.empty();
            if (!r.zero) r.ax = m.keys.front();
            m.poll(kPollKeyboard, r.zero ? 0x10000u : r.ax);
            break;
        case 0x02:
        case 0x12:
            r.set_al(0);
            break;
        default:
            break;
    }
}

}  // namespace pc
