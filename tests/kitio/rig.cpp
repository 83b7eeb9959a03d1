// The fixture behind rig.h, on the simulator: a caller with carrier up on COM1, the serial
// driver opened on it (which installs the kit's hooks), and a recorder of DOS character output
// placed below the DOS hook, so it sees what reaches DOS and its console driver.
#include "tests/kitio/rig.h"

#include <memory>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "sim/sim.h"

namespace {
std::unique_ptr<sim::SimHost> g_host;
std::unique_ptr<pc::Machine> g_machine;
pc::Isr g_dos = nullptr;
std::string g_console;

void record_console(pc::Regs& r) {
    if (r.ah() == 0x02) g_console.push_back(static_cast<char>(r.dl()));
    g_dos(r);
}

sim::Caller& caller() { return g_host->caller(0); }

// Lets the transmit ring drain to the caller.
void settle() { sim::run_for_ms(50); }
}  // namespace

void KitIo::SetUp() {
    TearDown();
    sim::Options opts;
    g_host = std::make_unique<sim::SimHost>(opts);
    caller();  // attached, carrier up
    g_machine = std::make_unique<pc::Machine>(*g_host, opts.machine);
    pc::set_machine(g_machine.get());
    sim::make_current(g_host.get());
    g_console.clear();
    g_dos = pc::get_vector(0x21);
    pc::set_vector(0x21, record_console);

    doorkit::reset_kit();
    tw_port = 1;
    tw_display = 1;
    tw_graphics = 1;
    tw_ansi_enabled = 1;
    tw_min_left = 2000;  // more than a day: the time check never ends these sessions
    tw_comm_open(1);
    tw_set_attribute(0x07);
}

void KitIo::TearDown() {
    if (!g_machine) return;
    tw_reset_end();
    tw_comm_close();
    pc::set_machine(nullptr);
    sim::make_current(nullptr);
    g_machine.reset();
    g_host.reset();
}

std::string KitIo::take_caller() {
    settle();
    std::string s = caller().received();
    caller().clear_received();
    return s;
}

std::string KitIo::take_console() {
    std::string s;
    s.swap(g_console);
    return s;
}

const pc::VideoPage& KitIo::page() const { return g_machine->video(); }

std::string KitIo::row_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::kCols; ++c) s.push_back(static_cast<char>(page().at(row, c).ch));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint8_t KitIo::attr_at(int row, int col) const { return page().at(row, col).attr; }

void KitIo::fill_row(int row, char ch, uint8_t attr) {
    for (int c = 0; c < pc::kCols; ++c) {
        g_machine->video().at(row, c) = pc::Cell{static_cast<uint8_t>(ch), attr};
    }
}

void KitIo::cursor_to(int row, int col) {
    pc::VideoPage& p = g_machine->video();
    p.cursor_row = static_cast<uint8_t>(row);
    p.cursor_col = static_cast<uint8_t>(col);
}

void KitIo::press(std::initializer_list<uint16_t> key_words) {
    for (uint16_t w : key_words) g_host->key_word(g_host->now_ms(), w);
}

void KitIo::press_text(const std::string& text) { g_host->type(g_host->now_ms(), text); }

void KitIo::caller_sends(const std::string& bytes) {
    caller().send(g_host->now_ms(), bytes);
    settle();  // the bytes are in the receive ring (as far as it holds them)
}

void KitIo::caller_types(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        caller().send(g_host->now_ms() + 5 * i, bytes.substr(i, 1));
    }
}

int KitIo::bells() const { return static_cast<int>(g_host->sysop_tone_count()); }

std::string KitIo::snapshot() const { return sim::screen_text(page()); }
