// host_line_echo SPEC: opens a caller's line by its name, and for each read prints the bytes
// as hex on one line of standard output and sends them back to the caller unchanged. Ends when
// the caller hangs up (after one caller has been there) or on SIGTERM.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/lines.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    host::LineSpec spec;
    std::string error;
    if (!host::parse_line_spec(argv[1], spec, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto line = host::open_line(spec, "COM1", error);
    if (!line) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    bool was_up = false;
    std::string pending;
    for (;;) {
        bool up = line->modem().dcd;
        if (was_up && !up) {
            std::printf("hangup\n");
            return 0;
        }
        was_up = was_up || up;
        uint8_t buf[512];
        size_t n = line->read(buf, sizeof buf);
        if (n > 0) {
            for (size_t i = 0; i < n; ++i) std::printf("%02x", buf[i]);
            std::printf("\n");
            std::fflush(stdout);
            pending.append(reinterpret_cast<char*>(buf), n);
        }
        if (!pending.empty()) {
            size_t w = line->write(reinterpret_cast<const uint8_t*>(pending.data()), pending.size());
            pending.erase(0, w);
        }
        line->flush();  // as the machine does before it waits: what the line gathered goes out
        pollfd p{line->read_fd(), POLLIN, 0};
        poll(&p, p.fd >= 0 ? 1 : 0, 10);
    }
}
