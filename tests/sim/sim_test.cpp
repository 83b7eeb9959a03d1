// The simulator: scripted callers and keys in virtual time, event order against timer ticks,
// the child-process harness, determinism of two runs, the FOSSIL driver over a scripted line,
// and the speaker's tone record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <tuple>
#include <vector>

#include "pc/machine.h"
#include "pc/pc.h"
#include "pc/uart.h"
#include "sim/sim.h"

namespace {

struct Sim : ::testing::Test {
    sim::Options opts;
    std::unique_ptr<sim::SimHost> host;
    std::unique_ptr<pc::Machine> m;
    void build() {
        host = std::make_unique<sim::SimHost>(opts);
        m = std::make_unique<pc::Machine>(*host, opts.machine);
        pc::set_machine(m.get());
    }
    void TearDown() override { pc::set_machine(nullptr); }
};

// Records, in order, ticks and bytes as the interrupt handlers see them.
std::string g_order;
pc::Isr g_old_timer = nullptr;
void order_timer(pc::Regs& r) {
    g_order += 't';
    g_old_timer(r);
}
void order_serial(pc::Regs&) {
    while (pc::inp(0x3F8 + 5) & 1) g_order += static_cast<char>(pc::inp(0x3F8));
    pc::outp(0x20, 0x20);
}

TEST_F(Sim, AnEventTakesEffectBetweenTheTicksAroundIt) {
    build();
    host->caller(0);  // attached before the program touches the port
    g_order.clear();
    g_old_timer = pc::get_vector(0x08);
    pc::set_vector(0x08, order_timer);
    pc::set_vector(0x0C, order_serial);
    pc::outp(0x21, pc::inp(0x21) & ~0x10);
    pc::outp(0x3F8 + 1, 0x01);
    // Tick 3 falls due at 164.8 ms, tick 4 at 219.7 ms.
    host->caller(0).send(200, "x");
    sim::run_for_ms(300);
    EXPECT_EQ(g_order, "tttxtt");
    pc::set_vector(0x08, g_old_timer);
}

TEST_F(Sim, KeysByNameAndText) {
    build();
    host->type(10, "Hi");
    EXPECT_TRUE(host->key(20, "F10"));
    EXPECT_TRUE(host->key(20, "Alt-X"));
    EXPECT_TRUE(host->key(20, "Ctrl-K"));
    EXPECT_TRUE(host->key(20, "Up"));
    EXPECT_FALSE(host->key(20, "Hyper-Q"));
    std::vector<uint16_t> got;
    for (int i = 0; i < 6; ++i) got.push_back(pc::bios::read_key());
    EXPECT_EQ(got, (std::vector<uint16_t>{0x2348, 0x1769, pc::key::kF10, pc::key::kAltX, 0x250B,
                                          pc::key::kUp}));
}

TEST_F(Sim, CallerTranscriptWithTimesAndLineSpeed) {
    build();
    auto& c = host->caller(0);
    c.set_line_cps(100);  // 10 ms a byte
    for (char ch : std::string("abc")) {
        while (!(pc::inp(0x3F8 + 5) & 0x20)) {
        }
        pc::outp(0x3F8, static_cast<uint8_t>(ch));
    }
    while (!(pc::inp(0x3F8 + 5) & 0x40)) {
    }
    EXPECT_EQ(c.received(), "abc");
    ASSERT_EQ(c.received_log().size(), 3u);
    EXPECT_EQ(c.received_log()[2].at_ns - c.received_log()[1].at_ns, 10'000'000u);
}

// DTR and RTS changes are logged with their times, writing the state a line already has logs
// nothing; lowering DTR hangs up, and what is sent after the hang-up reaches the modem only.
TEST_F(Sim, ControlLinesAndTheHangUpAreRecorded) {
    build();
    auto& c = host->caller(0);
    constexpr uint16_t kMcr = 0x3F8 + 4;
    auto send = [](const std::string& s) {
        for (char ch : s) {
            while (!(pc::inp(0x3F8 + 5) & 0x20)) {
            }
            pc::outp(0x3F8, static_cast<uint8_t>(ch));
        }
        while (!(pc::inp(0x3F8 + 5) & 0x40)) {
        }
    };
    send("hi");
    sim::run_for_ms(100);
    pc::outp(kMcr, 0x0B);  // as it is: DTR, RTS, OUT2
    pc::outp(kMcr, 0x09);  // RTS low
    const uint64_t rts_low = host->now_ns();
    sim::run_for_ms(500);
    pc::outp(kMcr, 0x08);  // DTR low: hang-up
    const uint64_t dtr_low = host->now_ns();
    sim::run_for_ms(2000);
    pc::outp(kMcr, 0x0B);
    const uint64_t up = host->now_ns();
    send("ATH1\r");

    using Change = sim::Caller::ControlChange;
    const std::vector<std::tuple<uint64_t, char, bool>> want = {
        {rts_low, 'R', false}, {dtr_low, 'D', false}, {up, 'D', true}, {up, 'R', true}};
    std::vector<std::tuple<uint64_t, char, bool>> got;
    for (const Change& ch : c.control_log()) got.emplace_back(ch.at_ns, ch.line, ch.on);
    EXPECT_EQ(got, want);
    EXPECT_GE(dtr_low - rts_low, 500'000'000u);
    EXPECT_TRUE(c.hung_up());
    EXPECT_EQ(c.hang_up_ns(), dtr_low);
    EXPECT_EQ(c.received(), "hi");
    EXPECT_EQ(c.received_at_ns(1), c.received_log().back().at_ns);
    EXPECT_EQ(c.received_at_ns(2), ~uint64_t{0});
    EXPECT_EQ(c.modem_received(), "ATH1\r");
    ASSERT_FALSE(c.modem_log().empty());
    EXPECT_GE(c.modem_log().front().at_ns, up);
}

TEST_F(Sim, SpeakerTonesAreRecorded) {
    build();
    pc::outp(0x61, pc::inp(0x61) | 0x03);
    pc::outp(0x43, 0xB6);
    pc::outp(0x42, 0x90);
    pc::outp(0x42, 0x01);  // divisor 400
    sim::run_for_ms(220);
    pc::outp(0x61, pc::inp(0x61) & ~0x03);
    ASSERT_EQ(m->tones().size(), 1u);
    EXPECT_EQ(m->tones()[0].freq_hz, 2982u);
    EXPECT_GE(m->tones()[0].length_ns, 220'000'000u);
    ASSERT_EQ(host->sysop_tones().size(), 1u);
}

TEST_F(Sim, FossilOverAScriptedLine) {
    opts.machine.fossil[0] = true;
    build();
    auto& c = host->caller(0);
    pc::Regs r;
    r.ax = 0x1C00;
    r.dx = 1;  // COM2 has no FOSSIL: no answer
    pc::int86(0x14, r);
    EXPECT_NE(r.ax, 0x1954);
    r = {};
    r.ax = 0x1C00;
    pc::int86(0x14, r);
    EXPECT_EQ(r.ax, 0x1954);
    auto call = [](uint16_t ax) {
        pc::Regs q;
        q.ax = ax;
        q.dx = 0;
        pc::int86(0x14, q);
        return q.ax;
    };
    EXPECT_EQ(call(0x0300) & 0x80, 0x80);  // carrier
    EXPECT_EQ(call(0x0C00), 0xFFFF);       // nothing waits
    c.send(50, "ok\x0b");
    EXPECT_EQ(call(0x0200), 'o');  // waits for it
    EXPECT_EQ(call(0x0C00), 'k');
    EXPECT_EQ(call(0x0200), 'k');
    call(0x1001);  // Ctrl-K checking on
    EXPECT_EQ(call(0x0200), 0x0B);
    EXPECT_EQ(call(0x1001), 0);  // it arrived before checking was on
    call(0x0141);
    call(0x0142);
    call(0x0800);  // wait until sent
    EXPECT_EQ(c.received(), "AB");
    // The driver's information: its size, and each buffer's size and free room.
    auto info = [](uint16_t size, std::array<uint8_t, 19>& out) {
        pc::Regs q;
        q.ax = 0x1B00;
        q.cx = size;
        q.ptr = out.data();
        pc::int86(0x14, q);
        return q.ax;
    };
    auto word = [](const std::array<uint8_t, 19>& b, size_t at) { return b[at] | (b[at + 1] << 8); };
    std::array<uint8_t, 19> fi{};
    c.stop_reading(0);
    call(0x0B43);  // queued, not sent: the caller takes nothing
    sim::run_for_ms(20);
    ASSERT_EQ(info(19, fi), 19);
    EXPECT_EQ(word(fi, 0), 19);
    EXPECT_EQ(word(fi, 12), 1024);  // output buffer
    EXPECT_EQ(word(fi, 14), 1023);  // one byte held
    std::array<uint8_t, 19> part{};
    part.fill(0xAA);
    EXPECT_EQ(info(4, part), 4) << "no more than the caller's buffer holds";
    EXPECT_EQ(part[3], 1);
    EXPECT_EQ(part[4], 0xAA);
    call(0x0900);  // purge output
    ASSERT_EQ(info(19, fi), 19);
    EXPECT_EQ(word(fi, 14), 1024);
    c.send(100, "z\x0b");
    sim::run_for_ms(100);
    EXPECT_EQ(call(0x1001), 1);
    call(0x0A00);  // purge input
    EXPECT_EQ(call(0x0C00), 0xFFFF);
    call(0x0600);  // DTR down hangs up
    EXPECT_TRUE(c.hung_up());
    EXPECT_EQ(call(0x0300) & 0x80, 0);
    call(0x1D00);
}

// A small program for the harness: greets the caller, echoes a line, writes a file, exits.
int greeter_main() {
    const char* hello = "Hello\r\n";
    for (const char* p = hello; *p; ++p) {
        while (!(pc::inp(0x3F8 + 5) & 0x20)) {
        }
        pc::outp(0x3F8, static_cast<uint8_t>(*p));
    }
    std::string line;
    while (line.empty() || line.back() != '\r') {
        if (!(pc::inp(0x3FE) & 0x80)) return 9;  // carrier gone
        if (pc::inp(0x3F8 + 5) & 1) line += static_cast<char>(pc::inp(0x3F8));
    }
    for (char ch : "\x1b[1;31m" + line) pc::dos::put_char(static_cast<uint8_t>(ch));
    sim::snapshot();
    int h = pc::dos::create("ANSWER.TXT");
    pc::dos::write(h, line.data(), static_cast<uint16_t>(line.size()));
    pc::dos::close(h);
    std::printf("done at %u\n", static_cast<unsigned>(pc::bios::tick_count()));
    std::exit(line == "yes\r" ? 0 : 1);
}

sim::IsolatedResult run_greeter() {
    sim::Options o;
    return sim::run_isolated(
        o, {{"INPUT.TXT", "x"}},
        [](sim::SimHost& h) {
            h.caller(0).send(2000, "yes\r");
            h.snapshot_at(1000);
        },
        greeter_main);
}

TEST(Harness, RunsAProgramInAChildAndReportsEverything) {
    sim::IsolatedResult r = run_greeter();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.received[0], "Hello\r\n");
    EXPECT_EQ(r.files.at("ANSWER.TXT"), "yes\r");
    EXPECT_EQ(r.files.at("INPUT.TXT"), "x");
    EXPECT_EQ(r.stdout_text.rfind("done at ", 0), 0u);
    ASSERT_EQ(r.snapshots.size(), 2u);  // the scripted one at 1 s and the program's own
    EXPECT_NE(r.snapshots[1].find("|yes"), std::string::npos);
    EXPECT_NE(r.snapshots[1].find("row 0: 0-2 0C"), std::string::npos);
    EXPECT_GE(r.end_ms, 2000u);
    EXPECT_EQ(sim::check_snapshot("greeter", r.final_screen), "");
}

