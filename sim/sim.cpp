// The simulator host: virtual clock, scripted callers, keys, signals, fake programs. See sim.h.
#include "sim/sim.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "pc/cp437.h"
#include "pc/key_queue.h"
#include "pc/key_words.h"
#include "pc/pc.h"
#include "pc/video_page.h"

namespace sim {
namespace {

constexpr uint64_t kNsPerMs = 1'000'000;
// Set by the newest SimHost or by make_current(), and read by the free functions snapshot() and
// current_host(). It owns nothing.
SimHost* g_host = nullptr;

// Bytes of one moment go into one chunk.
void append_chunk(std::vector<Caller::Chunk>& log, uint64_t now_ns, std::string_view bytes) {
    // Only an exactly equal nanosecond joins the last chunk, so each chunk keeps one time for
    // received_at_ns() to report.
    if (!log.empty() && log.back().at_ns == now_ns) {
        log.back().bytes.append(bytes);
    } else {
        log.push_back(Caller::Chunk{now_ns, std::string(bytes)});
    }
}

// Keeps v sorted by time and stable: upper_bound puts an item behind those of equal time, so a new
// 10 in 5, 10, 20 lands after the old 10. Entries before `from` were already consumed; searching
// past them keeps the caller's cursor valid, and an item scripted for the past becomes the next
// one due.
template <typename T, typename Key>
void insert_sorted(std::vector<T>& v, size_t from, T item, Key key) {
    auto it = std::upper_bound(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(), key(item),
                               [&](uint64_t t, const T& x) { return t < key(x); });
    v.insert(it, item);
}

}  // namespace

// --- Caller -------------------------------------------------------------------------------

Caller::Caller(const uint64_t* now_ns, const Faults& faults, uint64_t seed)
    : now_(now_ns), faults_(faults), random_(seed) {
    // The draw is made only when this fault is on, so switching it on also shifts the random
    // numbers that later bytes get. The modulo gives 0 to carrier_drop_within_ms - 1.
    if (faults_.carrier_drop_within_ms != 0) {
        hang_up(random_() % faults_.carrier_drop_within_ms);
    }
}

// Decides a byte's fate when the script queues it, not when it is read. The faults therefore
// depend on the order of the send() and push() calls and not on how the program polls the line.
bool Caller::arrival(uint64_t at_ns, uint64_t& arrives_ns) {
    // Returns before any draw, so bytes of the clean period use up no random numbers.
    if (at_ns < faults_.bytes_from_ms * kNsPerMs) {
        arrives_ns = at_ns;
        return true;
    }
    if (faults_.drop_per_mille != 0 && random_() % 1000 < faults_.drop_per_mille) return false;
    if (faults_.delay_per_mille != 0 && faults_.delay_max_ms != 0 &&
        random_() % 1000 < faults_.delay_per_mille) {
        // The delay accumulates and is added to each later byte, which keeps bytes in order. With
        // a delay of 20 ms drawn at 100 ms, that byte arrives at 120 and one sent at 105 arrives
        // at 125 unless it draws a delay too.
        fault_delay_ns_ += (random_() % faults_.delay_max_ms + 1) * kNsPerMs;
    }
    arrives_ns = at_ns + fault_delay_ns_;
    return true;
}

// Queues bytes that a low RTS holds back. All of them carry the same at_ms and keep their order
// through the stable insert.
void Caller::send(uint64_t at_ms, std::string_view text) {
    std::string cp437;
    // The decoder lives for one call, so a UTF-8 character must be whole within one text. Faults
    // are then drawn per code page 437 byte, not per UTF-8 byte.
    if (utf8_) {
        pc::Utf8ToCp437 decoder;
        for (char c : text) decoder.feed(static_cast<uint8_t>(c), cp437);
        decoder.flush(cp437);
    }
    const std::string_view bytes = utf8_ ? std::string_view(cp437) : text;
    for (char c : bytes) {
        uint64_t at_ns = 0;
        if (!arrival(at_ms * kNsPerMs, at_ns)) continue;
        insert_sorted(pending_, next_, Pending{at_ns, static_cast<uint8_t>(c), false},
                      [](const Pending& p) { return p.at_ns; });
    }
}

// Differs from send() in two ways: the bytes are marked forced, so RTS does not hold them, and
// they are never converted from UTF-8. Loss and delay still apply.
void Caller::push(uint64_t at_ms, std::string_view bytes) {
    for (char c : bytes) {
        uint64_t at_ns = 0;
        if (!arrival(at_ms * kNsPerMs, at_ns)) continue;
        insert_sorted(pending_, next_, Pending{at_ns, static_cast<uint8_t>(c), true},
                      [](const Pending& p) { return p.at_ns; });
    }
}

// The earliest hang-up wins; a later call cannot postpone one already set.
void Caller::hang_up(uint64_t at_ms) { hang_up_ns_ = std::min(hang_up_ns_, at_ms * kNsPerMs); }

void Caller::set_cts(uint64_t at_ms, bool on) {
    // The search starts at 0 because changes_ has no cursor: state_at() replays the list from its
    // beginning on each call.
    insert_sorted(changes_, 0, Change{at_ms * kNsPerMs, 'c', on},
                  [](const Change& c) { return c.at_ns; });
}
void Caller::set_dsr(uint64_t at_ms, bool on) {
    insert_sorted(changes_, 0, Change{at_ms * kNsPerMs, 'd', on},
                  [](const Change& c) { return c.at_ns; });
}
void Caller::set_carrier(uint64_t at_ms, bool on) {
    insert_sorted(changes_, 0, Change{at_ms * kNsPerMs, 'h', on},
                  [](const Change& c) { return c.at_ns; });
}

bool Caller::hung_up() const { return *now_ >= hang_up_ns_; }

// The last change of this line at or before t decides, and a line without one is on. With CTS off
// at 10 and on at 20, t = 15 gives false and t = 20 gives true. The early break relies on changes_
// being sorted.
bool Caller::state_at(char what, uint64_t t) const {
    bool on = true;
    for (const Change& c : changes_) {
        if (c.at_ns > t) break;
        if (c.what == what) on = c.on;
    }
    return on;
}

std::string Caller::received() const {
    std::string out;
    for (const Chunk& c : log_) out += c.bytes;
    return out;
}

// Walks the chunks, taking each one's length off the index: with chunks of 3 and 2 bytes, index 4
// becomes 1 in the second chunk and yields that chunk's time.
uint64_t Caller::received_at_ns(size_t index) const {
    for (const Chunk& c : log_) {
        if (index < c.bytes.size()) return c.at_ns;
        index -= c.bytes.size();
    }
    return ~uint64_t{0};
}

std::string Caller::modem_received() const {
    std::string out;
    for (const Chunk& c : modem_log_) out += c.bytes;
    return out;
}

// The one place that consumes pending_. It hands out due bytes strictly in order and advances
// next_, so a byte taken by one reader is gone for the others.
size_t Caller::take(uint8_t* buf, bool* pushed, size_t max, bool forced_only) {
    size_t n = 0;
    while (n < max && next_ < pending_.size()) {
        const Pending& p = pending_[next_];
        // A byte due at the very moment of the hang-up is already lost, matching hung_up(), which
        // is true from that moment on.
        if (p.at_ns > *now_ || p.at_ns >= hang_up_ns_) break;
        // Stops instead of skipping: a held byte at the head also keeps back forced bytes behind
        // it, so order is never changed.
        if (forced_only && !p.forced) break;
        if (pushed) pushed[n] = p.forced;
        buf[n++] = p.byte;
        ++next_;
    }
    return n;
}

size_t Caller::read(uint8_t* buf, size_t max) { return take(buf, nullptr, max, !rts_); }
size_t Caller::read_ignoring_rts(uint8_t* buf, size_t max) {
    return take(buf, nullptr, max, true);
}
size_t Caller::read_marked(uint8_t* buf, bool* pushed, size_t max) {
    return take(buf, pushed, max, !rts_);
}

// Returns how many bytes the line accepted, which may be fewer than n or 0; the rest remain with
// the writer. The hang-up is tested first, so afterwards everything is accepted at once, without
// pacing, into the modem's log.
size_t Caller::write(const uint8_t* buf, size_t n) {
    if (hung_up()) {  // nobody listens; the modem takes it as a command
        append_chunk(modem_log_, *now_, std::string_view(reinterpret_cast<const char*>(buf), n));
        return n;
    }
    if (*now_ >= stops_reading_ns_) return 0;
    size_t taken = n;
    uint32_t cps = cps_;
    // A rate of 0 means unlimited, so any slow-reader rate is below it; otherwise the lower rate
    // applies.
    if (faults_.slow_reader_cps != 0 && (cps == 0 || faults_.slow_reader_cps < cps)) {
        cps = faults_.slow_reader_cps;
    }
    if (cps) {
        uint64_t byte_ns = 1'000'000'000ull / cps;
        taken = 0;
        // Accepting a byte makes the line busy beyond the present, so a paced call takes at most
        // one. At 1000 bytes a second the next is accepted 1,000,000 ns later, a moment
        // next_event_after() reports so that an idle wait can stop there.
        while (taken < n && tx_busy_until_ns_ <= *now_) {
            tx_busy_until_ns_ = std::max(tx_busy_until_ns_, *now_) + byte_ns;
            ++taken;
        }
    }
    // Conversion comes after pacing, so the rate and the returned count are in the program's
    // bytes, not in the longer UTF-8 text.
    if (taken && utf8_) {
        std::string text;
        for (size_t i = 0; i < taken; ++i) pc::append_caller_utf8(text, buf[i]);
        record_external(text);
    } else if (taken) {
        record_external(std::string_view(reinterpret_cast<const char*>(buf), taken));
    }
    return taken;
}

// Stamps the bytes with the present time and applies no pacing, conversion or hang-up test;
// callers do what they need of these first.
void Caller::record_external(std::string_view bytes) { append_chunk(log_, *now_, bytes); }

std::string Caller::take_due() {
    std::string out;
    uint8_t buf[256];
    while (size_t n = take(buf, nullptr, sizeof buf, false))
        out.append(reinterpret_cast<const char*>(buf), n);
    return out;
}

pc::LineFacts Caller::facts() {
    pc::LineFacts f;
    f.modem_control = modem_control_;
    // Without modem lines the hang-up is reported here; with them it shows only as a dropped DCD
    // in modem().
    f.gone = !modem_control_ && hung_up();
    f.rows = *now_ >= rows_from_ns_ ? rows_ : 0;
    return f;
}

// Holds a single setting: a second call replaces the first, even one that has not taken effect
// yet, and rows read as 0 until the new moment.
void Caller::set_rows(uint64_t at_ms, uint16_t rows) {
    rows_from_ns_ = at_ms * 1'000'000u;
    rows_ = rows;
}

pc::ModemLines Caller::modem() {
    pc::ModemLines m;
    // set_carrier() can drop and raise DCD while the call lasts, but nothing raises it again after
    // a hang-up.
    m.dcd = !hung_up() && state_at('h', *now_);
    m.dsr = state_at('d', *now_);
    m.cts = state_at('c', *now_);
    return m;
}

void Caller::set_dtr(bool on) {
    if (on != dtr_) controls_.push_back(ControlChange{*now_, 'D', on});
    dtr_ = on;
    // Moves a hang-up scripted for later forward to now, while one that already happened keeps its
    // time.
    if (!on && dtr_hangs_up_ && !hung_up()) hang_up_ns_ = *now_;
}

void Caller::set_rts(bool on) {
    if (on != rts_) controls_.push_back(ControlChange{*now_, 'R', on});
    rts_ = on;
}

// Returns the first moment strictly after t, or ~0 for none. Bytes that are due but unread, such
// as those held by RTS, are passed over; otherwise they would keep the clock from moving on.
uint64_t Caller::next_event_after(uint64_t t) const {
    uint64_t next = ~uint64_t{0};
    for (size_t i = next_; i < pending_.size(); ++i) {
        if (pending_[i].at_ns > t) {
            next = std::min(next, pending_[i].at_ns);
            break;
        }
    }
    for (const Change& c : changes_) {
        if (c.at_ns > t) {
            next = std::min(next, c.at_ns);
            break;
        }
    }
    if (hang_up_ns_ > t) next = std::min(next, hang_up_ns_);
    if (tx_busy_until_ns_ > t) next = std::min(next, tx_busy_until_ns_);
    return next;
}

// --- SimHost --------------------------------------------------------------------------------

SimHost::SimHost(Options opts) : opts_(std::move(opts)) {
    g_host = this;
    // Installs a pointer into this object's own options, which is why the destructor must take it
    // out again.
    if (opts_.pc_faults.any()) pc::faults::install(&opts_.pc_faults);
}

SimHost::~SimHost() {
    if (g_host == this) g_host = nullptr;
    // Another host may have installed its own faults since; those are left in place.
    if (pc::faults::installed == &opts_.pc_faults) pc::faults::install(nullptr);
}

Caller& SimHost::caller(int com_index) {
    // at() throws std::out_of_range for a port outside 0 to 3, a negative one included since the
    // cast makes it huge.
    auto& c = callers_.at(static_cast<size_t>(com_index));
    if (!c) {
        // Each port's faults come from a generator of their own, so adding a caller on another
        // port does not change them.
        const uint64_t seed = opts_.seed * 4 + static_cast<uint64_t>(com_index);
        // The caller reads the clock through this pointer, so now_ must outlive it at the same
        // address. Seed 1 gives ports 0 to 3 the values 4 to 7 and seed 2 starts at 8, so no two
        // share one.
        c = std::make_unique<Caller>(&now_, opts_.faults, seed);
    }
    return *c;
}

// Unlike caller(), this never attaches anyone: a port the script has not touched has no line.
pc::Line* SimHost::line(int com_index) {
    if (com_index < 0 || com_index > 3) return nullptr;
    return callers_[static_cast<size_t>(com_index)].get();
}

pc::WallClock SimHost::wall_clock() {
    const pc::WallClock& s = opts_.start;
    std::tm tm{};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = s.second;
    // Counts in hundredths of a second, with timegm and gmtime_r both in UTC so the time zone of
    // the test machine has no effect. From 10:00:00.00, a clock of 1,230,000,000 ns adds 123 and
    // gives 10:00:01.23; midnight and month ends carry over by themselves.
    int64_t cs = static_cast<int64_t>(timegm(&tm)) * 100 + s.hundredths +
                 static_cast<int64_t>(now_ / 10'000'000);
    time_t secs = static_cast<time_t>(cs / 100);
    std::tm out{};
    gmtime_r(&secs, &out);
    return pc::wall_clock_of(out, static_cast<uint8_t>(cs % 100));
}

// The earliest scripted moment strictly after t, over callers, keys, breaks, signals and
// snapshots. The departures in console_leaves_ are absent because only run_program() looks at
// them.
uint64_t SimHost::next_event_after(uint64_t t) const {
    uint64_t next = ~uint64_t{0};
    for (const auto& c : callers_) {
        if (c) next = std::min(next, c->next_event_after(t));
    }
    for (size_t i = next_key_; i < keys_.size(); ++i) {
        if (keys_[i].at_ns > t) {
            next = std::min(next, keys_[i].at_ns);
            break;
        }
    }
    for (size_t i = next_break_; i < breaks_.size(); ++i) {
        if (breaks_[i] > t) {
            next = std::min(next, breaks_[i]);
            break;
        }
    }
    for (size_t i = next_signal_; i < signals_.size(); ++i) {
        if (signals_[i].at_ns > t) {
            next = std::min(next, signals_[i].at_ns);
            break;
        }
    }
    for (size_t i = next_snapshot_; i < snapshot_times_.size(); ++i) {
        if (snapshot_times_[i] > t) {
            next = std::min(next, snapshot_times_[i]);
            break;
        }
    }
    return next;
}

void SimHost::take_due_snapshots() {
    // Each due time yields one snapshot, so several passed in one jump show the same screen.
    // Without a current machine the time is used up and nothing is stored.
    while (next_snapshot_ < snapshot_times_.size() && snapshot_times_[next_snapshot_] <= now_) {
        ++next_snapshot_;
        if (pc::Machine* m = pc::current_machine()) snapshots_.push_back(screen_text(m->video()));
    }
}

// The only way virtual time passes while the machine waits. Snapshots are taken before the move,
// for times passed by advance_ms() or a program run, and again after it for the new moment.
void SimHost::idle_until(uint64_t deadline_ns, const pc::IdleHints&) {
    take_due_snapshots();
    uint64_t target = std::min(deadline_ns, next_event_after(now_));
    // A deadline already reached still costs 1 ns, so a program polling in a loop always moves the
    // clock.
    if (target <= now_) target = now_ + 1;
    // Checked before the clock moves: events exactly at the limit still happen, and the process
    // ends on the first wait that would go beyond it.
    if (opts_.time_limit_ms && target > opts_.time_limit_ms * kNsPerMs) {
        std::fflush(stdout);
        std::exit(124);
    }
    now_ = target;
    take_due_snapshots();
}

void SimHost::key_word(uint64_t at_ms, uint16_t word) {
    insert_sorted(keys_, next_key_, Timed{at_ms * kNsPerMs, word},
                  [](const Timed& t) { return t.at_ns; });
}

// All characters share one time; the stable insert keeps them in typing order.
void SimHost::type(uint64_t at_ms, std::string_view text) {
    for (char c : text) key_word(at_ms, key_word_of_char(c));
}

bool SimHost::key(uint64_t at_ms, std::string_view name) {
    uint16_t w = key_word_of(name);
    // Word 0 stands for an unknown name, and then nothing is scheduled.
    if (!w) return false;
    key_word(at_ms, w);
    return true;
}

void SimHost::ctrl_break(uint64_t at_ms) {
    breaks_.insert(std::upper_bound(breaks_.begin() + static_cast<std::ptrdiff_t>(next_break_),
                                    breaks_.end(), at_ms * kNsPerMs),
                   at_ms * kNsPerMs);
}

void SimHost::signal(uint64_t at_ms, int sig) {
    insert_sorted(signals_, next_signal_, Timed{at_ms * kNsPerMs, static_cast<uint16_t>(sig)},
                  [](const Timed& t) { return t.at_ns; });
}

void SimHost::snapshot_at(uint64_t at_ms) {
    snapshot_times_.insert(
        std::upper_bound(snapshot_times_.begin() + static_cast<std::ptrdiff_t>(next_snapshot_),
                         snapshot_times_.end(), at_ms * kNsPerMs),
        at_ms * kNsPerMs);
}

void SimHost::add_program(FakeProgram p) {
    namespace fs = std::filesystem;
    fs::path path(p.path);
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // An existing file, perhaps seeded by the test, keeps its content.
    if (!fs::exists(path, ec)) std::ofstream(path) << "fake program\n";
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                    ec);
    // Made canonical once the file exists, in the same form run_program() gives argv[0], so
    // different spellings of a path match. The two vectors are parallel and must grow together.
    program_paths_.push_back(fs::weakly_canonical(path, ec).string());
    programs_.push_back(std::move(p));
}

