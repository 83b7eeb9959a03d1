// The seeded property run: see property.h and docs/testing.md.
//
// A seed picks a state of the session (the sign-on, the ANSI question, the menu, "More:", the
// password pause, a chat, the sysop's shell, a program on the caller's line, a caller who stopped
// reading, the closing's drain), a drop file (DOOR.SYS or PCBOARD.SYS), a line (modem or socket,
// the kit's UART or a FOSSIL driver), a fault mix (bytes lost and delayed, a slow reader, a
// carrier that drops, fault points inside the PC layer) and an end event (hang-up, SIGTERM,
// SIGHUP, F8, Ctrl-Break or SIGINT, the time limit, the keyboard time-out) at a random moment.
// What the state does with each event is the table kHonours. The run builds a scenario from
// those choices, runs the door on it, and checks the promises:
// - the door ends within the earliest bound of its end events (an event the state holds counts
//   from the moment the state is left), and not before the earliest moment any of them may
//   end it;
// - it ends through its closing path exactly once (one "end:" line, the kit's hooks given back);
// - it is neither killed nor left hanging;
// - a PCBOARD.SYS written back is the image read with only the minutes left and the credit
//   changed, 160 bytes long.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/scenarios/property.h"

namespace property {
namespace {

enum class State {
    sign_on,         // the wait for Enter after the welcome file
    ansi_question,   // "Want ANSI? [y/n]:"
    menu,            // the menu prompt
    more,            // "More:" in the middle of a text file
    password_pause,  // the pause after a wrong password (8 s after the fourth)
    chat,            // F10: until the sysop's Esc
    shell,           // F5: the sysop's shell, until it ends
    program,         // the transfer driver on the caller's line, until it ends
    stopped_reader,  // a long text to a caller who stopped reading
    closing_drain,   // the closing's drain after the caller chose an exit partition
};
constexpr std::array<const char*, 10> kStateNames = {
    "sign-on", "ANSI question", "menu", "More:", "password pause", "chat", "shell", "program on the line",
    "caller stopped reading", "closing drain"};

enum class Event { hang_up, sigterm, sighup, f8, ctrl_break, sigint, time_limit, keyboard_timeout, console_leaves };
constexpr std::array<const char*, 9> kEventNames = {"hang-up", "SIGTERM",    "SIGHUP",           "F8",
                                                    "Ctrl-Break", "SIGINT", "time limit", "keyboard time-out",
                                                    "the console leaving"};

// What a state does with an end event.
enum class Rule {
    now,         // it ends the session within the event's bound
    on_leaving,  // the state holds it: the session goes on until the state is left, then ends
    the_states,  // the event belongs to the state (the shell's keys): the session goes on until
                 // the state is left; afterwards it may go on
};
constexpr Rule N = Rule::now, L = Rule::on_leaving, S = Rule::the_states;

// The states and the end events each one honours. A chat ends at the sysop's Esc only, but a
// hang-up, SIGTERM or SIGHUP ends it as the Esc would; the time check and the keyboard idle
// count are held while the shell or a program runs (the idle count goes on afterwards from where
// it stood); the shell owns F8 and Ctrl-Break; a hang-up, SIGTERM, SIGHUP and SIGINT end the
// shell and a program on the caller's line (as the host ends a program's group), and F8 and
// Ctrl-Break from the sysop's console end a program on the line too. The console leaving ends
// nothing but a shell that ran on it: the session goes on (until the backstop's hang-up).
//                                            hang-up TERM HUP F8 Break INT time idle console
constexpr std::array<std::array<Rule, 9>, 10> kHonours = {{
    {N, N, N, N, N, N, N, N, S},  // sign-on
    {N, N, N, N, N, N, N, N, S},  // ANSI question
    {N, N, N, N, N, N, N, N, S},  // menu
    {N, N, N, N, N, N, N, N, S},  // More:
    {N, N, N, N, N, N, N, N, S},  // password pause
    {N, N, N, L, L, L, L, L, S},  // chat
    {N, N, N, S, S, N, L, L, S},  // shell
    {N, N, N, N, N, N, L, L, S},  // program on the line
    {N, N, N, N, N, N, N, N, S},  // caller stopped reading
    {N, N, N, N, N, N, N, N, N},  // closing drain (the session is ending anyway)
}};

enum class Port { any, uart, fossil };

// KNOWN FAILING: state and event pairs (on a kind of port) that the kit does not honour yet,
// though the table above says it must. Their runs are still made and reported, but a broken
// promise of a run that has one of them among its end events does not fail the batch. Remove a
// line as soon as the kit honours it.
struct KnownFailing {
    State state;
    Event event;
    Port port;
};
// None today: every state honours every end event of the table, on both kinds of port.
constexpr std::array<KnownFailing, 0> kKnownFailing{};

bool known_failing(State s, Event e, bool fossil) {
    return std::any_of(kKnownFailing.begin(), kKnownFailing.end(), [&](const KnownFailing& k) {
        return k.state == s && k.event == e &&
               (k.port == Port::any || (k.port == Port::fossil) == fossil);
    });
}

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max() / 4;
constexpr uint64_t kIdleLimitMs = 5 * 60'000;  // the door's keyboard time-out
constexpr uint64_t kAnsweredMs = 1000;          // the menu is up by then on a clean line

// The bound, in ms, within which the event ends the session once it may act: a second for keys,
// signals and the time limit; on a modem line the modem's hang-up (DTR low 2 s, high 2 s) after
// a SIGHUP or a lost carrier, and ten missed carrier samples before a loss counts; the closing's
// drain on a slow reader or a stalled FOSSIL adds the time its output takes.
uint64_t bound_ms(Event e, bool modem_line, uint64_t drain_ms, uint64_t stall_ms) {
    const bool hangs_up = e == Event::hang_up || e == Event::sighup;
    // The kit counts idle seconds by ticks (a few per cent long over five minutes).
    uint64_t ms = e == Event::keyboard_timeout ? 12'000 : 1000;
    if (hangs_up && modem_line) ms += 4500;
    // A modem line's carrier counts as lost after ten missed samples, about 4.5 s.
    if (e == Event::hang_up && modem_line) ms += 4500;
    // Unless the line is gone, the closing's drain sends the logoff message.
    if (e != Event::hang_up && !(e == Event::sighup && modem_line)) ms += drain_ms;
    // A stalled FOSSIL holds whatever the closing sends, the modem's hang-up command too.
    return ms + stall_ms;
}

struct EndEvent {
    Event event;
    uint64_t at_ms;  // when it happens (for the two time-outs: when the kit's check fires)
    Rule rule;
};

struct Plan {
    uint64_t seed = 0;
    State state = State::menu;
    bool pcboard = false;
    bool fossil = false;
    bool modem_line = true;
    uint64_t ready_ms = 0;  // the state holds from about here
    uint64_t leave_ms = kNever;  // the state is left here (the sysop's Esc, the end of the shell or program)
    uint64_t drain_ms = 0;  // what the closing's drain may take on a slow reader
    uint64_t stall_ms = 0;  // what FOSSIL stalls may hold the closing
    std::vector<EndEvent> ends;  // the chosen one first, then a carrier drop, then the backstop
    std::string faults;  // described
    std::string pcboard_in;  // the PCBOARD.SYS given
    int exit_level = 1;
};

void put_text(std::string& r, size_t at, const std::string& text) { r.replace(at, text.size(), text); }
void put_word(std::string& r, size_t at, int v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
int word_at(const std::string& r, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(r[at]) | (static_cast<uint8_t>(r[at + 1]) << 8));
}

// A standard PCBOARD.SYS of 160 bytes for a caller on COM1 who logged on at 10:00 with
// `minutes` left and a credit of 5, no event.
std::string pcboard_sys(int minutes) {
    std::string r(160, ' ');
    put_text(r, 0, "-1 0 0 0");
    put_text(r, 9, " 0Y 2400 2400 ");
    put_word(r, 23, 7);
    put_text(r, 25, "JOHN");
    put_text(r, 40, "SECRET");
    put_word(r, 52, 600);
    put_word(r, 54, -10);
    put_text(r, 56, "10:00");
    put_word(r, 61, 60);
    put_word(r, 63, 0);
    put_word(r, 76, 0);
    put_word(r, 78, 5);
    put_text(r, 84, "JOHN CALLER");
    put_word(r, 109, minutes);
    r[111] = 1;
    put_text(r, 112, "00:00");
    put_text(r, 117, " 0 0");
    put_text(r, 125, "1");
    r[128] = 0;
    put_text(r, 129, "kept by the board, not read....");
    return r;
}

struct Random {
    std::mt19937_64 g;
    explicit Random(uint64_t seed) : g(seed) {}
    uint64_t below(uint64_t n) { return n == 0 ? 0 : g() % n; }
    uint64_t between(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
    bool chance(int per_cent) { return below(100) < static_cast<uint64_t>(per_cent); }
};

void caller(scenario::Scenario& s, uint64_t at, const std::string& bytes) {
    s.events.push_back({scenario::Event::Kind::caller, at, bytes});
}
void key(scenario::Scenario& s, uint64_t at, const std::string& name) {
    s.events.push_back({scenario::Event::Kind::key, at, name});
}

// The scenario and its plan from a seed.
void make(uint64_t seed, scenario::Scenario& s, Plan& p, sim::Options& opts) {
    Random rnd(seed);
    p.seed = seed;
    p.state = static_cast<State>(rnd.below(kStateNames.size()));
    Event event = static_cast<Event>(rnd.below(kEventNames.size()));
    if (p.state == State::closing_drain && (event == Event::time_limit || event == Event::keyboard_timeout))
        event = Event::f8;  // the drain is over long before either could fire
    // The console leaving is drawn for the shell, the one state it ends; anywhere else it only
    // says that the session goes on, which the backstop shows.
    if (event == Event::console_leaves && p.state != State::shell && rnd.chance(75)) event = Event::sigterm;
    // A program does not run on a FOSSIL driver; everything else may.
    p.fossil = p.state != State::program && rnd.chance(25);
    p.pcboard = rnd.chance(40);
    p.modem_line = rnd.chance(60);
    // The time limit fires when the minute in which one minute left becomes -1 begins: at
    // 10:02:00, with the door opened at 10:00:ss.
    const uint64_t start_s = rnd.below(60);
    opts.start.second = static_cast<uint8_t>(start_s);
    const int minutes = event == Event::time_limit ? 1 : 30;

    s.path = "property";
    s.name = "seed " + std::to_string(seed);
    s.has_args = true;
    s.args = {p.pcboard ? "PCBOARD.SYS" : "DOOR.SYS"};
    if (p.fossil) {
        s.args.push_back("PORT:F:1");
        opts.machine.fossil[0] = true;
    }
    if (p.pcboard) {
        p.pcboard_in = pcboard_sys(minutes);
        s.files["PCBOARD.SYS"] = p.pcboard_in;
    } else {
        // The scenarios' DOOR.SYS fixture, with the minutes left the run needs.
        std::string door_sys = "COM1:\r\n2400\r\n8\r\n1\r\n2400\r\nY\r\nN\r\nN\r\nN\r\nJOHN CALLER\r\n"
                               "SPRINGFIELD\r\n555-1234\r\n555-5678\r\nSECRET\r\n20\r\n5\r\n09-18-92\r\n";
        door_sys += std::to_string(minutes * 60) + "\r\n" + std::to_string(minutes) +
                    "\r\nGR\r\n23\r\nN\r\n1,2,3\r\n1\r\n12-31-99\r\n7\r\nZ\r\n0\r\n0\r\n0\r\n1000\r\n";
        s.files["DOOR.SYS"] = door_sys;
    }
    s.modem_line = p.modem_line;
    s.files["MENU.ASC"] = "THE MENU\r\n";
    std::string long_text;
    for (int i = 1; i <= 3000; ++i) long_text += "a line of a long text that goes on and on, number " + std::to_string(i) + "\r\n";
    s.files["LONG.ASC"] = long_text;
    s.files["SHORT.ASC"] = "A short text.\r\n";
    s.files["PROTOCOL.ASC"] = "1) Zmodem\r\n";
    s.system_fields = {{"excess_cr", "100"}};
    s.partition_fields[3] = {{"task", "3"}, {"tname", "LONG.ASC"}};
    s.partition_fields[4] = {{"task", "3"}, {"tname", "SHORT.ASC"}, {"pwchk", "OPEN"}};
    s.partition_fields[5] = {{"task", "4"}, {"fname", "GAME.ZIP"}};
    s.partition_fields[6] = {{"task", "1"}, {"exittalk", std::string(70, '=')}, {"egress", "42"}};

    // Reaching the state: the ANSI question at once, then the wait for Enter, then the menu.
    uint64_t last_input = 0;
    auto in = [&](uint64_t at, const std::string& bytes) {
        caller(s, at, bytes);
        last_input = std::max(last_input, at);
    };
    auto press = [&](uint64_t at, const std::string& name) {
        key(s, at, name);
        last_input = std::max(last_input, at);
    };
    if (p.state != State::ansi_question) in(500, "n\r");
    if (p.state != State::ansi_question && p.state != State::sign_on) in(700, "\r");
    uint64_t hold_ms = 0;  // the time check and the idle count are held this long
    bool clean_until_ready = false;
    switch (p.state) {
    case State::ansi_question: p.ready_ms = 200; break;
    case State::sign_on: p.ready_ms = 600; break;
    case State::menu: p.ready_ms = kAnsweredMs; break;
    case State::more:
        in(1000, "3\r");
        p.ready_ms = 1500;
        break;
    case State::password_pause:
        // Four wrong passwords: pauses of 1, 2 and 4 s, then the fourth of 8 s.
        for (uint64_t at : {1000u, 2600u, 5200u, 9800u}) {
            in(at, "4\r");
            in(at + 300, "wrong\r");
        }
        p.ready_ms = 10'200;
        last_input = 10'100 + 8000;  // the idle count starts again after the pause
        clean_until_ready = true;
        break;
    case State::chat:
        press(1200, "F10");
        p.ready_ms = 1300;
        break;
    case State::shell: {
        opts.env["COMSPEC"] = "C:\\SHELL.COM";
        press(1200, "F5");
        // A shell left by its console would run on: only the console's leaving ends it.
        const uint64_t run = event == Event::console_leaves ? 600'000
                             : rnd.between(2000, event == Event::time_limit ? 150'000 : 40'000);
        s.programs.push_back({"SHELL.COM", run, 0, ""});
        p.ready_ms = 1300;
        p.leave_ms = 1200 + run;
        hold_ms = run;
        break;
    }
    case State::program: {
        const uint64_t run = rnd.between(2000, event == Event::time_limit ? 150'000 : 40'000);
        s.programs.push_back({"DSZ.COM", run, 0, "**B00000000000000\r\n"});
        in(1000, "5\r");
        in(1300, "1\r");
        in(1600, "\r");
        p.ready_ms = 1800;
        p.leave_ms = 1600 + run;
        hold_ms = run;
        clean_until_ready = true;
        break;
    }
    case State::stopped_reader:
        s.line_cps = 960;
        in(1000, "3 ns\r");
        s.events.push_back({scenario::Event::Kind::stop_reading, 1500, ""});
        p.ready_ms = 1600;
        break;
    case State::closing_drain:
        s.line_cps = 960;
        s.events.push_back({scenario::Event::Kind::stop_reading, 1000, ""});
        in(1000, "6\r");
        p.ready_ms = 1000;
        p.exit_level = 42;
        clean_until_ready = true;
        break;
    }

    // The fault mix.
    sim::Faults& f = opts.faults;
    if (rnd.chance(50)) f.drop_per_mille = static_cast<uint32_t>(rnd.between(1, 30));
    if (rnd.chance(50)) {
        f.delay_per_mille = static_cast<uint32_t>(rnd.between(1, 50));
        f.delay_max_ms = static_cast<uint32_t>(rnd.between(50, 700));
    }
    // A slow reader or a stalled FOSSIL would hold the door in its output before it starts the
    // program or the shell (it drains what it queued first), so that their start and end could
    // not be known.
    const bool timed_run = p.state == State::program || p.state == State::shell;
    if (rnd.chance(30) && !timed_run) f.slow_reader_cps = static_cast<uint32_t>(rnd.between(100, 2000));
    if (clean_until_ready) f.bytes_from_ms = p.ready_ms + 1;
    pc::FaultPoints& pf = opts.pc_faults;
    pf.seed = seed ^ 0x5bd1e995;
    if (rnd.chance(20)) {
        pf.short_read_per_mille = static_cast<uint32_t>(rnd.between(10, 300));
        // Half the time the drop file's read (the door's first) is spared.
        pf.short_reads_spared = rnd.chance(50) ? 1 : 0;
    }
    if (p.pcboard && rnd.chance(30)) pf.failed_write_per_mille = static_cast<uint32_t>(rnd.between(300, 1000));
    if (p.fossil && !timed_run && rnd.chance(50)) {
        pf.fossil_stall_per_mille = static_cast<uint32_t>(rnd.between(1, 20));
        pf.fossil_stall_ms = static_cast<uint32_t>(rnd.between(100, 3000));
        pf.fossil_stalls = static_cast<uint32_t>(rnd.between(1, 3));
    }
    const uint32_t cps = std::min(s.line_cps ? s.line_cps : 100'000u, f.slow_reader_cps ? f.slow_reader_cps : 100'000u);
    // The transmit ring and a FOSSIL buffer, at the caller's pace, and a stall.
    p.drain_ms = (2048 + 1024) * 1000 / cps;
    p.stall_ms = pf.fossil_stall_per_mille != 0 ? uint64_t{pf.fossil_stall_ms} * pf.fossil_stalls : 0;

    char described[200];
    std::snprintf(described, sizeof described, "lost %u‰, delayed %u‰ up to %u ms, reader %u cps, short reads %u‰%s, failed writes %u‰, FOSSIL stalls %u‰ of %u ms (at most %u)",
                  f.drop_per_mille, f.delay_per_mille, f.delay_max_ms, f.slow_reader_cps, pf.short_read_per_mille,
                  pf.short_read_per_mille != 0 && pf.short_reads_spared == 0 ? " (the drop file's too)" : "",
                  pf.failed_write_per_mille, pf.fossil_stall_per_mille, pf.fossil_stall_ms, pf.fossil_stalls);
    p.faults = described;

    // The chat ends with the sysop's Esc at a random moment, before or after the event.
    auto chat_esc = [&](uint64_t latest) {
        p.leave_ms = rnd.between(p.ready_ms + 500, latest);
        press(p.leave_ms, "Esc");
    };

    // The end event.
    const Rule rule = kHonours[static_cast<size_t>(p.state)][static_cast<size_t>(event)];
    const uint64_t window = p.state == State::password_pause  ? 7000
                            : p.state == State::closing_drain ? 300
                            : event == Event::console_leaves ? 30'000
                            : p.leave_ms != kNever           ? p.leave_ms - p.ready_ms
                                                              : 30'000;
    uint64_t at = p.ready_ms + rnd.below(window);
    switch (event) {
    case Event::hang_up: s.events.push_back({scenario::Event::Kind::hangup, at, ""}); break;
    case Event::sigterm: s.events.push_back({scenario::Event::Kind::signal, at, "TERM"}); break;
    case Event::sighup: s.events.push_back({scenario::Event::Kind::signal, at, "HUP"}); break;
    case Event::f8: key(s, at, "F8"); break;
    case Event::ctrl_break: key(s, at, "Ctrl-Break"); break;
    case Event::sigint: s.events.push_back({scenario::Event::Kind::signal, at, "INT"}); break;
    case Event::time_limit:
        at = (120 - start_s) * 1000;
        break;
    case Event::keyboard_timeout:
        break;  // below, once the last key is known
    case Event::console_leaves:
        s.events.push_back({scenario::Event::Kind::console_leaves, at, ""});
        // The shell that ran on the console ends with it.
        if (p.state == State::shell) p.leave_ms = at;
        break;
    }
    if (event == Event::keyboard_timeout) {
        // The idle count starts again at the last key and is held while a program runs.
        at = last_input + kIdleLimitMs + hold_ms;
    }
    if (p.state == State::chat) {
        if (event != Event::keyboard_timeout) {
            in(p.ready_ms + 200, "hello, sysop\r");
            s.events.push_back({scenario::Event::Kind::type, p.ready_ms + 400, "Hi"});
        }
        chat_esc(at + (event == Event::keyboard_timeout ? 60'000 : 20'000));
        // The kit's idle count runs a few per cent long: an Esc just after the nominal moment
        // may come before the time-out fires, and start the count again. Not there.
        if (event == Event::keyboard_timeout && p.leave_ms + 2000 > at && p.leave_ms < at + 12'000) {
            p.leave_ms = at + 12'000;
            s.events.back().at_ms = p.leave_ms;
        }
        // An Esc before the time-out starts the idle count again.
        if (event == Event::keyboard_timeout && p.leave_ms < at) at = p.leave_ms + kIdleLimitMs;
    }
    // The state holds the event until it is left; past it, the event acts at once.
    // (The console's leaving ends no session, before the state is left or after: it goes on.)
    const Rule acting = event == Event::console_leaves && rule == Rule::the_states ? Rule::the_states
                        : rule != Rule::now && at < p.leave_ms                       ? rule
                                                                                       : Rule::now;
    p.ends.push_back({event, at, acting});
    // A carrier that drops at a random moment too, now and then.
    if (rnd.chance(20)) {
        const uint64_t drop = p.ready_ms + rnd.below(window + 10'000);
        const Rule r = kHonours[static_cast<size_t>(p.state)][0];
        s.events.push_back({scenario::Event::Kind::hangup, drop, ""});
        p.ends.push_back({Event::hang_up, drop, r != Rule::now && drop < p.leave_ms ? r : Rule::now});
        p.faults += ", carrier drops";
    }
    // The backstop: a hang-up after everything else, so that an event the state took for its
    // own (the shell's keys) still ends the run.
    uint64_t last = std::max({at, last_input, p.leave_ms == kNever ? 0 : p.leave_ms});
    const uint64_t backstop = last + (p.state == State::closing_drain ? 20'000 : 30'000);
    s.events.push_back({scenario::Event::Kind::hangup, backstop, ""});
    p.ends.push_back({Event::hang_up, backstop, Rule::now});
    s.limit_ms = backstop + kIdleLimitMs + 60'000;
    opts.time_limit_ms = s.limit_ms;
    opts.seed = seed;
}

std::string describe(const Plan& p) {
    const EndEvent& e = p.ends.front();
    char line[600];
    std::snprintf(line, sizeof line, "%s, %s on a %s line%s, %s at %.3f s%s; faults: %s", kStateNames[static_cast<size_t>(p.state)],
                  p.pcboard ? "PCBOARD.SYS" : "DOOR.SYS", p.modem_line ? "modem" : "socket", p.fossil ? " (FOSSIL)" : "",
                  kEventNames[static_cast<size_t>(e.event)], static_cast<double>(e.at_ms) / 1e3,
                  e.rule == Rule::now ? "" : (", held until " + std::to_string(p.leave_ms) + " ms").c_str(), p.faults.c_str());
    std::string text = line;
    for (size_t i = 1; i < p.ends.size(); ++i)
        text += (i + 1 == p.ends.size() ? "; the backstop's hang-up at " : "; a carrier drop at ") +
                std::to_string(p.ends[i].at_ms) + " ms";
    return text;
}

// The promises, one line per broken one.
std::vector<std::string> check(const Plan& p, const sim::IsolatedResult& r) {
    std::vector<std::string> broken;
    if (r.signal != 0) {
        broken.push_back("the door was killed by signal " + std::to_string(r.signal));
        return broken;
    }
    if (r.exit_status == 124) {
        broken.push_back("the door hung (its virtual time ran out at " + std::to_string(r.end_ms) + " ms)");
        return broken;
    }
    const bool opened = std::none_of(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find("opening error") != std::string::npos;
    });
    const auto ends = std::count_if(r.log.begin(), r.log.end(), [](const std::string& l) {
        return l.find(": end: ") != std::string::npos;
    });
    if (!opened) {
        // A fault point made the drop file unreadable: the door must say so and leave with 1.
        if (r.exit_status != 1) broken.push_back("an opening error ended with exit status " + std::to_string(r.exit_status));
        return broken;
    }
    if (!scenario::closed_through_path(r)) broken.push_back("the door did not end through its closing path");
    if (ends != 1) broken.push_back(std::to_string(ends) + " \"end:\" lines in the log, expected one");

    // The window in which the door must end: not before the first moment an end event may act,
    // and within the bound of the first one due; an event that came before that moment may have
    // begun the closing, so its own bound counts too (a later event does not cut a closing short).
    uint64_t earliest = kNever, first_due = kNever, latest = 0;
    std::vector<std::pair<uint64_t, uint64_t>> acting;  // from, due
    for (const EndEvent& e : p.ends) {
        const uint64_t from = e.rule == Rule::now ? e.at_ms : p.leave_ms;
        // The two time-outs come from the kit's own count: a tick or a second's rounding early.
        const uint64_t slack = e.event == Event::keyboard_timeout ? 1500 : e.event == Event::time_limit ? 100 : 0;
        earliest = std::min(earliest, from > slack ? from - slack : 0);
        if (e.rule == Rule::the_states) continue;
        uint64_t due = from + bound_ms(e.event, p.modem_line, p.drain_ms, p.stall_ms);
        if (p.state == State::closing_drain) due = std::min(due, p.ready_ms + bound_ms(Event::f8, p.modem_line, p.drain_ms, p.stall_ms) + 5000);
        acting.emplace_back(from, due);
        first_due = std::min(first_due, due);
    }
    for (const auto& [from, due] : acting)
        if (from <= first_due) latest = std::max(latest, due);
    if (p.state == State::closing_drain) earliest = std::min(earliest, p.ready_ms);
    if (r.end_ms < earliest)
        broken.push_back("the door ended at " + std::to_string(r.end_ms) + " ms, before any end event could end it (" +
                         std::to_string(earliest) + " ms)");
    if (r.end_ms > latest)
        broken.push_back("the door ended at " + std::to_string(r.end_ms) + " ms, later than its bound (" +
                         std::to_string(latest) + " ms)");
    if (r.exit_status != p.exit_level && !(p.state == State::closing_drain && r.exit_status == 1))
        broken.push_back("exit status " + std::to_string(r.exit_status) + ", expected " + std::to_string(p.exit_level));

    if (p.pcboard) {
        const auto it = r.files.find("PCBOARD.SYS");
        if (it == r.files.end()) {
            broken.push_back("PCBOARD.SYS is gone");
        } else {
            const std::string& after = it->second;
            if (after.size() != p.pcboard_in.size()) {
                broken.push_back("PCBOARD.SYS is " + std::to_string(after.size()) + " bytes long, not " +
                                 std::to_string(p.pcboard_in.size()));
            } else {
                for (size_t i = 0; i < after.size(); ++i) {
                    if ((i >= 78 && i < 80) || (i >= 109 && i < 111) || after[i] == p.pcboard_in[i]) continue;
                    broken.push_back("PCBOARD.SYS changed at offset " + std::to_string(i));
                    break;
                }
                const int left = word_at(after, 109), credit = word_at(after, 78);
                const int elapsed = static_cast<int>(r.end_ms / 60'000) + 2;
                if (left < word_at(p.pcboard_in, 109) - elapsed || left > word_at(p.pcboard_in, 109))
                    broken.push_back("PCBOARD.SYS holds " + std::to_string(left) + " minutes left");
                if (credit != 5) broken.push_back("PCBOARD.SYS holds a credit of " + std::to_string(credit));
            }
        }
    }
    return broken;
}

uint64_t mix(uint64_t x) {  // splitmix64
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

bool run_seed(uint64_t seed, bool transcript) {
    scenario::Scenario s;
    Plan p;
    sim::Options opts;
    make(seed, s, p, opts);
    std::string error;
    const sim::IsolatedResult r = scenario::run(s, opts, true, error);
    std::vector<std::string> broken = error.empty() ? check(p, r) : std::vector<std::string>{error};
    // The backstop (the last end event) ends every run; it does not make a run known.
    const bool known =
        std::any_of(p.ends.begin(), p.ends.end() - 1, [&](const EndEvent& e) { return known_failing(p.state, e.event, p.fossil); });
    if (transcript || !broken.empty()) scenario::print_transcript(s, r);
    for (const auto& b : broken) std::printf("FAILED seed %llu: %s\n", static_cast<unsigned long long>(seed), b.c_str());
    std::printf("seed %llu: %s (%s; ended at %.3f s, exit status %d)\n", static_cast<unsigned long long>(seed),
                broken.empty() ? "ok" : known ? "FAILED, known" : "FAILED", describe(p).c_str(),
                static_cast<double>(r.end_ms) / 1e3, r.exit_status);
    return broken.empty() || known;
}

int run_batch(uint64_t base, int count, bool transcript) {
    std::printf("property: %d runs from base seed %llu (replay the batch: QUIN_SEED=%llu quin-sim --property %d)\n",
                count, static_cast<unsigned long long>(base), static_cast<unsigned long long>(base), count);
    std::vector<uint64_t> failed;
    for (int i = 0; i < count; ++i) {
        const uint64_t seed = mix(mix(base) + static_cast<uint64_t>(i)) % 1'000'000'000'000ull;
        if (!run_seed(seed, transcript)) failed.push_back(seed);
    }
    for (uint64_t seed : failed)
        std::printf("FAILED: seed %llu; replay: quin-sim --seed %llu\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(seed));
    return static_cast<int>(failed.size());
}

}  // namespace property
