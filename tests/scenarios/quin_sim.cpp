// quin-sim: runs the door on the simulator from a scenario file (see docs/scenarios.md) and
// checks what came out. Prints the transcript (the caller's and the sysop's input and the
// caller's output, by virtual time), then one line per expectation that failed; exit status 0
// when every expectation held, 1 when one failed, 2 when the scenario could not be read.
//
// With --faults SEED every case runs instead on a faulty line (bytes lost and delayed, a slow
// reader, and in every other case the carrier dropping at a moment chosen by the seed). Its
// expectations are not checked then, since the faults change what the door sees; what must
// hold is that the door neither crashes nor hangs and that it ends through its closing path
// (the kit's tw_close_door ran whenever the door had opened, and gave the hooks back).
//
// With --seed SEED it makes and runs one seeded property run instead (property.h), and with
// --property COUNT a batch of them from a base seed (QUIN_SEED, or the clock), printed.
//
//   quin-sim [-q] [--faults SEED] FILE...      -q: transcript only for scenarios that fail
//   quin-sim [-q] --seed SEED                  -q: no transcript unless it fails
//   quin-sim --property COUNT
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "config/config.h"
#include "door/quin.h"
#include "doorkit/doorkit.h"
#include "sim/sim.h"
#include "tests/scenarios/property.h"
#include "tests/scenarios/scenario.h"

