// The fixture behind rig.h, on the simulator. Each kind of session gets the globals its reader
// fills in: the text drop-file readers' (DOOR.SYS, DORINFOx.DEF, CALLINFO.BBS, GENERIC.SYS), and
// the PCBOARD.SYS reader's in its two layouts, with and without the users file.
#include "tests/sysop/rig.h"

#include <cstring>
#include <memory>

#include "pc/pc.h"
#include "tests/rig/kit_rig.h"

namespace {
std::unique_ptr<kit_rig::SimPc> g_pc;

template <size_t N>
void set(std::array<char, N>& field, const char* text) {
    field.fill(0);
    for (size_t i = 0; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
}

void set_user_text(int pos, const char* text) {
    std::strcpy(reinterpret_cast<char*>(tw_user.data() + pos), text);
}

// Flag words of the image as a BBS leaves them: display on, the others off, no sysop flag.
void image_with_flags() {
    tw_pcbsys_image.fill(' ');
    std::memcpy(tw_pcbsys_image.data(), "-1 0 0 0 ", 9);
}

// The remote session these cases assume, beside the rigs' common presets: the fields of the
// caller and the session a drop-file reader fills in and the status line shows.
void preset_session() {
    kit_rig::preset_remote();
    set(tw_baud_rate, "38400");
    set(tw_bps_open, "38400");
    set(tw_fullname, "JOHN SMITH");
    set(tw_security_level, "110");
    set(tw_time_logged, "09:58");
    set(tw_todays_date_MMDDYY, "09/19/92");
    tw_user_record = 7;
    tw_progname = "Orvel-Quintara";
}

void as_read(Session kind) {
    switch (kind) {
    case Session::door_sys:
        tw_GAP = 1;
        tw_text_dropfile = 1;
        set_user_text(tw_user_pos::kCity, "TOWN");
        break;
    case Session::dorinfo:
        tw_RBBS = 1;
        tw_text_dropfile = 1;
        set(tw_node, "1 ");
        set(tw_security_level, "30");
        set_user_text(tw_user_pos::kCity, "RENO NV");
        break;
    case Session::callinfo:
        tw_WILDCAT = 1;
        tw_text_dropfile = 1;
        tw_error_connection = 1;
        set(tw_security_level, "50");
        break;
    case Session::generic:
        tw_GENERIC = 1;
        tw_text_dropfile = 1;
        break;
    case Session::pcboard:
    case Session::pcboard_users:
        tw_PCB = 1;
        image_with_flags();
        set(tw_node, "12");
        tw_error_connection = 1;
        if (kind == Session::pcboard_users) {
            tw_USERSFILE = 1;
            set_user_text(tw_user_pos::kCity, "RENO");
            tw_user[tw_user_pos::kSecurity] = 120;
        }
        break;
    case Session::pcboard12:
        tw_PCB = tw_PCB12 = 1;
        image_with_flags();
        set(tw_baud_rate, "9600");
        break;
    case Session::local:
        tw_GAP = 1;
        tw_text_dropfile = 1;
        tw_local = 1;
        tw_port = 0;
        set(tw_baud_rate, "Local");
        set(tw_bps_open, "0");
        break;
    }
}
}  // namespace

void Sysop::open(Session kind) {
    TearDown();
    g_pc = std::make_unique<kit_rig::SimPc>(kind != Session::local);
    preset_session();
    as_read(kind);
    kit_rig::open_port();
    tw_blank_status();
    tw_update_status();
}

void Sysop::TearDown() {
    if (!g_pc) return;
    kit_rig::close_port();
    g_pc.reset();
}

sim::SimHost& Sysop::host() { return g_pc->host(); }
sim::Caller& Sysop::caller() { return g_pc->host().caller(0); }
uint64_t Sysop::now_ms() { return g_pc->host().now_ms(); }
const pc::VideoPage& Sysop::page() const { return g_pc->machine().video(); }

std::string Sysop::cells(int row, int col, int count) const {
    std::string s;
    for (int c = col; c < col + count && c <= pc::kCols; ++c) {
        s.push_back(static_cast<char>(page().at(row - 1, c - 1).ch));
    }
    return s;
}

std::string Sysop::row_text(int row) const {
    std::string s = cells(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint8_t Sysop::attr_at(int row, int col) const { return page().at(row - 1, col - 1).attr; }

int Sysop::attr_of(int row, int col, int count) const {
    const int first = attr_at(row, col);
    for (int c = col; c < col + count; ++c)
        if (attr_at(row, c) != first) return -1;
    return first;
}

void Sysop::press(std::initializer_list<uint16_t> key_words) {
    for (uint16_t w : key_words) g_pc->host().key_word(g_pc->host().now_ms(), w);
}

void Sysop::poll_keys() {
    uint16_t word = 0;
    for (int i = 0; i < 64; ++i) {
        tw_inkey();
        if (!pc::bios::key_waiting(word)) return;
    }
}

std::string Sysop::take_caller() {
    sim::run_for_ms(50);
    std::string s = caller().received();
    caller().clear_received();
    return s;
}

std::string Sysop::image(int offset, int count) const {
    const auto* bytes = reinterpret_cast<const char*>(tw_pcbsys_image.data());
    return std::string(bytes + offset, static_cast<size_t>(count));
}