TEST(Harness, SameScriptTwiceGivesIdenticalResults) {
    sim::IsolatedResult a = run_greeter();
    sim::IsolatedResult b = run_greeter();
    EXPECT_EQ(a.exit_status, b.exit_status);
    EXPECT_EQ(a.received, b.received);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(a.received_log[i].size(), b.received_log[i].size());
        for (size_t k = 0; k < a.received_log[i].size(); ++k) {
            EXPECT_EQ(a.received_log[i][k].at_ns, b.received_log[i][k].at_ns);
        }
    }
    EXPECT_EQ(a.stdout_text, b.stdout_text);
    EXPECT_EQ(a.snapshots, b.snapshots);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.end_ms, b.end_ms);
}

TEST(Harness, ExitStatusOfAHungUpCallerAndOfASignal) {
    sim::Options o;
    sim::IsolatedResult r = sim::run_isolated(
        o, {}, [](sim::SimHost& h) { h.caller(0).hang_up(500); }, greeter_main);
    EXPECT_EQ(r.exit_status, 9);
    EXPECT_TRUE(r.hung_up[0]);
    EXPECT_EQ(r.hang_up_ns[0], 500'000'000u);
    EXPECT_EQ(r.hang_up_ns[1], ~uint64_t{0});
    // The child reports DTR changes and what the modem got after a hang-up by DTR.
    r = sim::run_isolated(
        o, {}, [](sim::SimHost& h) { h.caller(0); },
        [] {
            sim::run_for_ms(100);
            pc::outp(0x3F8 + 4, 0x0A);
            sim::run_for_ms(100);
            pc::outp(0x3F8 + 4, 0x0B);
            pc::outp(0x3F8, 'Z');
            sim::run_for_ms(10);
            return 0;
        });
    ASSERT_EQ(r.control_log[0].size(), 2u);
    EXPECT_EQ(r.control_log[0][0].line, 'D');
    EXPECT_FALSE(r.control_log[0][0].on);
    EXPECT_TRUE(r.control_log[0][1].on);
    EXPECT_EQ(r.hang_up_ns[0], r.control_log[0][0].at_ns);
    ASSERT_EQ(r.modem_log[0].size(), 1u);
    EXPECT_EQ(r.modem_log[0][0].bytes, "Z");
    EXPECT_EQ(r.received[0], "");
    // An unhandled host signal ends the program with 128 + signal.
    r = sim::run_isolated(
        o, {}, [](sim::SimHost& h) { h.signal(300, 1); },
        [] {
            sim::run_for_ms(1000);
            return 0;
        });
    EXPECT_EQ(r.exit_status, 129);
}

}  // namespace

