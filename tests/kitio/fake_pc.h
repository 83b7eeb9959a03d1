// A stand-in PC for the kit's screen and input tests while the machine and its simulator are
// being built: a vector table, the video BIOS on one page, the keyboard buffer, DOS character
// output with the two ANSI sequences the kit's erase uses, and a caller behind the serial
// driver's send and receive calls. Replaced by the simulator once it is in.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

#include "pc/key_queue.h"
#include "pc/regs.h"
#include "pc/video_page.h"

namespace fake {

struct Pc {
    pc::VideoPage page;
    pc::KeyQueue keys;
    std::string console;  // every byte of DOS character output
    std::string caller;   // every byte sent to the caller
    std::deque<uint8_t> from_caller;
    int bells = 0;
    int scrolls = 0;  // int 10h 06h requests that reached the BIOS
};

Pc& state();
// A fresh machine: blank page, empty queues, the default BIOS and DOS at 10h, 16h and 21h.
void reset();

}  // namespace fake
