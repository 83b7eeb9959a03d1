// The setup program's dialogue. Texts are printf formats so that each one reads here exactly as
// the sysop sees it. Numbers are parsed into a long that saturates instead of wrapping, so that a
// huge answer is out of range rather than some small value it happens to wrap to.
#include "setup/setup.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace qntsetup {

// Loads two configuration records into memory, lets the operator edit them through menus, and
// writes them back on request. run() sets the console pointer, then calls loadcfg, flashbegin and
// nexus in that order, and asks about saving once nexus returns. The editors change gen and pt
// directly, so an answered prompt alters memory while the record files stay as they were until
// savecfg. Output goes through print, text or the console itself, so con must be set first. Load
// and save errors and the end of input travel as ProgramExit, which unwinds the nested menus back
// to run().
config::TOTAL gen{};
config::M3 pt{};
Console* con = nullptr;

namespace {

// Formats twice: the first pass measures the text and the second fills a buffer of that size, so a
// long message is not cut.
[[gnu::format(printf, 1, 2)]] void print(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up its va_list, so it gets a copy and args stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // An empty result or a format error writes nothing. The extra byte holds vsnprintf's
    // terminator, which is not sent to the console.
    if (n > 0) {
        std::vector<char> buf(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        con->write(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    va_end(args);
}

// A text of the configuration, shown as the door's screen would show it: control bytes as their
// glyphs, never as controls of the sysop's terminal.
template <std::size_t N>
void text(const std::array<char, N>& field) {
    con->write_text(config::text_of(field));
}

// The newline is absent from the list because getline returns a line without its end.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Optional sign and digits from position i; saturates at the limits of a 32-bit long.
std::optional<long> parse_number(const std::string& s, std::size_t i) {
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // A sign with no digit after it, as in "-" or "+x", is not a number. The cast keeps bytes from
    // 80h up within the range isdigit accepts.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    long long value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        value = value * 10 + (s[i] - '0');
        // The cap sits one above the positive limit so that -2147483648 stays reachable:
        // "99999999999" is held at 2147483648 and comes out as 2147483647, but with a minus sign
        // as -2147483648. It also keeps the next multiplication by ten far from overflow.
        if (value > INT32_MAX) value = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<long>(value);
}

std::size_t skip_blanks(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}

// A text editor's loop: the preamble (current value, limit line, guide line), the input mark,
// and a line that is stored unless it is longer than the limit.
template <std::size_t N, typename Preamble>
void edit_text(std::array<char, N>& field, Preamble preamble) {
    static_assert(N >= 2);
    for (;;) {
        preamble();
        print(">");
        std::string line = con->getline();
        // The limit comes from the array size, not from the figure the preamble prints, so the two
        // have to be kept in step. A longer line is dropped whole and the preamble shown again; an
        // empty line passes and is stored.
        if (line.size() <= N - 1) {
            config::set_text(field, line);
            return;
        }
    }
}

template <std::size_t N>
void edit_file_name(std::array<char, N>& field, const char* current_line) {
    // edit_text calls this again after an over-long answer, so the current name and the guide line
    // reappear with the new prompt.
    edit_text(field, [&] {
        print("%s", current_line);
        text(field);
        print("\n");
        print("\nMaximum length = 8 chars. NO file extensions!\n");
        guide_line(8);
    });
}

void not_available() {
    con->clrscr();
    print("NOT AVAILABLE IN Orvel-Quintara Grade K.\n");
    key_pause();
}

// Takes key codes above 255 as well, which tolower does not allow; key_special passes through
// unchanged.
int lower(int key) { return key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key; }

}  // namespace

// Whatever key getch returns ends the wait, ENTER or not.
void key_pause() {
    print("\n\nHit <ENTER> to continue.");
    con->getch();
}

// Draws a bracket that starts in column 2, so it lines up with text typed after the one-character
// ">" on the next line. A limit of 8 gives a corner, six dashes and a corner, in columns 2 to 9.
// The limit must be at least 2, because limit - 2 becomes an unsigned count.
void guide_line(int limit) {
    std::string line = " \xDA";
    line.append(static_cast<std::size_t>(limit - 2), '\xC4');
    line += "\xBF\n";
    con->write(line);
}

std::optional<long> leading_number(const std::string& line) {
    return parse_number(line, skip_blanks(line));
}

// Works like scanf with %d, but on whole lines: " 12abc" gives 12 and the rest is dropped, while
// "abc" gives nullopt and is not asked for again here.
std::optional<long> scanned_number() {
    for (;;) {
        std::string line = con->getline();
        std::size_t i = skip_blanks(line);
        if (i == line.size()) continue;  // nothing but blanks: wait for a line with text
        return parse_number(line, i);
    }
}

// A blank line or one without a leading number counts as 0, so the caller cannot tell it from a
// typed 0.
long converted_number() { return leading_number(con->getline()).value_or(0); }

namespace {
// A record file that exists but is not a record (cannot be read, not a regular file, a size that
// is not the record's) ends the program before anything could be written over it.
template <typename Record>
void load_one(const char* file, const char* what, Record& rec, const Record& defaults, bool dots) {
    const config::FileResult r = config::read_record(file, rec);
    if (r.ok()) return;
    if (r.state != config::FileState::missing) {
        print("\nCannot read %s database %s: %s\nNothing was changed.\n", what, file,
              config::reason(r).c_str());
        throw ProgramExit{1};
    }
    print("\nNo %s database found!\nMaking new %s database\n", what, what);
    // The defaults exist in memory at this point; the file is created by a later savecfg, so
    // answering no to the save question leaves it missing.
    rec = defaults;
    if (dots)
        for (int i = 0; i < config::partition_count; ++i) print(".");
}

void save_one(const char* file, const char* what, const config::FileResult& r) {
    if (r.ok()) return;
    print("\n\nWARNING! Cannot save %s database.\n%s: %s\n\n", what, file, config::reason(r).c_str());
    throw ProgramExit{1};
}
}  // namespace

void loadcfg() {
    config::remove_stale_temporaries(config::user_file);
    config::remove_stale_temporaries(config::part_file);
    // If this record is unreadable, the exception leaves before the partition file is read.
    load_one(config::user_file, "user", gen, config::default_total(), false);
    load_one(config::part_file, "partition", pt, config::default_table(), true);
    key_pause();
}

void savecfg() {
    // The write happens while the arguments are evaluated, and save_one then judges its result. A
    // failed user write therefore throws before the partition write starts.
    save_one(config::user_file, "user", config::write_record(config::user_file, gen));
    save_one(config::part_file, "partition", config::write_record(config::part_file, pt));
}

void flashbegin() {
    con->clrscr();
    print("ORVEL-QUINTARA Grade K Setup Program %s (%s)\n", version, version_date);
    key_pause();
}

void nexus() {
    for (;;) {
        con->clrscr();
        print("Orvel-Quintara Setup -\n");
        print("---------------------\n");
        print("[A] Edit partition.\n");
        print("[B] Delete partition.\n");
        print("[C] Edit welcome file name.\n");
        print("[D] Edit main menu file name.\n");
        print("[E] Edit command prompt.\n");
        print("[F] Edit protocol menu file name.\n");
        print("[H] Set excessive C/R limit.\n");
        print("[Q]UIT Orvel-Quintara Setup Program\n");
        print("\n(>");
        // A key without a case redraws the menu, as does the return from an editor.
        switch (lower(con->getche())) {
        case 'a': edit_part(); break;
        case 'b': del_part(); break;
        case 'c': edit_welname(); break;
        case 'd': edit_menname(); break;
        case 'e': edit_cmdpmpt(); break;
        case 'f': edit_protmenu(); break;
        case 'h': edit_excessive_cr(); break;
        case 'q': return;
        default: break;
        }
    }
}

void edit_welname() { edit_file_name(gen.welname, "\n\nCurrent welcome file name: "); }
void edit_menname() { edit_file_name(gen.menname, "\n\nCurrent menu file name: "); }
void edit_protmenu() { edit_file_name(gen.protname, "\n\nCurrent menu file name: "); }

void edit_cmdpmpt() {
    edit_text(gen.cmdpmpt, [] {
        print("\n\nCurrent command prompt: ");
        text(gen.cmdpmpt);
        print("\n");
        print("\nMaximum length = 20 chars.\n");
        guide_line(20);
    });
}

void edit_excessive_cr() {
    print("\n\nCurrent limit       : %d\n", gen.excess_cr);
    print("NEW limit [3-32000] : ");
    std::optional<long> v = scanned_number();
    // An answer out of range or not a number keeps the old limit without a message. The accepted
    // range fits int16_t, so the cast loses nothing.
    if (v && *v >= 3 && *v <= 32000) gen.excess_cr = static_cast<int16_t>(*v);
}

void edit_part() {
    con->clrscr();
    print("Pt# T Title\t\t\t       Pt# T Title\n");
    print("--- - ------------------------------ --- - ------------------------------\n");
    for (int i = 0; i < 20; ++i) {
        // Row i pairs partition i with i + 20, so the table shows 0 to 39 and needs at least 40
        // entries in part.
        const config::M2& left = pt.part[i];
        const config::M2& right = pt.part[i + 20];
        // The two heading lines fill rows 1 and 2, which puts partition 0 on row 3.
        con->gotoxy(1, i + 3);
        print(i < 10 ? " %d  %d " : "%d  %d ", i, left.task);
        text(left.title);
        print("\n");
        // With a one-digit task the left entry is six columns of numbers plus up to 30 of title,
        // so the right half begins at 37. Positioning the cursor keeps it there when the title is
        // shorter.
        con->gotoxy(37, i + 3);
        print(" %d  %d ", i + 20, right.task);
        text(right.title);
        print("\n");
    }
    print("Edit which partition? [0-%d]:", last_partition);
    std::optional<long> choice = scanned_number();
    // A bad answer goes back to the main menu instead of asking again.
    if (!choice || *choice < 0 || *choice > last_partition) return;
    const int n = static_cast<int>(*choice);

    for (;;) {
        // A reference into the table, so what a chg_ editor changed shows up on the next redraw.
        const config::M2& p = pt.part[n];
        con->clrscr();
        print("Partition #%d Information -\n", n);
        print("-------------------------\n");
        print("[A] Task Type           : %d\n", p.task);
        print("[B] Partition Title     : ");
        text(p.title);
        print("\n");
        print("[C] Exits on Errorlevel : %d\n", p.egress);
        print("[D] Text File Name      : ");
        text(p.tname);
        print("\n[E] Download File Name  : ");
        text(p.fname);
        print("\n[F] Partition Password  : ");
        text(p.pwchk);
        print("\n");
        print("[G] Exiting String      :\n");
        // Sets the exiting string apart in yellow on blue; the normal 7 on 0 must be selected
        // again before the rest of the screen is printed.
        con->textcolor(14);
        con->textbackground(1);
        text(p.exittalk);
        print("\r\n");
        con->textcolor(7);
        con->textbackground(0);
        print("[Q]UIT\n");
        print("\nEdit which? :");
        switch (lower(con->getche())) {
        case 'a': chg_task(n); break;
        case 'b': chg_title(n); break;
        case 'c': chg_egress(n); break;
        case 'd': chg_tname(n); break;
        case 'e': chg_fname(n); break;
        case 'f': chg_pwchk(n); break;
        case 'g': chg_exittalk(n); break;
        case 'h': chg_seclvl(n); break;
        case 'i': chg_key(n); break;
        case 'q': return;
        default: break;
        }
    }
}

void chg_task(int n) {
    print("\n\nSelect from the menu below:\n");
    // The texts are copied into a std::string because %s needs a terminated string, which a string
    // view does not promise.
    for (int t = 0; t < config::task_count; ++t)
        print("\t%d - %s\n", t, std::string(config::task_text[t]).c_str());
    print("\nNew task: ");
    std::optional<long> v = scanned_number();
    if (v && *v >= 0 && *v < config::task_count) pt.part[n].task = static_cast<int16_t>(*v);
}

// The current title is left out of the preamble because edit_part has just displayed it; the other
// chg_ text editors do the same.
void chg_title(int n) {
    edit_text(pt.part[n].title, [] {
        print("\n\nMaximum length = 30 chars.\n");
        guide_line(30);
    });
}

void chg_egress(int n) {
    print("\nNew errorlevel to use when exiting: ");
    // Taken as a 16-bit integer, as the record holds it, before the check.
    auto level = static_cast<int16_t>(static_cast<uint16_t>(converted_number()));
    // Levels 1 to 9 leave the old value in place; others are stored, including the 0 from a line
    // without a number. The narrowing comes first: 65541 becomes 5 and is refused, 70000 becomes
    // 4464 and is stored.
    if (level >= 1 && level <= 9) return;
    pt.part[n].egress = level;
}

void chg_tname(int n) {
    edit_text(pt.part[n].tname, [] {
        print("\n\nMaximum length = 60 chars.\n");
        guide_line(60);
    });
}

void chg_fname(int n) {
    edit_text(pt.part[n].fname, [] {
        print("\n\nMaximum length = 60 chars.\n");
        guide_line(60);
    });
}

void chg_pwchk(int n) {
    edit_text(pt.part[n].pwchk, [] {
        print("\n\nMaximum length = 10 chars.\n");
        guide_line(10);
    });
}

void chg_exittalk(int n) {
    edit_text(pt.part[n].exittalk, [] { print("\n\nMaximum length = %d chars.\n", 70); });
}

void chg_seclvl(int) { not_available(); }
void chg_key(int) { not_available(); }

void del_part() {
    print("\n\nClear which partition? [0-%d] :", last_partition);
    // Reads a single line, so a blank answer cancels, where the prompt in edit_part would go on
    // waiting.
    std::optional<long> v = leading_number(con->getline());
    if (!v || *v < 0 || *v > last_partition) return;
    const int n = static_cast<int>(*v);
    print("\n\nWiping out partition #%d...\n", n);
    config::clear_partition(pt.part[n]);
    key_pause();
}

int run(Console& console) {
    con = &console;
    // The records are globals, so clearing them keeps a second call from starting with the first
    // one's values.
    gen = config::TOTAL{};
    pt = config::M3{};
    try {
        loadcfg();
        flashbegin();
        nexus();
        con->clrscr();
        for (;;) {
            print("Save configuration? [Y/N]:");
            int key = lower(con->getche());
            if (key == 'n') return 0;
            if (key == 'y') {
                savecfg();
                return 0;
            }
        }
    } catch (const ProgramExit& e) {
        // Reached from a failed load, a failed save or the end of input at whatever menu depth, so
        // main still gets to close the terminal.
        return e.status;
    }
}

}  // namespace qntsetup