// The caller's line with faults: what the UART would read from it, and when.
struct Arrived {
    std::string bytes;
    std::vector<uint64_t> at_ms;
};
Arrived arrivals(const sim::Options& opts, const std::string& sent, uint64_t until_ms) {
    sim::SimHost host(opts);
    sim::Caller& c = host.caller(0);
    c.send(0, sent);
    Arrived a;
    for (uint64_t ms = 0; ms <= until_ms; ++ms, host.advance_ms(1)) {
        uint8_t buf[64];
        for (size_t n; (n = c.read(buf, sizeof buf)) != 0;) {
            a.bytes.append(reinterpret_cast<const char*>(buf), n);
            a.at_ms.insert(a.at_ms.end(), n, ms);
        }
    }
    return a;
}

TEST(Faults, LostAndDelayedBytesFollowTheSeedAndKeepTheirOrder) {
    std::string sent;
    for (int i = 0; i < 2000; ++i) sent += static_cast<char>('!' + i % 90);
    sim::Options opts;
    opts.faults.drop_per_mille = 50;
    opts.faults.delay_per_mille = 20;
    opts.faults.delay_max_ms = 30;
    const Arrived a = arrivals(opts, sent, 5000);
    EXPECT_EQ(arrivals(opts, sent, 5000).bytes, a.bytes);  // the same seed, the same faults
    opts.seed = 2;
    EXPECT_NE(arrivals(opts, sent, 5000).bytes, a.bytes);

    // About 5 % lost; what arrives is the sent text with bytes left out, in order, and later
    // and later as delays add up.
    EXPECT_GT(a.bytes.size(), 1800u);
    EXPECT_LT(a.bytes.size(), 1980u);
    size_t at = 0;
    for (char c : a.bytes) {
        at = sent.find(c, at);
        ASSERT_NE(at, std::string::npos);
        ++at;
    }
    EXPECT_TRUE(std::is_sorted(a.at_ms.begin(), a.at_ms.end()));
    EXPECT_GT(a.at_ms.back(), 100u);  // some 40 delays of up to 30 ms each
}

