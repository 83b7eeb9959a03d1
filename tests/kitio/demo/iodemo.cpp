// doorkit-iodemo: the kit's local screen and line input in a local session on the sysop's
// terminal. It draws a stand-in status area on rows 24 and 25, then writes coloured text and
// reads lines in the window above it; the window scrolls, the status rows stay. Typing several
// words on one line shows them handed out one by one. QUIT (or Ctrl-Break) ends it.
#include <cstdio>
#include <cstring>

#include "doorkit/doorkit.h"
#include "host/linux_host.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

void draw_status_area() {
    tw_window_full();
    const uint8_t attr = tw_get_attribute();
    tw_set_attribute(0x70);
    pc::bios::set_cursor(23, 0);
    for (int i = 0; i < 160; ++i) tw_local_putc(' ');
    pc::bios::set_cursor(23, 1);
    tw_local_puts("doorkit-iodemo  \xB3  local session  \xB3  this area is the status line");
    pc::bios::set_cursor(24, 1);
    tw_local_puts("nothing above scrolls it away; type QUIT to end");
    tw_window_text();
    tw_set_attribute(attr);
    pc::bios::set_cursor(0, 0);
}

}  // namespace

int main() {
    pc::MachineConfig machine_config;
    auto host = host::boot_host_from_environment(machine_config);
    pc::Machine machine(*host, machine_config);
    pc::set_machine(&machine);

    tw_local = 1;
    tw_display = 1;
    tw_graphics = 1;
    tw_ansi_enabled = 0;  // a local session: the page shows the text itself
    tw_old_int10 = pc::get_vector(0x10);
    tw_old_int21 = pc::get_vector(0x21);
    pc::set_vector(0x10, tw_video_hook);
    pc::set_vector(0x21, tw_dos_hook);
    tw_set_attribute(0x07);
    draw_status_area();

    for (int16_t colour = 1; colour <= 17; ++colour) {
        char line[64];
        std::snprintf(line, sizeof line, "colour %2d: the quick brown fox \x01", colour);
        tw_color(colour);
        tw_s_puts(line);
        tw_newline();
    }
    tw_color(7);
    for (;;) {
        tw_get_defen("Type some words ");
        if (tw_DUMP_USER != 0) break;
        tw_newline();
        if (std::strcmp(tw_cmdline.data(), "QUIT") == 0) break;
        int n = 0;
        while (tw_get_nextpar() != 0) {
            char line[160];
            std::snprintf(line, sizeof line, "  word %d: %s", ++n, tw_par.data());
            tw_color(static_cast<int16_t>(9 + n % 6));
            tw_s_puts(line);
            tw_color(7);
            tw_newline();
        }
    }
    tw_color(7);
    tw_s_puts("Bye.");
    tw_newline();
    pc::set_vector(0x21, tw_old_int21);
    pc::set_vector(0x10, tw_old_int10);
    pc::set_machine(nullptr);
    return 0;
}
