// host_sysop_shell COMMAND [unnamed]: a Linux host with the sysop's console on this terminal runs
// COMMAND (through /bin/sh -c) as the sysop's shell (with "unnamed", as an interpreter COMSPEC did
// not name), then prints "result N" and whether the terminal is back in the console's raw mode
// and this process its foreground job.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/linux_host.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "unnamed")) return 2;
    // Started in a session of its own on the terminal, as a login shell's job would be: the
    // terminal becomes the controlling one, with this process in its foreground.
    ioctl(0, TIOCSCTTY, 0);
    pc::MachineConfig config;
    auto h = host::boot_host_from_environment(config);
    h->decide_sysop_screen();
    if (std::string(h->sysop_screen_kind()) != "tty") return 3;
    pc::ProgramRun shell;
    shell.sysop_shell = true;
    shell.unnamed_interpreter = argc == 3;
    int rc = h->run_program({"/bin/sh", "-c", argv[1]}, shell);
    termios t{};
    tcgetattr(0, &t);
    bool raw = (t.c_lflag & (ICANON | ECHO)) == 0;
    bool foreground = tcgetpgrp(0) == getpgrp();
    h.reset();  // the terminal's own mode back before the report
    std::printf("result %d raw %d foreground %d\n", rc, raw ? 1 : 0, foreground ? 1 : 0);
    std::fflush(stdout);
    sleep(2);
    return 0;
}
