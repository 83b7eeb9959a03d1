// The fixture behind rig.h, on the simulator: a caller with carrier up on COM1, the serial
// driver opened on it (which installs the kit's hooks), and a recorder of DOS character output
// placed below the DOS hook, so it sees what reaches DOS and its console driver.
#include "tests/kitio/rig.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "sim/sim.h"
#include "tests/rig/kit_rig.h"

namespace {
std::unique_ptr<kit_rig::SimPc> g_pc;
pc::Isr g_dos = nullptr;
std::string g_console;

void record_console(pc::Regs& r) {
    if (r.ah() == 0x02) g_console.push_back(static_cast<char>(r.dl()));
    g_dos(r);
}

sim::Caller& caller() { return g_pc->host().caller(0); }

// Lets the transmit ring drain to the caller.
void settle() { sim::run_for_ms(50); }
}  // namespace

void KitIo::SetUp() {
    TearDown();
    g_pc = std::make_unique<kit_rig::SimPc>();
    g_console.clear();
    g_dos = pc::get_vector(0x21);
    pc::set_vector(0x21, record_console);
    kit_rig::preset_remote();
    kit_rig::open_port();
}

void KitIo::TearDown() {
    if (!g_pc) return;
    kit_rig::close_port();
    g_pc.reset();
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

const pc::VideoPage& KitIo::page() const { return g_pc->machine().video(); }

std::string KitIo::row_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::kCols; ++c) s.push_back(static_cast<char>(page().at(row, c).ch));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint8_t KitIo::attr_at(int row, int col) const { return page().at(row, col).attr; }

void KitIo::fill_row(int row, char ch, uint8_t attr) {
    for (int c = 0; c < pc::kCols; ++c) {
        g_pc->machine().video().at(row, c) = pc::Cell{static_cast<uint8_t>(ch), attr};
    }
}

void KitIo::cursor_to(int row, int col) {
    pc::VideoPage& p = g_pc->machine().video();
    p.cursor_row = static_cast<uint8_t>(row);
    p.cursor_col = static_cast<uint8_t>(col);
}

void KitIo::press(std::initializer_list<uint16_t> key_words) {
    for (uint16_t w : key_words) g_pc->host().key_word(g_pc->host().now_ms(), w);
}

void KitIo::press_text(const std::string& text) { g_pc->host().type(g_pc->host().now_ms(), text); }

void KitIo::caller_sends(const std::string& bytes) {
    caller().send(g_pc->host().now_ms(), bytes);
    settle();  // the bytes are in the receive ring (as far as it holds them)
}

void KitIo::caller_types(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        caller().send(g_pc->host().now_ms() + 5 * i, bytes.substr(i, 1));
    }
}

int KitIo::bells() const { return static_cast<int>(g_pc->host().sysop_tone_count()); }

std::string KitIo::snapshot() const { return sim::screen_text(page()); }

void KitIoInScratchDir::SetUp() {
    KitIo::SetUp();
    old_ = std::filesystem::current_path();
    char dir[] = "/tmp/quin-kitio-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::current_path(dir_);
}

void KitIoInScratchDir::TearDown() {
    if (in_scratch_dir()) {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        dir_.clear();
    }
    KitIo::TearDown();
}
