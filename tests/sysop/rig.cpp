// The fixture behind rig.h, on the simulator. Each kind of session gets the globals its reader
// fills in: the text drop-file readers' (DOOR.SYS, DORINFOx.DEF, CALLINFO.BBS, GENERIC.SYS), and
// the PCBOARD.SYS reader's in its two layouts, with and without the users file.
#include "tests/sysop/rig.h"

#include "doorkit/reset.h"

#include <cstring>
#include <memory>

#include "pc/pc.h"

namespace {
// One session lives at a time, and every method of the fixture works on this pair. The machine is
// built on a reference to the host, so the host is made first and destroyed last.
std::unique_ptr<sim::SimHost> g_host;
std::unique_ptr<pc::Machine> g_machine;

// Cuts text to N - 1 characters and zeroes the rest, so the field always ends in a zero: with N =
// 4, "38400" becomes "384".
template <size_t N>
void set(std::array<char, N>& field, const char* text) {
    field.fill(0);
    for (size_t i = 0; i + 1 < N && text[i] != '\0'; ++i) field[i] = text[i];
}

// Copies the text and its ending zero without a length check, so it must fit in tw_user from pos
// on.
void set_user_text(int pos, const char* text) {
    std::strcpy(reinterpret_cast<char*>(tw_user.data() + pos), text);
}

// Flag words of the image as a BBS leaves them: display on, the others off, no sysop flag.
void image_with_flags() {
    tw_pcbsys_image.fill(' ');
    // The count of 9 leaves out the literal's zero: bytes 0-1 hold "-1", bytes 3, 5 and 7 hold
    // '0', and all else stays blank.
    std::memcpy(tw_pcbsys_image.data(), "-1 0 0 0 ", 9);
}

void reset_globals() {
    // The kit back to its state before a session, then the session these cases assume.
    doorkit::reset_kit();
    tw_PCB = tw_PCB12 = tw_WILDCAT = tw_RBBS = tw_GAP = tw_GENERIC = 0;
    tw_NOSYSTEM = tw_USERSFILE = tw_text_dropfile = tw_local = 0;
    tw_port = 1;
    tw_FOSSIL = 0;
    tw_error_connection = 0;
    set(tw_baud_rate, "38400");
    set(tw_bps_open, "38400");
    set(tw_fullname, "JOHN SMITH");
    set(tw_security_level, "110");
    set(tw_node, "  ");
    set(tw_time_logged, "09:58");
    set(tw_todays_date_MMDDYY, "09/19/92");
    tw_user.fill(0);
    tw_user_record = 7;
    tw_etadpu_posys = 0;
    tw_display = 1;
    tw_printer = tw_pagebell = tw_callalarm = 0;
    tw_pcbsys_image.fill(0);
    tw_progname = "Orvel-Quintara";
    tw_status_mode = 1;
    tw_status_busy = 0;
    tw_status_due = 0;
    tw_flag_key = 2;
    tw_NO_FKEYS = 0;
    tw_silent = 0;
    tw_graphics = 1;
    tw_ansi_enabled = 1;
    tw_reset_end();
    tw_min_left = 2000;  // more than a day: the time check never ends these sessions
    tw_time_credit = 0;
    tw_timer_hold = 0;
    tw_linenum = 0;
    tw_DOTS = 0;
    tw_text_window = tw_window{};
    tw_last_clamped_row = 0;
    tw_cmdline.fill(0);
    tw_nextpar_active = tw_fkey_pending = tw_remote_prefix = 0;
    tw_scan_code = 0;
    tw_tx_overflows = 0;
    tw_xoff_held = 0;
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
    // Both kinds share the setup below; the users file adds its own fields at the end.
    case Session::pcboard_users:
        tw_PCB = 1;
        image_with_flags();
        set(tw_node, "12");
        tw_error_connection = 1;
        if (kind == Session::pcboard_users) {
            tw_USERSFILE = 1;
            set_user_text(tw_user_pos::kCity, "RENO");
            // Stored as a number and unlike the text "110" in tw_security_level, so a test can
            // tell which of the two was used.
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
        // Replaces the port 1 of the reset; open passes it to tw_comm_open.
        tw_port = 0;
        set(tw_baud_rate, "Local");
        set(tw_bps_open, "0");
        break;
    }
}
}  // namespace

void Sysop::open(Session kind) {
    // Lets a test open several sessions in a row, each on a new host and machine.
    TearDown();
    sim::Options opts;
    g_host = std::make_unique<sim::SimHost>(opts);
    if (kind != Session::local) g_host->caller(0);  // attached, carrier up
    g_machine = std::make_unique<pc::Machine>(*g_host, opts.machine);
    pc::set_machine(g_machine.get());
    sim::make_current(g_host.get());
    reset_globals();
    as_read(kind);
    // Needs the current machine and the port chosen by as_read, so it comes after both.
    tw_comm_open(tw_port);
    tw_set_attribute(0x07);
    tw_blank_status();
    tw_update_status();
}

void Sysop::TearDown() {
    if (!g_machine) return;
    tw_reset_end();
    tw_comm_close();
    pc::set_machine(nullptr);
    sim::make_current(nullptr);
    g_machine.reset();
    g_host.reset();
}

sim::SimHost& Sysop::host() { return *g_host; }
sim::Caller& Sysop::caller() { return g_host->caller(0); }
uint64_t Sysop::now_ms() { return g_host->now_ms(); }
const pc::VideoPage& Sysop::page() const { return g_machine->video(); }

// Row and column count from 1, the video page from 0. Cells past the right edge are left out: from
// column kCols - 1, a count of 5 gives two characters.
std::string Sysop::cells(int row, int col, int count) const {
    std::string s;
    for (int c = col; c < col + count && c <= pc::kCols; ++c) {
        s.push_back(static_cast<char>(page().at(row - 1, c - 1).ch));
    }
    return s;
}

std::string Sysop::row_text(int row) const {
    std::string s = cells(row);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

uint8_t Sysop::attr_at(int row, int col) const { return page().at(row - 1, col - 1).attr; }

// Returns the attribute shared by all the cells, or -1 if they differ. Unlike cells, it doesn't
// stop at the right edge, so the range must lie within the row.
int Sysop::attr_of(int row, int col, int count) const {
    const int first = attr_at(row, col);
    for (int c = col; c < col + count; ++c)
        if (attr_at(row, c) != first) return -1;
    return first;
}

// All the words are due at the current simulated time; keys for later moments go through host()
// with a time.
void Sysop::press(std::initializer_list<uint16_t> key_words) {
    for (uint16_t w : key_words) g_host->key_word(g_host->now_ms(), w);
}

// Calls tw_inkey at least once, then until no key waits. The limit of 64 ends the loop if a key is
// never taken.
void Sysop::poll_keys() {
    uint16_t word = 0;
    for (int i = 0; i < 64; ++i) {
        tw_inkey();
        if (!pc::bios::key_waiting(word)) return;
    }
}

// Lets 50 ms pass so that output still on the line can arrive, then empties the record, so the
// next call returns only newer bytes.
std::string Sysop::take_caller() {
    sim::run_for_ms(50);
    std::string s = caller().received();
    caller().clear_received();
    return s;
}

std::string Sysop::image(int offset, int count) const {
    const auto* bytes = reinterpret_cast<const char*>(tw_pcbsys_image.data());
    // The explicit length keeps zero bytes in the result; offset + count must stay within the
    // image.
    return std::string(bytes + offset, static_cast<size_t>(count));
}