namespace {

using scenario::Expect;
using scenario::Scenario;

// Copies the record's in-memory image byte for byte, so the struct's layout, padding and byte
// order become the file's contents. Record must be trivially copyable; one holding pointers or
// std::string members would write out addresses instead of text.
template <typename Record>
std::string bytes_of(const Record& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Base 10 only. strtol leaves end at the first character it can't use, so "12x" stops at the x and
// is refused. The field is written only on success, so a refused value leaves the default in
// place.
bool set_int(const std::string& value, int16_t& field) {
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (*end != '\0') return false;
    field = static_cast<int16_t>(v);
    return true;
}

// Starts from the default records and overlays the fields the scenario names, then stores the
// resulting images in s.files, which scenario::run hands to the simulator. It stops at the first
// bad field and returns before touching s.files, with the reason in error. Fields are checked even
// when the scenario turns off writing of the records.
bool build_records(Scenario& s, std::string& error) {
    config::TOTAL gen = config::default_total();
    for (const auto& [name, value] : s.system_fields) {
        bool ok = true;
        // Text fields go through set_text and leave ok true; the numeric one can fail on its
        // value. An unknown name ends in the last else, so a misspelt field is reported rather
        // than ignored. A field added to the record needs its own branch here to be settable from
        // a scenario.
        if (name == "qntpath") config::set_text(gen.qntpath, value);
        else if (name == "menname") config::set_text(gen.menname, value);
        else if (name == "welname") config::set_text(gen.welname, value);
        else if (name == "protname") config::set_text(gen.protname, value);
        else if (name == "cmdpmpt") config::set_text(gen.cmdpmpt, value);
        else if (name == "excess_cr") ok = set_int(value, gen.excess_cr);
        else ok = false;
        if (!ok) {
            error = "system: bad field " + name + "=" + value;
            return false;
        }
    }
    config::M3 pt = config::default_table();
    for (const auto& [index, fields] : s.partition_fields) {
        // p is a reference into pt, so the assignments below change the table that is written at
        // the end. The index is used as it comes and must already lie within pt.part.
        config::M2& p = pt.part[static_cast<size_t>(index)];
        for (const auto& [name, value] : fields) {
            bool ok = true;
            if (name == "title") config::set_text(p.title, value);
            else if (name == "fname") config::set_text(p.fname, value);
            else if (name == "tname") config::set_text(p.tname, value);
            else if (name == "key") config::set_text(p.key, value);
            else if (name == "exittalk") config::set_text(p.exittalk, value);
            else if (name == "pwchk") config::set_text(p.pwchk, value);
            else if (name == "task") ok = set_int(value, p.task);
            else if (name == "seclvl") ok = set_int(value, p.seclvl);
            else if (name == "egress") ok = set_int(value, p.egress);
            else ok = false;
            if (!ok) {
                error = "partition " + std::to_string(index) + ": bad field " + name + "=" + value;
                return false;
            }
        }
    }
    // A file that the scenario supplies itself wins over the generated record, which lets a case
    // test damaged or odd contents. It also makes a second call on the same scenario keep the
    // images from the first.
    if (s.write_user_file && !s.files.count(config::user_file)) s.files[config::user_file] = bytes_of(gen);
    if (s.write_part_file && !s.files.count(config::part_file)) s.files[config::part_file] = bytes_of(pt);
    return true;
}

// Creates a file system object that is not a regular file, under a name relative to the current
// directory, so it has to run after the child has entered its working directory. A symbolic link
// to /dev/zero stands for a device because making a device node usually needs privileges. An
// unknown kind creates nothing.
void make_special(const std::string& name, const std::string& kind) {
    if (kind == "fifo") {
        ::mkfifo(name.c_str(), 0644);
    } else if (kind == "directory") {
        ::mkdir(name.c_str(), 0755);
    } else if (kind == "device") {
        ::symlink("/dev/zero", name.c_str());
    } else if (kind == "socket") {
        // bind is what creates the name in the file system. Closing the descriptor afterwards
        // leaves that name behind, so the door finds a socket with nobody listening on it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", name.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror(name.c_str());
        ::close(fd);
    }
}

// Nanoseconds to seconds, padded to eight characters: 1,500,000,000 gives "   1.500". The width
// matches the blank that print_block puts in front of continuation lines, so change both together.
std::string seconds(uint64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.3f", static_cast<double>(ns) / 1e9);
    return buf;
}

// Escaped text broken after each line feed, every line indented.
void print_block(const std::string& who, uint64_t at_ns, const std::string& bytes) {
    std::string line;
    bool first = true;
    // Only the first line of a block carries the time and the speaker; later lines get blanks of
    // the same width. Clearing first here is what switches between the two.
    auto flush = [&] {
        std::printf("%s %-7s %s\n", first ? seconds(at_ns).c_str() : "        ", first ? who.c_str() : "",
                    line.c_str());
        first = false;
        line.clear();
    };
    for (char c : bytes) {
        // Escapes one byte at a time so that the test below still sees the raw line feed, whatever
        // escape turns it into.
        line += scenario::escape(std::string(1, c));
        if (c == '\n') flush();
    }
    // Prints a last line that had no line feed. The test on first makes an empty block still
    // produce one line, so an event with empty text does not vanish from the transcript.
    if (!line.empty() || first) flush();
}

}  // namespace

// Collects the scripted inputs, the door's output and the modem's bytes into one list, sorts it by
// virtual time and prints it. Standard output, programs run, the log and the final screen follow
// it. The inputs come from the scenario and not from the run, so events scheduled after the door
// ended are listed too.
void scenario::print_transcript(const Scenario& s, const sim::IsolatedResult& r) {
    struct Item {
        uint64_t at_ns;
        int order;
        std::string who, bytes;
    };
    std::vector<Item> items;
    int order = 0;
    for (const auto& e : s.events) {
        // Events are timed in milliseconds and the received chunks in nanoseconds; both must be in
        // one unit before they are compared and sorted.
        const uint64_t ns = e.at_ms * 1'000'000;
        switch (e.kind) {
        case scenario::Event::Kind::caller: items.push_back({ns, order++, "caller>", e.text}); break;
        case scenario::Event::Kind::type: items.push_back({ns, order++, "sysop>", e.text}); break;
        case scenario::Event::Kind::key: items.push_back({ns, order++, "sysop>", "<" + e.text + ">"}); break;
        case scenario::Event::Kind::hangup: items.push_back({ns, order++, "caller>", "<hangs up>"}); break;
        case scenario::Event::Kind::signal: items.push_back({ns, order++, "", "<SIG" + e.text + ">"}); break;
        case scenario::Event::Kind::stop_reading: items.push_back({ns, order++, "caller>", "<stops reading>"}); break;
        case scenario::Event::Kind::rows: items.push_back({ns, order++, "caller>", "<reports " + e.text + " rows>"}); break;
        case scenario::Event::Kind::snapshot: items.push_back({ns, order++, "", "<screen snapshot>"}); break;
        case scenario::Event::Kind::console_leaves: items.push_back({ns, order++, "sysop>", "<console leaves>"}); break;
        }
    }
    // The door's output, consecutive chunks between two inputs joined.
    std::vector<Item> out;
    for (const auto& chunk : r.received_log[static_cast<size_t>(s.com)]) {
        // A joined entry keeps the time of its first chunk, so the search covers the span from
        // there to the new chunk. With chunks at 1.0, 1.2 and 1.6 s and an input at 1.5 s, the
        // second joins the first, while the third starts a new entry because 1.5 lies between 1.0
        // and 1.6.
        const bool join = !out.empty() && std::none_of(items.begin(), items.end(), [&](const Item& i) {
            return i.at_ns > out.back().at_ns && i.at_ns <= chunk.at_ns;
        });
        if (join) out.back().bytes += chunk.bytes;
        else out.push_back({chunk.at_ns, order++, "door<", chunk.bytes});
    }
    items.insert(items.end(), out.begin(), out.end());
    // Bytes written after the hang-up, which the modem took as commands.
    for (const auto& chunk : r.modem_log[static_cast<size_t>(s.com)]) items.push_back({chunk.at_ns, order++, "modem<", chunk.bytes});
    // A stable sort keeps insertion order at equal times: inputs first, then the door's output,
    // then modem bytes. An input and an answer in the same instant therefore read in the natural
    // order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.at_ns < b.at_ns; });
    // s.com counts from 0 because it indexes the per-port arrays; the heading adds one, so port 0
    // is shown as COM1.
    std::printf("--- transcript of %s%s (COM%d, virtual seconds)\n", s.path.c_str(),
                s.name.empty() ? "" : (" [" + s.name + "]").c_str(), s.com + 1);
    for (const auto& i : items) print_block(i.who, i.at_ns, i.bytes);
    if (!r.stdout_text.empty()) print_block("stdout", r.end_ms * 1'000'000, r.stdout_text);
    for (const auto& run : r.runs) {
        std::string line;
        for (const auto& a : run) line += (line.empty() ? "" : " ") + a;
        std::printf("         ran     %s\n", line.c_str());
    }
    for (const auto& l : r.log) std::printf("         log     %s\n", l.c_str());
    std::printf("--- exit status %d at %.3f s\n", r.exit_status, static_cast<double>(r.end_ms) / 1e3);
    std::printf("--- final screen\n%s\n", r.final_screen.c_str());
}

namespace {

// Counts matches that don't overlap, because each search resumes after the whole match: "aa"
// occurs twice in "aaaa", not three times. An empty needle returns 0 at once; otherwise find would
// match without advancing and the loop would not end properly.
size_t count_of(const std::string& hay, const std::string& needle) {
    if (needle.empty()) return 0;
    size_t count = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++count;
    return count;
}

// A screen snapshot read back from its text form (sim::screen_text): each cell's glyph as UTF-8
// and its attribute.
struct Screen {
    std::vector<std::vector<std::string>> glyphs;  // 25 rows of 80
    std::vector<std::vector<int>> attrs;
};

// Rebuilds the cell grid in two passes over the text: 25 framed rows of glyphs, then the attribute
// notes. Cells start as blanks with attribute 07h, so short rows and rows without a note keep
// valid defaults. The result is 25 by 80 whatever the text holds.
Screen parse_screen(const std::string& text) {
    Screen s;
    s.glyphs.assign(25, std::vector<std::string>(80, " "));
    s.attrs.assign(25, std::vector<int>(80, 0x07));
    // The search for the first line feed skips the line above the first screen row. From here on,
    // at points at the line feed that precedes the line to be read.
    size_t at = text.find('\n');
    for (int row = 0; row < 25 && at != std::string::npos; ++row) {
        const size_t start = at + 2, end = text.find('\n', start);  // past "\n|"
        const std::string line = text.substr(start, end - start - 1);  // without the closing "|"
        size_t i = 0;
        for (int col = 0; col < 80 && i < line.size(); ++col) {
            const auto b = static_cast<unsigned char>(line[i]);
            // The lead byte of a UTF-8 sequence tells its length: below 80h one byte, then two,
            // three or four. E2h masked with F0h gives E0h, so a box-drawing glyph takes three
            // bytes but still fills a single column.
            const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
            s.glyphs[static_cast<size_t>(row)][static_cast<size_t>(col)] = line.substr(i, n);
            i += n;
        }
        at = end;
    }
    // "row N: a-b XX, c-d YY" for every row that is not all 07h.
    while (at != std::string::npos && at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        int row = 0, used = 0;
        // Lines of another form, such as a bottom border, fail the match and are passed over. %n
        // stores how many characters were read but does not count in sscanf's result, hence 1 here
        // and 3 in the loop below.
        if (std::sscanf(line.c_str(), "row %d:%n", &row, &used) == 1 && row >= 0 && row < 25) {
            const char* p = line.c_str() + used;
            int first = 0, last = 0, n = 0;
            unsigned attr = 0;
            // For "row 3: 0-9 1F, 20-24 70" the first pass sets columns 0 to 9 to 1Fh and moves p
            // to the comma, which is skipped; the second sets 20 to 24 to 70h. Rows and columns
            // here count from 0 and the last column is included.
            while (std::sscanf(p, " %d-%d %x%n", &first, &last, &attr, &n) == 3) {
                auto& attrs = s.attrs[static_cast<size_t>(row)];
                for (int c = first; c <= last && c < 80; ++c) attrs[static_cast<size_t>(c)] = static_cast<int>(attr);
                p += n;
                if (*p == ',') ++p;
            }
        }
        at = end;
    }
    return s;
}

// What the cells at row, col (1-based) show against the expected text and attribute: "" when
// they match, else a description.
std::string compare_cells(const Screen& s, const Expect& e) {
    std::string shown, want;
    bool attr_ok = true;
    std::string attrs;
    for (size_t i = 0; i < e.text.size(); ++i) {
        // The scenario counts rows and columns from 1 and the grid from 0: row 1, column 5 with i
        // = 2 is glyphs[0][6]. The stretch stays on one row, so the row and the columns up to the
        // last character must fit in 25 by 80.
        const auto row = static_cast<size_t>(e.row - 1), col = static_cast<size_t>(e.col - 1) + i;
        shown += s.glyphs[row][col];
        // The expected text is CP437, one byte per cell, while the grid holds UTF-8, so each byte
        // is converted before it is compared.
        want += sim::cp437_to_utf8(e.text.substr(i, 1));
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", s.attrs[row][col]);
        attrs += (attrs.empty() ? "" : " ") + std::string(hex);
        // A negative e.attr means the scenario named no attribute; the cells are then judged by
        // their text alone.
        if (e.attr >= 0 && s.attrs[row][col] != e.attr) attr_ok = false;
    }
    const std::string where = "row " + std::to_string(e.row) + " column " + std::to_string(e.col);
    if (shown != want) return where + " shows \"" + shown + "\", expected \"" + want + "\"";
    if (!attr_ok) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", e.attr);
        return where + " has attributes " + attrs + ", expected " + hex;
    }
    return "";
}

std::string basename_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line per expectation that failed.
std::vector<std::string> check(const Scenario& s, const sim::IsolatedResult& r) {
    std::vector<std::string> failures;
    const std::string& raw = r.received[static_cast<size_t>(s.com)];
    // The sent check searches the raw bytes and can look for control sequences. The text checks
    // search this stripped copy, so a colour change in the middle of a phrase does not hide it.
    const std::string text = scenario::strip_ansi(raw);
    std::vector<uint64_t> snapshot_ms;
    for (const auto& e : s.events)
        if (e.kind == scenario::Event::Kind::snapshot) snapshot_ms.push_back(e.at_ms);
    // The position of a time in this sorted list is used as the index into r.snapshots, so the
    // script may list its snapshots in any order. With snapshots at 9000 and 4000 ms, the name
    // "4000" selects index 0.
    std::sort(snapshot_ms.begin(), snapshot_ms.end());
    for (const Expect& e : s.expects) {
        std::string why;
        const std::string quoted = "\"" + scenario::escape(e.text) + "\"";
        switch (e.kind) {
        case Expect::Kind::exit_status:
            if (r.exit_status != e.number)
                why = "exit status " + std::to_string(r.exit_status) + ", expected " + std::to_string(e.number);
            break;
        case Expect::Kind::sent:
            if (raw.find(e.text) == std::string::npos) why = "the caller did not receive " + quoted;
            break;
        case Expect::Kind::text:
            if (text.find(e.text) == std::string::npos) why = "the caller's text lacks " + quoted;
            break;
        case Expect::Kind::no_text:
            if (text.find(e.text) != std::string::npos) why = "the caller's text has " + quoted;
            break;
        case Expect::Kind::text_count: {
            const size_t c = count_of(text, e.text);
            if (static_cast<long>(c) != e.number)
                why = quoted + " appears " + std::to_string(c) + " times, expected " + std::to_string(e.number);
            break;
        }
        case Expect::Kind::order: {
            // Each search starts where the previous match ended, so the items must follow one
            // another without overlapping; other text may stand between them. An item listed twice
            // needs two occurrences.
            size_t at = 0;
            for (const auto& item : e.list) {
                const size_t found = text.find(item, at);
                if (found == std::string::npos) {
                    why = "in order: \"" + scenario::escape(item) + "\" not found after offset " + std::to_string(at);
                    break;
                }
                at = found + item.size();
            }
            break;
        }
        case Expect::Kind::stdout_is:
            if (r.stdout_text != e.text)
                why = "standard output \"" + scenario::escape(r.stdout_text) + "\", expected " + quoted;
            break;
        case Expect::Kind::screen:
        case Expect::Kind::screen_count:
        case Expect::Kind::cells: {
            const std::string* screen = nullptr;
            // The name "end" selects the screen left at exit; other names are read as a snapshot's
            // time in milliseconds. A snapshot that was scheduled but lies beyond those taken gets
            // its own message, since the door ended before it.
            if (e.name == "end") {
                screen = &r.final_screen;
            } else {
                const auto it = std::find(snapshot_ms.begin(), snapshot_ms.end(), std::strtoull(e.name.c_str(), nullptr, 10));
                const size_t index = static_cast<size_t>(it - snapshot_ms.begin());
                if (it == snapshot_ms.end()) why = "no snapshot at " + e.name;
                else if (index >= r.snapshots.size()) why = "the snapshot at " + e.name + " was not taken (the door ended first)";
                else screen = &r.snapshots[index];
            }
            // why already holds the reason when no screen was found, and this break carries it to
            // the report below.
            if (screen == nullptr) break;
            if (e.kind == Expect::Kind::screen && screen->find(e.text) == std::string::npos)
                why = "the screen at " + e.name + " lacks " + quoted;
            if (e.kind == Expect::Kind::screen_count) {
                const size_t c = count_of(*screen, e.text);
                if (static_cast<long>(c) != e.number)
                    why = "the screen at " + e.name + " shows " + quoted + " " + std::to_string(c) +
                          " times, expected " + std::to_string(e.number);
            }
            if (e.kind == Expect::Kind::cells) {
                const std::string differs = compare_cells(parse_screen(*screen), e);
                if (!differs.empty()) why = "the screen at " + e.name + ": " + differs;
            }
            break;
        }
        case Expect::Kind::file_is: {
            const auto it = r.files.find(e.name);
            if (it == r.files.end()) why = "file " + e.name + " is missing";
            else if (it->second != e.text) why = "file " + e.name + " holds \"" + scenario::escape(it->second) + "\"";
            break;
        }
        case Expect::Kind::no_file:
            if (r.files.count(e.name)) why = "file " + e.name + " exists";
            break;
        case Expect::Kind::run: {
            bool found = false;
            std::string seen;
            for (const auto& run : r.runs) {
                // The program's directory is dropped and its arguments are joined with single
                // spaces, so a run of /tmp/x/prog with arguments a and b matches "prog a b". The
                // whole line must be equal; a prefix is not enough.
                std::string line = run.empty() ? "" : basename_of(run[0]);
                for (size_t i = 1; i < run.size(); ++i) line += " " + run[i];
                found = found || line == e.text;
                seen += " [" + line + "]";
            }
            if (!found) why = "no program ran as " + quoted + "; runs:" + (seen.empty() ? " none" : seen);
            break;
        }
        case Expect::Kind::no_run:
            if (!r.runs.empty()) why = std::to_string(r.runs.size()) + " program(s) ran";
            break;
        case Expect::Kind::log:
        case Expect::Kind::no_log: {
            const bool found = std::any_of(r.log.begin(), r.log.end(),
                                           [&](const std::string& l) { return l.find(e.text) != std::string::npos; });
            if (e.kind == Expect::Kind::log && !found) why = "no log line has " + quoted;
            if (e.kind == Expect::Kind::no_log && found) why = "a log line has " + quoted;
            break;
        }
        case Expect::Kind::log_count: {
            const auto c = std::count_if(r.log.begin(), r.log.end(),
                                         [&](const std::string& l) { return l.find(e.text) != std::string::npos; });
            if (c != e.number)
                why = std::to_string(c) + " log lines have " + quoted + ", expected " + std::to_string(e.number);
            break;
        }
        case Expect::Kind::ended_by:
            // The bound is inclusive: ending exactly at e.number milliseconds passes.
            if (r.end_ms > static_cast<uint64_t>(e.number))
                why = "the door ended at " + std::to_string(r.end_ms) + " ms, later than " +
                      std::to_string(e.number) + " ms";
            break;
        case Expect::Kind::hung_up:
            if (r.hung_up[static_cast<size_t>(s.com)] != (e.number == 1))
                why = e.number == 1 ? "the line was not hung up" : "the line was hung up";
            break;
        }
        // The expectation's line number makes each message point into the scenario file. The next
        // statement may use failures.back() because it tests the same why, so the last element is
        // the one just added.
        if (!why.empty()) failures.push_back(s.path + ":" + std::to_string(e.line) + ": " + why);
        if (!why.empty() && !s.name.empty()) failures.back() += " [" + s.name + "]";
    }
    return failures;
}

// The faults of a --faults run.
struct FaultRun {
    bool on = false;
    uint64_t seed = 0;
};

// Each case's seed: the run's seed mixed with the case's file name and name (FNV-1a), so that
// `quin-sim --faults SEED FILE` replays one file's cases as the whole run had them.
uint64_t case_seed(uint64_t seed, const std::string& file, const std::string& name) {
    // The seed is folded into the FNV offset basis, then the bytes of "file/name" are hashed.
    // Changing the recipe gives every case other faults, so seeds noted from earlier runs would no
    // longer reproduce them.
    uint64_t h = 0xcbf29ce484222325ull ^ seed;
    for (char c : file + "/" + name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
    return h;
}

// Faults for one case; its seed decides whether the carrier drops, and the drop comes at the
// latest a little after the last scripted event.
sim::Faults faults_for(const Scenario& s, uint64_t seed) {
    sim::Faults f;
    f.drop_per_mille = 10;
    f.delay_per_mille = 30;
    f.delay_max_ms = 700;
    f.slow_reader_cps = 120;
    uint64_t last_ms = 0;
    for (const auto& e : s.events) last_ms = std::max(last_ms, e.at_ms);
    // An odd seed arms the drop. With the last event at 5000 ms it may come at any moment up to
    // 15,000 ms, so it can fall in the middle of the script or in the quiet after it.
    if (seed % 2 == 1) f.carrier_drop_within_ms = last_ms + 10'000;
    return f;
}

// Written by the door's last exit handler (registered before the door registers its own, so
// it runs after them) in a run with faults.
constexpr const char* kClosedMark = "\n[quin-sim: closed]\n";
// closed_through_path searches for the other mark, which must therefore never occur inside this
// one. The "NOT" after the colon sees to that.
constexpr const char* kNotClosedMark = "\n[quin-sim: NOT closed]\n";

// A door that never opened has nothing to close and counts as closed. Once it has opened, CLOSED
// must be exactly 1 and no hooks may remain installed, so a closing path run twice would not pass
// if it raised the count to 2.
void report_closing() {
    const bool closed = quin::OPENED == 0 || (quin::CLOSED == 1 && tw_hooks_installed == 0);
    std::fputs(closed ? kClosedMark : kNotClosedMark, stdout);
    std::fflush(stdout);
}

// What must hold in a run with faults.
std::vector<std::string> check_faulty(const std::string& path, const sim::IsolatedResult& r,
                                      uint64_t seed) {
    std::vector<std::string> failures;
    const std::string where = path + " (faults, seed " + std::to_string(seed) + "): ";
    // The order runs from the most specific cause to the least. A door killed by a signal runs no
    // exit handlers and so leaves no mark; testing for the mark first would hide the real reason.
    // At most one failure is reported for a run.
    if (r.signal != 0) failures.push_back(where + "the door was killed by signal " + std::to_string(r.signal));
    else if (r.exit_status == 124) failures.push_back(where + "the door hung (its virtual time ran out)");
    else if (!scenario::closed_through_path(r))
        failures.push_back(where + "the door did not end through its closing path");
    return failures;
}

// Runs one case and prints its verdict. Returns 0 when it held, 1 when something failed and 2 when
// its records could not be built; run_one and main keep the highest of these as the exit status.
int run_case(Scenario& s, bool quiet, FaultRun& faults) {
    const std::string path = s.name.empty() ? s.path : s.path + " [" + s.name + "]";
    sim::Options opts;
    opts.time_limit_ms = s.limit_ms;
    opts.machine.fossil[static_cast<size_t>(s.com)] = s.fossil;
    if (faults.on) {
        // The seed has to be set before faults_for is called, since that call reads it. Only the
        // base name of the file goes in, so the same file gives the same faults from whatever
        // directory it is named.
        opts.seed = case_seed(faults.seed, basename_of(s.path), s.name);
        // The fault mix replaces the default options; without --faults the line stays as the
        // simulator sets it up by default.
        opts.faults = faults_for(s, opts.seed);
        // Longer than any session can last: the keyboard time-out ends a door left waiting.
        opts.time_limit_ms = std::max<uint64_t>(s.limit_ms, 3'600'000);
    }
    std::string error;
    const sim::IsolatedResult r = scenario::run(s, opts, faults.on, error);
    // An error means that no run took place and r is an empty result, so this must come before the
    // checks, which would otherwise judge that empty result.
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", s.path.c_str(), error.c_str());
        return 2;
    }
    const std::vector<std::string> failures =
        faults.on ? check_faulty(path, r, opts.seed) : check(s, r);
    // Quiet mode still prints the transcript of a failing case. The FAILED lines come after it, so
    // they stand at the end next to the verdict.
    if (!quiet || !failures.empty()) scenario::print_transcript(s, r);
    for (const auto& f : failures) std::printf("FAILED %s\n", f.c_str());
    if (faults.on) {
        std::printf("%s: %s (faults, case seed %llu, exit status %d)\n", path.c_str(),
                    failures.empty() ? "ok" : "FAILED", static_cast<unsigned long long>(opts.seed),
                    r.exit_status);
    } else {
        std::printf("%s: %s (%zu expectations)\n", path.c_str(), failures.empty() ? "ok" : "FAILED",
                    s.expects.size());
    }
    return failures.empty() ? 0 : 1;
}

// One file can hold several cases. A failing case does not stop the later ones, and the worst
// result is returned: cases ending in 0, 1 and 0 give 1.
int run_one(const std::string& path, bool quiet, FaultRun& faults) {
    std::vector<Scenario> runs;
    std::string error;
    if (!scenario::parse_file(path, runs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    int worst = 0;
    for (auto& s : runs) worst = std::max(worst, run_case(s, quiet, faults));
    return worst;
}

}  // namespace


namespace scenario {

// Prepares the files, then passes two callbacks to the simulator: script schedules the caller's
// and sysop's actions, body runs the door's main function. Both capture local variables by
// reference, so they are valid only while this call lasts. The scenario is not const because the
// generated records are added to s.files.
sim::IsolatedResult run(Scenario& s, const sim::Options& opts, bool mark_closing, std::string& error) {
    if (!build_records(s, error)) return {};
    const std::string path = s.name.empty() ? s.path : s.path + " [" + s.name + "]";
    auto script = [&](sim::SimHost& host) {
        // In the child, in its working directory.
        for (const auto& [name, kind] : s.specials) make_special(name, kind);
        sim::Caller& caller = host.caller(s.com);
        caller.set_line_cps(s.line_cps);
        caller.set_modem_control(s.modem_line);
        caller.set_utf8(s.utf8);
        // The events are only scheduled here, each with its own time; they take effect as virtual
        // time reaches them. An event kind added to the enum needs a case here and one in
        // print_transcript, or it would be missing from the run or the transcript.
        for (const auto& e : s.events) {
            switch (e.kind) {
            case Event::Kind::caller: caller.send(e.at_ms, e.text); break;
            case Event::Kind::hangup: caller.hang_up(e.at_ms); break;
            case Event::Kind::stop_reading: caller.stop_reading(e.at_ms); break;
            case Event::Kind::signal:
                // TERM and HUP are matched by name; any other text is delivered as SIGINT.
                host.signal(e.at_ms, e.text == "TERM" ? SIGTERM : e.text == "HUP" ? SIGHUP : SIGINT);
                break;
            case Event::Kind::rows: caller.set_rows(e.at_ms, static_cast<uint16_t>(std::stoi(e.text))); break;
            case Event::Kind::type: host.type(e.at_ms, e.text); break;
            case Event::Kind::key:
                if (e.text == "Ctrl-Break") host.ctrl_break(e.at_ms);
                else if (!host.key(e.at_ms, e.text))
                    std::fprintf(stderr, "%s: unknown key %s\n", path.c_str(), e.text.c_str());
                break;
            case Event::Kind::snapshot: host.snapshot_at(e.at_ms); break;
            case Event::Kind::console_leaves: host.console_leaves(e.at_ms); break;
            }
        }
        for (const auto& p : s.programs) {
            host.add_program(sim::FakeProgram{p.name, p.sends, s.com, p.run_ms, static_cast<uint8_t>(p.exit_code), 0});
        }
    };
    // The first element takes the place of the program name, as in a normal argv. The vector must
    // not change once body has taken pointers into its strings.
    std::vector<std::string> args{"QUIN"};
    if (s.has_args) args.insert(args.end(), s.args.begin(), s.args.end());
    auto body = [&]() -> int {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // argv ends with a null pointer, as main's does, and that entry is not counted in the argc
        // passed below.
        argv.push_back(nullptr);
        // atexit handlers run in reverse order of registration. Registering before quin_main
        // starts makes report_closing run after the handlers the door adds, so it sees the state
        // they leave.
        if (mark_closing) std::atexit(report_closing);
        return quin::quin_main(static_cast<int>(args.size()), argv.data());
    };
    return sim::run_isolated(opts, s.files, script, body);
}

bool closed_through_path(const sim::IsolatedResult& r) {
    return r.stdout_text.find(kClosedMark) != std::string::npos;
}

}  // namespace scenario

// Arguments are handled from left to right as they are met, so -q and --faults affect only what
// follows them: in "a -q b" the transcript of a is printed in full. files counts the pieces of
// work requested, and worst keeps the highest status among them.
int main(int argc, char** argv) {
    bool quiet = false;
    FaultRun faults;
    int worst = 0, files = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-q") == 0) {
            quiet = true;
            continue;
        }
        if (std::strcmp(argv[i], "--faults") == 0 && i + 1 < argc) {
            faults.on = true;
            faults.seed = std::strtoull(argv[++i], nullptr, 10);
            continue;
        }
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            ++files;
            // The seed is read in base 10 and the transcript is asked for unless -q came earlier.
            const bool held = property::run_seed(std::strtoull(argv[++i], nullptr, 10), !quiet);
            worst = std::max(worst, held ? 0 : 1);
            continue;
        }
        if (std::strcmp(argv[i], "--property") == 0 && i + 1 < argc) {
            ++files;
            const int count = std::atoi(argv[++i]);
            // QUIN_SEED, when set and not empty, repeats a batch with the same base; otherwise the
            // clock gives a new one each time. The batch never asks for transcripts, whether or
            // not -q was given, and one failed run is enough for status 1.
            const char* given = std::getenv("QUIN_SEED");
            const uint64_t base = given != nullptr && *given != '\0'
                                      ? std::strtoull(given, nullptr, 10)
                                      : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
            worst = std::max(worst, property::run_batch(base, count, false) == 0 ? 0 : 1);
            continue;
        }
        ++files;
        worst = std::max(worst, run_one(argv[i], quiet, faults));
    }
    // Options alone, such as a lone -q, request no work, so they get the usage text and status 2
    // rather than a success that tested nothing.
    if (files == 0) {
        std::fprintf(stderr,
                     "usage: quin-sim [-q] [--faults SEED] SCENARIO...\n"
                     "       quin-sim [-q] --seed SEED          one property run, replayed\n"
                     "       quin-sim --property COUNT          COUNT property runs (base seed: QUIN_SEED or the clock)\n");
        return 2;
    }
    return worst;
}
