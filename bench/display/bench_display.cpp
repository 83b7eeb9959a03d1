// The local screen path, byte by byte: every byte of a text display passes DOS character output
// and the console ANSI driver, and each cell, cursor read and cursor move passes the kit's video
// hook on its way to the video BIOS. Here the kit's hooks sit on their vectors as in a session,
// and the window keeps the two status rows, so line feeds at its bottom scroll rows 0 to 22.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "sim/sim.h"

namespace {

// The door's machine on Linux reads its clock on few safe points; so does this one.
struct QuickClockHost : sim::SimHost {
    using sim::SimHost::SimHost;
    bool clock_is_costly() const override { return true; }
};

// A colour per line and words up to column 78, as the door's big display benchmark shows.
std::string ansi_text(size_t size) {
    std::mt19937 rnd(7);
    const char* words[] = {"door", "menu", "caller", "board", "modem", "night", "ansi", "colour"};
    std::string out;
    while (out.size() < size) {
        std::string line = "\x1b[1;3" + std::to_string(rnd() % 8) + "m";
        for (int i = 0; i < 9; ++i) line += std::string(i ? " " : "") + words[rnd() % 8];
        out += line.substr(0, 78) + "\x1b[0m\r\n";
    }
    out.resize(size);
    return out;
}

struct Session {
    sim::Options opts;
    QuickClockHost host{opts};
    pc::Machine machine{host, opts.machine};
    Session() {
        pc::set_machine(&machine);
        tw_text_window = tw_window{};
        tw_old_int10 = pc::get_vector(0x10);
        pc::set_vector(0x10, tw_video_hook);
        tw_old_int21 = pc::get_vector(0x21);
        pc::set_vector(0x21, tw_dos_hook);
    }
    ~Session() { pc::set_machine(nullptr); }
};

constexpr size_t kTextBytes = 64 * 1024;

void BM_DosConsole(benchmark::State& state) {
    Session s;
    const std::string text = ansi_text(kTextBytes);
    for (auto _ : state) tw_dos_puts(text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DosConsole);

void BM_KitWriter(benchmark::State& state) {
    Session s;
    std::string text;
    while (text.size() < kTextBytes) text += std::string(78, 'k') + "\r\n";
    for (auto _ : state) tw_local_puts(text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KitWriter);

}  // namespace

BENCHMARK_MAIN();
