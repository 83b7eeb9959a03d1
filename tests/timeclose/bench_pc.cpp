// The scripted PC of the time and closing tests (bench_pc.h).
#include "tests/timeclose/bench_pc.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "doorkit/doorkit.h"
#include "pc/pc.h"

namespace bench {

namespace {
// A test that waits this long in virtual time has hung: stop it instead of spinning for ever.
constexpr uint64_t kVirtualLimitNs = 48ULL * 3600 * kNsPerSecond;

// Runs at both ends of a Pc's life, so a test neither inherits session state nor leaves it behind.
// It only assigns, which lets the destructor call it when no machine is current. A kit global that
// the time or closing code starts to read has to be added here.
void reset_kit_globals() {
    tw_PCB = tw_PCB12 = tw_text_dropfile = tw_USERSFILE = tw_NOSYSTEM = 0;
    tw_local = 1;
    tw_FORCEOFFHOOK = 0;
    tw_port = 0;
    tw_display = 1;
    tw_graphics = tw_ansi_enabled = 0;
    tw_time_on = tw_time_limit = tw_prev_used = tw_min_left = tw_time_added = 0;
    tw_time_credit = tw_time_credit_old = 0;
    tw_time_logged = {};
    tw_event_time = {};
    tw_event_active = tw_event_slide = 0;
    tw_system_time_HHMMSS = {};
    tw_time_opened = {};
    tw_DUMP_USER = 0;
    tw_option = 0;
    tw_logoff_color = 13;
    tw_logoff_remote = 0;
    tw_pcbsys_image = {};
    tw_pcbsys_handle = -1;
    tw_users_handle = -1;
    tw_user_changed = 0;
    tw_user_record = 0;
    tw_carrier_lost = tw_tx_stalled = tw_port_open = tw_hooks_installed = 0;
    tw_xoff_held = 0;
    tw_tq_count = tw_tq_in = tw_tq_out = 0;
}
}  // namespace

// Hands over at most max bytes and removes them from typed, so a test may append more at any time.
// 0 means nothing is waiting.
size_t CallerLine::read(uint8_t* buf, size_t max) {
    size_t n = 0;
    while (n < max && !typed.empty()) {
        buf[n++] = static_cast<uint8_t>(typed.front());
        typed.erase(0, 1);
    }
    return n;
}

size_t CallerLine::write(const uint8_t* buf, size_t n) {
    // The budget counts from time 0, not from the last call: at 0.5 s and 960 bytes a second it is
    // 481, so with 470 already sent 11 more fit. Quiet time therefore adds up as room for a later
    // burst. The extra 1 lets a byte out at time 0.
    const uint64_t allowed = now_ns_ * bytes_per_second / kNsPerSecond + 1;
    // A test may lower the rate midway and leave the budget below what was sent; the unsigned
    // difference would then wrap to a huge room.
    const uint64_t room = allowed > sent.size() ? allowed - sent.size() : 0;
    if (n > room) n = static_cast<size_t>(room);
    for (size_t i = 0; i < n; ++i) sent.push_back({now_ns_, buf[i]});
    return n;
}

std::string CallerLine::sent_text() const { return sent_since(0); }

std::string CallerLine::sent_since(size_t index) const {
    std::string s;
    for (size_t i = index; i < sent.size(); ++i) s += static_cast<char>(sent[i].byte);
    return s;
}

// Counts seconds from midnight of the start day, then splits them again. A start of 23:59:30 with
// 45 s elapsed gives 86415, which is one day and 00:00:15.
pc::WallClock ScriptedHost::wall_clock() {
    pc::WallClock c = start;
    const uint64_t total_s = start.hour * 3600ULL + start.minute * 60ULL + start.second +
                             now_ns / kNsPerSecond;
    const uint64_t days = total_s / 86400;
    const uint64_t of_day = total_s % 86400;
    c.day = static_cast<uint8_t>(c.day + days);  // tests stay inside one month
    c.weekday = static_cast<uint8_t>((c.weekday + days) % 7);
    c.hour = static_cast<uint8_t>(of_day / 3600);
    c.minute = static_cast<uint8_t>(of_day / 60 % 60);
    c.second = static_cast<uint8_t>(of_day % 60);
    // Taken from the virtual time alone, so 1.25 s gives 25; start.hundredths plays no part.
    c.hundredths = static_cast<uint8_t>(now_ns % kNsPerSecond / 10'000'000ULL);
    return c;
}

void ScriptedHost::idle_until(uint64_t deadline_ns, const pc::IdleHints&) {
    uint64_t next = deadline_ns;
    for (const Signal& s : signals) {
        // Stops at the earliest signal still ahead, so it can be taken at its own time. One
        // already due is passed over, or time would stand still until someone took it.
        if (s.at_ns > now_ns && s.at_ns < next) next = s.at_ns;
    }
    if (next > now_ns) now_ns = next;
    if (now_ns > kVirtualLimitNs) {
        std::fprintf(stderr, "virtual time ran past its limit: the test hangs\n");
        std::abort();
    }
}

// Gives one signal a call, the first due in list order rather than by time, and erases it so that
// it arrives once. 0 means none is due.
int ScriptedHost::take_signal() {
    for (auto it = signals.begin(); it != signals.end(); ++it) {
        if (it->at_ns <= now_ns) {
            const int n = it->number;
            signals.erase(it);
            return n;
        }
    }
    return 0;
}

Pc::Pc(int hour, int minute, int second) {
    host.start.year = 1994;
    host.start.month = 3;
    host.start.day = 1;
    host.start.hour = static_cast<uint8_t>(hour);
    host.start.minute = static_cast<uint8_t>(minute);
    host.start.second = static_cast<uint8_t>(second);
    // The machine keeps working on this host, which is declared before it and so is destroyed
    // after it.
    machine = std::make_unique<pc::Machine>(host);
    pc::set_machine(machine.get());
    reset_kit_globals();
    tw_set_attribute(0x07);  // the kit's current attribute outlives a test; the opening sets 7
}

Pc::~Pc() {
    // Comes before the members are destroyed, so the current machine never points at a freed one.
    pc::set_machine(nullptr);
    reset_kit_globals();
}

void Pc::clock_to(int hour, int minute, int second) {
    const pc::WallClock now = host.wall_clock();
    const int64_t now_s = now.hour * 3600 + now.minute * 60 + now.second;
    int64_t to_s = hour * 3600 + minute * 60 + second;
    // From 23:50:00 to 00:10:00 is 85800 to 600, which becomes 87000: a step of 1200 s.
    if (to_s < now_s) to_s += 86400;
    host.now_ns += static_cast<uint64_t>(to_s - now_s) * kNsPerSecond;
    host.now_ns -= host.now_ns % kNsPerSecond;  // on the second, as the cases name it
}

std::string Pc::screen_text() const {
    const pc::VideoPage& page = machine->video();
    std::string out;
    for (int r = 0; r < pc::kRows; ++r) {
        std::string row;
        for (int c = 0; c < pc::kCols; ++c) row += static_cast<char>(page.at(r, c).ch);
        // For a blank row the search gives npos, and npos + 1 is 0, so the whole row goes.
        row.erase(row.find_last_not_of(' ') + 1);
        out += row;
        out += '\n';
    }
    return out;
}

// Trimming cuts only row ends, so an offset within a line is still the screen column. Text with
// blanks that reach the end of a row is not found.
int Pc::screen_attr_of(const std::string& text) const {
    const std::string screen = screen_text();
    const size_t at = screen.find(text);
    if (at == std::string::npos) return -1;
    int row = 0;
    size_t row_start = 0;
    for (size_t i = 0; i < at; ++i) {
        if (screen[i] == '\n') {
            ++row;
            row_start = i + 1;
        }
    }
    return machine->video().at(row, static_cast<int>(at - row_start)).attr;
}

std::string clock_hhmmss(const pc::WallClock& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{c.hour}, unsigned{c.minute},
                  unsigned{c.second});
    return buf;
}