void SimHost::console_leaves(uint64_t at_ms) {
    console_leaves_.insert(std::upper_bound(console_leaves_.begin(), console_leaves_.end(), at_ms * kNsPerMs),
                           at_ms * kNsPerMs);
}

int SimHost::run_program(const std::vector<std::string>& argv, const pc::ProgramRun& how) {
    // The simulated console is the door's own terminal: only COMSPEC's interpreter runs there.
    if (how.sysop_shell && how.unnamed_interpreter) return -1;
    // The three records grow together before any further return, so one index describes the same
    // run in each, failed runs included.
    runs_.push_back(argv);
    run_ports_.push_back(how.com);
    program_input_.emplace_back();
    if (argv.empty()) return -1;
    std::error_code ec;
    std::string path = std::filesystem::weakly_canonical(argv[0], ec).string();
    for (size_t i = 0; i < programs_.size(); ++i) {
        if (program_paths_[i] != path) continue;
        const FakeProgram& p = programs_[i];
        // For example, type 3 with exit code 1 gives 0x301.
        const int result = (p.type << 8) | p.exit_code;
        const uint64_t end = now_ + p.run_ms * kNsPerMs;
        // As host/program.cpp ends every program: at the first SIGHUP, SIGTERM or SIGINT for the
        // door (the signal stays for the door to take afterwards) or the caller's hang-up.
        uint64_t cut = ~uint64_t{0};
        // Only looks, without advancing next_signal_, so take_signal() still delivers the signal
        // afterwards.
        for (size_t k = next_signal_; k < signals_.size(); ++k) {
            const Timed& sig = signals_[k];
            if (sig.value == SIGHUP || sig.value == SIGTERM || sig.value == SIGINT) {
                // A signal already due cuts the run at its start, never in the past.
                cut = std::max(sig.at_ns, now_);
                break;
            }
        }
        const bool on_line = how.com >= 0 && how.com < 4;
        Caller* c = on_line ? callers_[static_cast<size_t>(how.com)].get() : nullptr;
        if (on_line && !c) {
            now_ = end;
            return result;
        }
        // On a COM port only that port's caller matters; on the sysop's side a hang-up on any port
        // ends the program. A caller without a hang-up contributes ~0, which changes nothing.
        for (const auto& caller : callers_)
            if (caller && (caller.get() == c || !on_line)) cut = std::min(cut, std::max(caller->hang_up_ns(), now_));
        if (on_line) {
            // Recorded whole at the start of the run, so the caller has the bytes even when the
            // program is cut short.
            if (!c->hung_up() && !p.line_bytes.empty()) c->record_external(p.line_bytes);
            // The sysop's F8 or Ctrl-Break (the host relays the sysop's keys while the program
            // runs) ends it too; the key stays for the door.
            for (size_t k = next_key_; k < keys_.size(); ++k) {
                if (keys_[k].value == pc::key::kF8) {
                    cut = std::min(cut, std::max(keys_[k].at_ns, now_));
                    break;
                }
            }
            if (next_break_ < breaks_.size()) cut = std::min(cut, std::max(breaks_[next_break_], now_));
            // The clock must move before take_due(), which then collects what arrived during the
            // run. Those bytes are consumed and the door will not read them later.
            now_ = std::min(cut, end);
            program_input_.back() = c->take_due();
            // A tie goes to the program: a cut at exactly its end, or any cut of a run of 0 ms,
            // leaves the normal result.
            return cut < end ? 0x200 | SIGHUP : result;
        }
        // The sysop's shell is hung up when the console it runs on leaves.
        if (how.sysop_shell) {
            // Departures before the program started do not count; one at this very moment does.
            const auto leaves = std::lower_bound(console_leaves_.begin(), console_leaves_.end(), now_);
            if (leaves != console_leaves_.end()) cut = std::min(cut, *leaves);
        }
        // Here the test comes before the output, so a program cut short on the sysop's side sends
        // nothing.
        if (cut < end) {
            now_ = cut;
            return 0x200 | SIGHUP;
        }
        if (p.com >= 0 && p.com < 4 && callers_[static_cast<size_t>(p.com)] &&
            !p.line_bytes.empty()) {
            callers_[static_cast<size_t>(p.com)]->record_external(p.line_bytes);
        }
        // Set after the bytes are recorded, so they carry the time the program started.
        now_ = end;
        return result;
    }
    return -1;  // only fake programs run in the simulation
}

