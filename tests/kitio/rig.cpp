// The fixture behind rig.h, on the stand-in PC.
#include "tests/kitio/rig.h"

#include "pc/pc.h"
#include "tests/kitio/fake_pc.h"

void KitIo::SetUp() {
    fake::reset();
    tw_old_int10 = pc::get_vector(0x10);
    tw_old_int21 = pc::get_vector(0x21);
    pc::set_vector(0x10, tw_video_hook);
    pc::set_vector(0x21, tw_dos_hook);

    tw_local = 0;
    tw_port = 1;
    tw_display = 1;
    tw_graphics = 1;
    tw_ansi_enabled = 1;
    tw_DUMP_USER = 0;
    tw_carrier_lost = 0;
    tw_linenum = 0;
    tw_DOTS = 0;
    tw_status_busy = 0;
    tw_text_window = tw_window{};
    tw_last_clamped_row = 0;
    tw_cmdline.fill(0);
    tw_par.fill(0);
    tw_nextpar_active = tw_fkey_pending = tw_remote_prefix = 0;
    tw_scan_code = 0;
    tw_set_attribute(0x07);
}

void KitIo::TearDown() {
    pc::set_vector(0x10, tw_old_int10);
    pc::set_vector(0x21, tw_old_int21);
}

std::string KitIo::take_caller() {
    std::string s;
    s.swap(fake::state().caller);
    return s;
}

std::string KitIo::take_console() {
    std::string s;
    s.swap(fake::state().console);
    return s;
}

const pc::VideoPage& KitIo::page() const { return fake::state().page; }

std::string KitIo::row_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::kCols; ++c) s.push_back(static_cast<char>(page().at(row, c).ch));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint8_t KitIo::attr_at(int row, int col) const { return page().at(row, col).attr; }

void KitIo::fill_row(int row, char ch, uint8_t attr) {
    for (int c = 0; c < pc::kCols; ++c) {
        fake::state().page.at(row, c) = pc::Cell{static_cast<uint8_t>(ch), attr};
    }
}

void KitIo::cursor_to(int row, int col) {
    fake::state().page.cursor_row = static_cast<uint8_t>(row);
    fake::state().page.cursor_col = static_cast<uint8_t>(col);
}

void KitIo::press(std::initializer_list<uint16_t> key_words) {
    for (uint16_t w : key_words) fake::state().keys.push(w);
}

void KitIo::press_text(const std::string& text) {
    for (char c : text) fake::state().keys.push(static_cast<uint8_t>(c));
}

void KitIo::caller_sends(const std::string& bytes) {
    for (char c : bytes) fake::state().from_caller.push_back(static_cast<uint8_t>(c));
}

int KitIo::bells() const { return fake::state().bells; }
int KitIo::scrolls() const { return fake::state().scrolls; }