// Call it after the Pc is built, whose reset clears the opening time.
void stamp_opening() { tw_stamp_clock(tw_system_time_HHMMSS.data(), tw_todays_date_MMDDYY.data()); }

void open_remote_port() {
    tw_local = 0;
    tw_port = 1;
    std::strcpy(tw_baud_rate.data(), "2400");
    tw_comm_open(1);
}

PcbsysFile::PcbsysFile() {
    // A writable array, because mkdtemp puts the real name over the X's.
    char tmpl[] = "/tmp/timeclose.XXXXXX";
    const char* made = mkdtemp(tmpl);
    dir = made != nullptr ? made : "/tmp";
    path = dir + "/PCBOARD.SYS";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the deny-all open.
    std::ofstream(path, std::ios::binary) << original();
    tw_pcbsys_handle = static_cast<int16_t>(
        pc::dos::open(path.c_str(), pc::dos::kReadWrite | pc::dos::kDenyAll));
    const std::string o = original();
    std::memcpy(tw_pcbsys_image.data(), o.data(), tw_pcbsys_image.size());
}

PcbsysFile::~PcbsysFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string PcbsysFile::bytes() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PcbsysFile::original() {
    std::string s(160, ' ');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Low byte first: 0x34 0x12 reads as 0x1234. An offset without two bytes left gives 0xFFFF, which
// a stored word can also hold.
uint16_t word_at(const std::string& bytes, size_t offset) {
    if (offset + 1 >= bytes.size()) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

}  // namespace bench