void SimHost::set_env(const std::string& name, const std::string& value) {
    if (value.empty()) opts_.env.erase(name);
    else opts_.env[name] = value;
}

std::string SimHost::drive_root(char letter) {
    auto it = opts_.drives.find(letter);
    return it == opts_.drives.end() ? std::string() : it->second;
}

// Hands out one due signal per call, in time order, and 0 when there is none.
int SimHost::take_signal() {
    if (next_signal_ < signals_.size() && signals_[next_signal_].at_ns <= now_) {
        return signals_[next_signal_++].value;
    }
    return 0;
}

// The pointer refers to the stored string, so a set_env() of the same name may invalidate it.
const char* SimHost::getenv(const char* name) {
    auto it = opts_.env.find(name);
    return it == opts_.env.end() ? nullptr : it->second.c_str();
}

void SimHost::poll_keys(pc::KeyQueue& keys) {
    // The simulated typist waits for room rather than lose keys to a full buffer.
    while (next_key_ < keys_.size() && keys_[next_key_].at_ns <= now_ &&
           keys.size() < pc::KeyQueue::kCapacity) {
        keys.push(keys_[next_key_++].value);
    }
}

void SimHost::present(const pc::VideoPage&) { ++presents_; }

void SimHost::tone(uint32_t freq_hz) {
    ++tone_count_;
    // Dropping the oldest before adding keeps the list within its limit, while tone_count_ goes on
    // counting all.
    if (tones_.size() >= kSysopToneHistory) tones_.erase(tones_.begin());
    tones_.emplace_back(now_, freq_hz);
}

