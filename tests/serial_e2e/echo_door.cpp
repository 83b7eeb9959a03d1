// serial-echo-door: the serial driver on a real line, for the end-to-end tests and the idle
// benchmark. It opens COM1 (the line named by DOORKIT_COM1) through tw_comm_open once a caller's
// carrier is there, sends "READY\r\n", and then echoes every byte the caller sends, whatever its
// value. With the argument "big" the first byte the caller sends asks instead for a 1 MiB text
// followed by "END\r\n" (echoing goes on afterwards). It ends when the session must end
// (tw_DUMP_USER: the caller hung up, or the keyboard time-out), printing why on standard error,
// with exit status 3. With the argument "local" it runs a local session instead, idling at its
// key poll until it is ended by a signal.
#include <cstdio>
#include <cstring>
#include <string>

#include "doorkit/doorkit.h"
#include "host/linux_host.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

void send_big_text() {
    std::string line;
    for (char c = ' '; c < '~'; ++c) line.push_back(c);
    line += "\r\n";  // 96 bytes a line
    size_t sent = 0;
    while (sent < 1024 * 1024 && tw_DUMP_USER == 0) {
        tw_send_string(line.c_str());
        sent += line.size();
    }
    tw_send_string("END\r\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool local = argc > 1 && std::strcmp(argv[1], "local") == 0;
    bool big = argc > 1 && std::strcmp(argv[1], "big") == 0;
    pc::MachineConfig config;
    auto host = host::boot_host_from_environment(config);
    pc::Machine machine(*host, config);
    pc::set_machine(&machine);

    tw_display = 0;
    // The door's keyboard time-out: warnings from idle minute 1, the end at 5. A big text to a
    // slow pseudo-terminal reader can take more than a minute without a key from the caller;
    // the warning bell would then land in the middle of it, so that run warns from minute 4.
    tw_kybd_warn = big ? 4 : 1;
    tw_kybd_limit = 5;
    // No drop file, no clock stamped at opening: more minutes than a day has, so that the time
    // check the driver's waits run never ends this session.
    tw_min_left = 2000;
    if (local) {
        tw_local = 1;
        tw_comm_open(0);
        uint16_t key = 0;
        while (tw_DUMP_USER == 0) {
            if (pc::bios::key_waiting(key)) (void)pc::bios::read_key();
            (void)tw_r_count();
        }
        tw_comm_close();
        return 3;
    }

    // The BBS hands over a line with a caller on it; here the caller may still be connecting.
    for (int i = 0; i < 600 && (pc::inp(0x3FE) & 0x80) == 0; ++i) pc::bios::wait_ms(100);
    tw_local = 0;
    tw_port = 1;
    tw_comm_open(1);
    if (tw_port_open != 1) {
        std::fprintf(stderr, "serial-echo-door: no carrier\n");
        return 2;
    }
    tw_send_string("READY\r\n");
    while (tw_DUMP_USER == 0) {
        if (tw_r_count() == 0) continue;  // the machine idles on the host meanwhile
        uint8_t c = tw_rq_get();
        if (big) {
            big = false;
            send_big_text();
        } else {
            char echo[2] = {static_cast<char>(c), '\0'};
            tw_send_string(echo);
        }
    }
    std::fprintf(stderr, "serial-echo-door: session ended, carrier_lost %d option %d\n",
                 tw_carrier_lost, tw_option);
    tw_comm_close();
    return 3;
}
