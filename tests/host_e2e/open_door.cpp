// host_open_door: a door's opening on the Linux host, for the console tests. It boots the machine
// as a door's main does, opens the session with tw_open_door on the drop file named by argv[1]
// (so the port is opened, or not, as the drop file says) and closes it from an exit handler. It
// sends "opened" to the caller and the local screen, and echoes each key (local or the
// caller's) until 'q' or the end of the session. A second argument waits that many milliseconds
// first, as a door that shows or reads something before it opens its port. On standard error
// it says which console the host chose.
#include <cstdio>
#include <cstdlib>

#include "doorkit/doorkit.h"
#include "host/linux_host.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    host::boot_machine_from_environment();
    if (argc > 2) pc::bios::wait_ms(static_cast<uint32_t>(std::atoi(argv[2])));

    if (int16_t r = tw_open_door(argv[1], nullptr, nullptr); r != 0) {
        std::fprintf(stderr, "open_door: error %d\n", r);
        return 10 + r;
    }
    // The session closes after main has returned, as a door's exit handler closes it.
    std::atexit([] { tw_close_door(); });
    tw_s_puts("opened\r\n");
    while (tw_DUMP_USER == 0) {
        uint16_t k = tw_inkey();
        uint8_t c = static_cast<uint8_t>(k & 0xFF);
        if (c == 'q') break;
        if (c >= 0x20 && c < 0x7F) tw_s_putc(c);
    }
    std::fprintf(stderr, "open_door: console %s\n", host::booted_host().sysop_screen_kind());
    return 0;
}