void SimHost::log(std::string_view line) {
    ++log_count_;
    if (log_lines_.size() >= kLogHistory) log_lines_.pop_front();
    std::string text;
    // Control bytes become '?', so an entry stays on one line. The cast keeps bytes from 80h up,
    // negative in a signed char, from being replaced as well.
    for (char c : line) text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    log_lines_.push_back("node " + log_node_ + ": " + text);
}

bool SimHost::take_break() {
    if (next_break_ < breaks_.size() && breaks_[next_break_] <= now_) {
        ++next_break_;
        return true;
    }
    return false;
}

// --- keys -----------------------------------------------------------------------------------

uint16_t key_word_of_char(char ch) { return pc::key_word_for_byte(static_cast<uint8_t>(ch)); }

// Names in the table must match in case; the letter after Alt- or Ctrl- may be either case.
uint16_t key_word_of(std::string_view name) {
    using namespace pc::key;
    static const std::map<std::string_view, uint16_t> kNamed = {
        {"Enter", kEnter}, {"Esc", kEsc},     {"Tab", kTab},     {"Backspace", kBackspace},
        {"F1", kF1},       {"F2", kF2},       {"F3", kF3},       {"F4", kF4},
        {"F5", kF5},       {"F6", kF6},       {"F7", kF7},       {"F8", kF8},
        {"F9", kF9},       {"F10", kF10},     {"Up", kUp},       {"Down", kDown},
        {"Left", kLeft},   {"Right", kRight}, {"Home", kHome},   {"End", kEnd},
        {"PgUp", kPgUp},   {"PgDn", kPgDn},   {"Ins", kIns},     {"Del", kDel},
    };
    if (auto it = kNamed.find(name); it != kNamed.end()) return it->second;
    if (name.size() == 5 && (name.substr(0, 4) == "Alt-" || name.substr(0, 4) == "alt-")) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[4])));
        if (c >= 'a' && c <= 'z') return pc::alt_key_word(static_cast<uint8_t>(c));
    }
    if (name.size() == 6 && name.substr(0, 5) == "Ctrl-") {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(name[5])));
        if (c >= 'a' && c <= 'z') {
            // Keeps the high byte of the plain letter's word and puts the control code in the low
            // byte: Ctrl-C gives 'c' - 'a' + 1 = 3.
            return static_cast<uint16_t>((key_word_of_char(c) & 0xFF00) | (c - 'a' + 1));
        }
    }
    return 0;
}

// --- running --------------------------------------------------------------------------------

void run_for_ms(uint32_t ms) { pc::bios::wait_ms(ms); }

SimHost* current_host() { return g_host; }
void make_current(SimHost* host) { g_host = host; }

void snapshot() {
    // Without a current host the call does nothing, so a body can also run outside the simulator.
    if (g_host) g_host->take_snapshot();
}

void SimHost::take_snapshot() {
    if (pc::Machine* m = pc::current_machine()) snapshots_.push_back(screen_text(m->video()));
}

}  // namespace sim
