// The simulated PC of the time and closing tests (rig.h).
#include "tests/timeclose/rig.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "doorkit/doorkit.h"
#include "pc/pc.h"
#include "tests/rig/kit_rig.h"

namespace rig {

namespace {
// A test that waits this long in virtual time has hung: the simulator ends it (exit 124)
// instead of letting it spin for ever.
constexpr uint64_t kVirtualLimitMs = 48ULL * 3600 * 1000;
constexpr uint32_t kLineCps = 960;  // 9600 bps

// The kit back to its state before a session, then the local session these cases start from.
void reset_kit_globals() { kit_rig::preset_local(); }

sim::Options options_at(int hour, int minute, int second) {
    sim::Options o;
    o.start = pc::WallClock{1994, 3, 1, 2, static_cast<uint8_t>(hour), static_cast<uint8_t>(minute),
                            static_cast<uint8_t>(second), 0};
    o.time_limit_ms = kVirtualLimitMs;
    return o;
}

// Attached before the machine is built, so that its UART finds the line.
sim::Caller& attach_caller(sim::SimHost& host) {
    sim::Caller& c = host.caller(0);
    c.set_line_cps(kLineCps);
    return c;
}
}  // namespace

Pc::Pc(int hour, int minute, int second)
    : host(options_at(hour, minute, second)),
      caller(attach_caller(host)),
      machine(host, host.options().machine) {
    pc::set_machine(&machine);
    reset_kit_globals();
    tw_set_attribute(0x07);  // as the opening sets it
}

Pc::~Pc() {
    pc::set_machine(nullptr);
    reset_kit_globals();
}

void Pc::clock_to(int hour, int minute, int second) {
    const pc::WallClock now = host.wall_clock();
    const int64_t now_s = now.hour * 3600 + now.minute * 60 + now.second;
    int64_t to_s = hour * 3600 + minute * 60 + second;
    if (to_s < now_s) to_s += 86400;
    // The start is on a whole second, so the wall clock's second changes at whole seconds of
    // virtual time: land on the first millisecond of the one asked for.
    const uint64_t now_ms = host.now_ms();
    const uint64_t target_ms = (now_ms / 1000 + static_cast<uint64_t>(to_s - now_s)) * 1000;
    if (target_ms > now_ms) host.advance_ms(target_ms - now_ms);
}

std::vector<sim::Caller::ControlChange> Pc::dtr_changes(size_t index) const {
    std::vector<sim::Caller::ControlChange> out;
    const auto& log = caller.control_log();
    for (size_t i = index; i < log.size(); ++i) {
        if (log[i].line == 'D') out.push_back(log[i]);
    }
    return out;
}

std::string Pc::screen_text() {
    const pc::VideoPage& page = machine.video();
    std::string out;
    for (int r = 0; r < pc::kRows; ++r) {
        std::string row;
        for (int c = 0; c < pc::kCols; ++c) row += static_cast<char>(page.at(r, c).ch);
        row.erase(row.find_last_not_of(' ') + 1);
        out += row;
        out += '\n';
    }
    return out;
}

int Pc::screen_attr_of(const std::string& text) {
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
    return machine.video().at(row, static_cast<int>(at - row_start)).attr;
}

std::string clock_hhmmss(const pc::WallClock& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", unsigned{c.hour}, unsigned{c.minute},
                  unsigned{c.second});
    return buf;
}

void stamp_opening() { tw_stamp_clock(tw_system_time_HHMMSS.data(), tw_todays_date_MMDDYY.data()); }

void open_remote_port() {
    tw_local = 0;
    tw_port = 1;
    std::strcpy(tw_baud_rate.data(), "2400");
    tw_comm_open(1);
}

PcbsysFile::PcbsysFile() {
    char tmpl[] = "/tmp/timeclose.XXXXXX";
    const char* made = mkdtemp(tmpl);
    dir = made != nullptr ? made : "/tmp";
    path = dir + "/PCBOARD.SYS";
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

uint16_t word_at(const std::string& bytes, size_t offset) {
    if (offset + 1 >= bytes.size()) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

}  // namespace rig
