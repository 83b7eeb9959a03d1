/*
 * Builds a simulated PC whose time stands still until something moves it. boot() makes a host from
 * the setup, puts a machine on top and makes that machine the current one; advance_seconds() works
 * on both, so boot() has to come first. make_drive() is separate: it writes files into a fresh
 * temporary directory, whose path the test puts into c_root, and notes it for removal at exit.
 */
#include "tests/session/pc_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pc/machine.h"

namespace {
class NullConsole : public pc::Console {
public:
    void poll_keys(pc::KeyQueue&) override {}
    void present(const pc::VideoPage&) override {}
};

// Virtual time: the clock moves only when the test or an idle wait moves it.
class TestHost : public pc::Host {
public:
    explicit TestHost(const PcSetup& s) : setup_(s) {}
    uint64_t monotonic_ns() override { return now_ns_; }
    // Counts from the setup's start, which stays unchanged. Starting at 10:20:30 (37230 s), 50000
    // s later makes 87230: one day is carried and the remaining 830 s read 00:13:50.
    pc::WallClock wall_clock() override {
        pc::WallClock c = setup_.clock;
        uint64_t s = c.hour * 3600ull + c.minute * 60ull + c.second + now_ns_ / 1000000000ull;
        static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        while (s >= 86400) {
            s -= 86400;
            const bool leap = c.year % 4 == 0 && (c.year % 100 != 0 || c.year % 400 == 0);
            const int days = kDays[c.month - 1] + (c.month == 2 && leap ? 1 : 0);
            c.weekday = static_cast<uint8_t>((c.weekday + 1) % 7);
            if (++c.day > days) {
                c.day = 1;
                if (++c.month > 12) {
                    c.month = 1;
                    ++c.year;
                }
            }
        }
        c.hour = static_cast<uint8_t>(s / 3600);
        c.minute = static_cast<uint8_t>(s / 60 % 60);
        c.second = static_cast<uint8_t>(s % 60);
        return c;
    }
    void idle_until(uint64_t deadline_ns, const pc::IdleHints&) override {
        // Jumps straight to the deadline, so waiting costs no real time; a deadline already past
        // must not turn the clock back.
        if (deadline_ns > now_ns_) now_ns_ = deadline_ns;
    }
    pc::Console& console() override { return console_; }
    pc::Line* line(int) override { return nullptr; }
    int run_program(const std::vector<std::string>&) override { return -1; }
    std::string drive_root(char letter) override { return letter == 'C' ? setup_.c_root : ""; }
    void advance(uint64_t ns) { now_ns_ += ns; }

private:
    PcSetup setup_;
    NullConsole console_;
    uint64_t now_ns_ = 0;
};

// The drives made by this test program, removed when it ends (the parent's exit; children end
// with _exit and leave them alone).
struct Drives {
    std::vector<std::string> roots;
    ~Drives() {
        // The error_code form does not throw for file errors, which would end the program inside a
        // destructor.
        std::error_code ec;
        for (const auto& r : roots) std::filesystem::remove_all(r, ec);
    }
} drives;

// Lives until the child ends.
std::unique_ptr<TestHost> host;
// Refers to *host, so it is declared after it and destroyed before it.
std::unique_ptr<pc::Machine> machine;
}  // namespace

void boot(const PcSetup& setup) {
    host = std::make_unique<TestHost>(setup);
    pc::MachineConfig config;
    config.fossil = setup.fossil;
    machine = std::make_unique<pc::Machine>(*host, config);
    pc::set_machine(machine.get());
}

void advance_seconds(unsigned seconds) {
    // The 64-bit factor matters: 5 seconds in nanoseconds no longer fit in 32 bits.
    host->advance(seconds * 1000000000ull);
    machine->service();
}

std::string make_drive(const std::initializer_list<std::pair<std::string, std::string>>& files) {
    char tmpl[] = "/tmp/quin-session-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) return "";
    const std::string root = made;
    drives.roots.push_back(root);
    for (const auto& [name, body] : files) {
        std::string path = root;
        size_t from = 0;
        // For "BBS\\DOOR.SYS" this makes BBS and leaves from at 4, the start of the file name.
        // mkdir may find the directory already there from an earlier file.
        for (size_t sep; (sep = name.find('\\', from)) != std::string::npos; from = sep + 1) {
            path += "/" + name.substr(from, sep - from);
            mkdir(path.c_str(), 0755);
        }
        std::ofstream(path + "/" + name.substr(from), std::ios::binary) << body;
    }
    return root;
}
