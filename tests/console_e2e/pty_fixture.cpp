// A stand-in door for the console's pseudo-terminal mode: a socket console at argv[1] showing a
// page, then, once a console holds the keys, a shell on the console's pseudo-terminal
// (argv[2] ...), then the page again until the console detaches. Prints the shell's result.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/sysop_pty.h"
#include "host/sysop_socket.h"
#include "host/sysop_socket_dir.h"
#include "pc/key_queue.h"

namespace {

pc::VideoPage page_saying(const char* text) {
    pc::VideoPage p;
    for (int c = 0; text[c]; ++c) p.at(2, c) = pc::Cell{static_cast<uint8_t>(text[c]), 0x1E};
    return p;
}

void wait_until(host::SysopSocket& sysop, bool (*done)(host::SysopSocket&)) {
    pc::KeyQueue keys;
    while (!done(sysop)) {
        std::vector<pollfd> fds;
        sysop.add_poll_fds(fds);
        poll(fds.data(), fds.size(), 100);
        sysop.poll_keys(keys);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string error;
    int fd = host::listen_sysop_socket(argv[1], error);
    if (fd < 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    host::SysopSocket sysop(fd, argv[1], geteuid(), [](const std::string&) {});
    sysop.present(page_saying("THE DOOR'S PAGE"));
    wait_until(sysop, [](host::SysopSocket& c) { return c.has_key_holder(); });
    int result = host::run_on_sysop_pty(sysop, std::vector<std::string>(argv + 2, argv + argc));
    sysop.present(page_saying("BACK FROM THE SHELL"));
    std::printf("result %d\n", result);
    std::fflush(stdout);
    wait_until(sysop, [](host::SysopSocket& c) { return c.attached() == 0; });
    return 0;
}