TEST(Faults, CarrierDropsWithinItsWindowAndASlowReaderPacesTheLine) {
    sim::Options opts;
    opts.faults.carrier_drop_within_ms = 60'000;
    opts.faults.slow_reader_cps = 100;
    sim::SimHost host(opts);
    sim::Caller& c = host.caller(0);
    EXPECT_LT(c.hang_up_ns(), 60'000ull * 1'000'000);
    c.set_line_cps(960);  // the reader is slower than the line
    const uint8_t bytes[20] = {};
    size_t taken = 0;
    for (int ms = 0; ms < 100; ++ms, host.advance_ms(1)) taken += c.write(bytes, sizeof bytes);
    EXPECT_EQ(taken, 10u);  // 100 ms at 100 bytes a second
}

// The PC layer's fault points: a short read hands back at least one byte and fewer than asked,
// and the file position follows what it handed back; a failed write writes nothing; a stalled
// FOSSIL holds its output for the stall's length, as often as allowed. Off, none of it happens.
TEST(PcFaults, ShortReadsFailedWritesAndFossilStallsFollowTheirKnobs) {
    struct Case {
        const char* what;
        uint32_t short_reads, failed_writes, stall_ms;
    };
    for (const Case c : {Case{"off", 0, 0, 0}, Case{"all on", 1000, 1000, 700}}) {
        SCOPED_TRACE(c.what);
        sim::Options opts;
        opts.machine.fossil[0] = true;
        opts.pc_faults.short_read_per_mille = c.short_reads;
        opts.pc_faults.failed_write_per_mille = c.failed_writes;
        opts.pc_faults.fossil_stall_per_mille = c.stall_ms != 0 ? 1000 : 0;
        opts.pc_faults.fossil_stall_ms = c.stall_ms;
        opts.pc_faults.fossil_stalls = 1;
        sim::IsolatedResult r = sim::run_isolated(
            opts, {{"DATA.TXT", "0123456789"}}, [](sim::SimHost& h) { h.caller(0); },
            [] {
                std::string out;
                const int h = pc::dos::open("DATA.TXT", pc::dos::kReadWrite | pc::dos::kDenyNone);
                char buf[16] = {};
                const int first = pc::dos::read(h, buf, 10);
                int total = first;
                for (int n = 1; n > 0 && total < 10; total += n) n = std::max(0, pc::dos::read(h, buf + total, 10));
                out += "read " + std::to_string(first) + " then " + std::to_string(total) + ": " + buf + "\n";
                pc::dos::seek(h, 0, pc::dos::kSeekSet);
                out += "write " + std::to_string(pc::dos::write(h, "ab", 2)) + "\n";
                pc::dos::close(h);
                pc::Regs q;
                q.ax = 0x1C00;
                pc::int86(0x14, q);
                for (uint16_t ax : {uint16_t{0x0141}, uint16_t{0x0142}}) {
                    q = {};
                    q.ax = ax;
                    pc::int86(0x14, q);
                }
                q = {};
                q.ax = 0x0800;  // flush: waits until both bytes left
                pc::int86(0x14, q);
                std::fputs(out.c_str(), stdout);
                return 0;
            });
        ASSERT_EQ(r.exit_status, 0);
        const bool on = c.short_reads != 0;
        int first = 0, total = 0;
        ASSERT_EQ(std::sscanf(r.stdout_text.c_str(), "read %d then %d", &first, &total), 2) << r.stdout_text;
        EXPECT_EQ(total, 10);
        EXPECT_NE(r.stdout_text.find(": 0123456789\n"), std::string::npos) << "the bytes in order";
        if (on) {
            EXPECT_GE(first, 1);
            EXPECT_LT(first, 10);
            EXPECT_NE(r.stdout_text.find("write -"), std::string::npos) << "a failed write";
            EXPECT_EQ(r.files.at("DATA.TXT"), "0123456789");
        } else {
            EXPECT_EQ(first, 10);
            EXPECT_EQ(r.files.at("DATA.TXT"), "ab23456789");
        }
        ASSERT_EQ(r.received[0], "AB");
        const uint64_t sent_ms = r.received_log[0].front().at_ns / 1'000'000;
        if (on) EXPECT_GE(sent_ms, 700u) << "the stall held the output";
        else EXPECT_LT(sent_ms, 100u);
    }
}
