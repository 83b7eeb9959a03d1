// The scenario file reader: one statement a line, blocks ended by "end", quoted texts with C-style
// escapes, times in milliseconds of virtual time (absolute, or +N after the previous event).
#include "tests/scenarios/scenario.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace scenario {

// Decodes the backslash escapes that split finds in quoted parts and that file blocks marked
// "escaped" hold. A backslash at the very end of the text has nothing to escape and is kept as it
// is.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e': out += '\x1b'; break;
        case '0': out += '\0'; break;
        // Takes at most two hex digits, so \x1B is 1 * 16 + 11 = 27 and in \x414 the last 4 is
        // ordinary text. With no hex digit after the x the result is a zero byte.
        case 'x': {
            int value = 0, digits = 0;
            while (digits < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                const char h = s[++i];
                // OR with 0x20 turns an upper-case letter into its lower-case form, so B and b
                // both give 11. The isxdigit test in the loop condition has already excluded other
                // characters.
                value = value * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                ++digits;
            }
            out += static_cast<char>(value);
            break;
        }
        default: out += c; break;
        }
    }
    return out;
}

// The inverse of unescape: decoding the result gives back the same bytes. A double quote passes
// through unchanged.
std::string escape(const std::string& s) {
    std::string out;
    // The bytes are taken as unsigned so that values from 128 up reach the range test and the %02X
    // format as 128..255 and not as negative numbers.
    for (unsigned char c : s) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case 0x1b: out += "\\e"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c >= 127) {
                char buf[8];
                // Two digits are written even for small values, because unescape reads up to two.
                // Byte 1 followed by the character 2 becomes \x012, which decodes to the same
                // pair; a one-digit form would swallow the 2.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

// Removes sequences that start with ESC [ and run to their final byte in 0x40..0x7E; an ESC
// followed by anything else stays. ESC[1;31mHi becomes Hi. A sequence cut off by the end of the
// text is dropped with all that follows its start.
std::string strip_ansi(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            i += 2;
            while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7E)) ++i;
            // The index stands on the final byte here, and the loop's own increment steps over it.
            continue;
        }
        out += s[i];
    }
    return out;
}

namespace {

// Words separated by blanks; a double-quoted part (with escapes) may hold blanks and joins the
// word it touches: title="Show me" is the one word title=Show me.
bool split(const std::string& line, std::vector<std::string>& words, std::string& error) {
    // Earlier words are cleared, so callers can reuse one vector. On failure it may hold the words
    // read before the open quote.
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            // Outside quotes a backslash is an ordinary character; escapes are decoded in quoted
            // parts only.
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            std::string quoted;
            ++i;
            while (i < line.size() && line[i] != '"') {
                // Copies the backslash together with the character after it, so that \" does not
                // close the quoted part. Both stay in the raw text until unescape decodes them.
                if (line[i] == '\\' && i + 1 < line.size()) quoted += line[i++];
                quoted += line[i++];
            }
            if (i == line.size()) {
                error = "unterminated quote";
                return false;
            }
            ++i;
            word += unescape(quoted);
        }
        // Reached for an empty quoted text too, so "" counts as a word and statements that check
        // the number of words accept it as an empty argument.
        words.push_back(word);
    }
    return true;
}

// Accepts a decimal number only if it fills the whole word: 12 passes, 12ms and the empty string
// fail. A sign is allowed, so callers check the range themselves. A number too large for long is
// clamped by strtol and still accepted. The value may be overwritten even when the result is
// false.
bool parse_number(const std::string& s, long& value) {
    if (s.empty()) return false;
    char* end = nullptr;
    value = std::strtol(s.c_str(), &end, 10);
    return *end == '\0';
}

// Gives the directory part without its slash, or "." for a bare file name, so that the caller can
// append a slash and a relative name.
std::string dirname_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

namespace {
// Parses the numbered lines of one run.
bool parse_lines(const std::string& path, const std::vector<std::pair<int, std::string>>& numbered,
                 Scenario& out, std::string& error) {
    std::vector<std::string> lines;
    for (const auto& nl : numbered) lines.push_back(nl.second);
    // Time of the latest event read in this run, the base for +N. It follows the order of
    // statements in the file: after an event at 500, +200 means 700, and a further +100 means 800.
    uint64_t last_ms = 0;
    // Index of the next line to read. The main loop and block both advance it, so after a block
    // the loop goes on behind its "end".
    size_t n = 0;
    auto fail = [&](const std::string& why) {
        // n already points past the line just read, so n - 1 is the current one. The stored number
        // is the line's place in the whole file, which keeps messages right for lines inside a
        // case.
        const int at = n == 0 ? 0 : numbered[n - 1].first;
        error = path + ":" + std::to_string(at) + ": " + why;
        return false;
    };
    auto time_of = [&](const std::string& s, uint64_t& ms) {
        long v = 0;
        const bool relative = !s.empty() && s[0] == '+';
        if (!parse_number(relative ? s.substr(1) : s, v) || v < 0) return false;
        // Only a time that parses moves last_ms, and an absolute time may also move it backwards.
        // Events are stored in file order and not sorted here.
        ms = relative ? last_ms + static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        last_ms = ms;
        return true;
    };
    // The raw lines of a block up to "end".
    auto block = [&](std::vector<std::string>& body) {
        while (n < lines.size()) {
            const std::string& l = lines[n++];
            // The closing line must be exactly "end", without blanks around it. The test for it in
            // parse_file has to stay the same, or the two would disagree on where a block stops.
            if (l == "end") return true;
            body.push_back(l);
        }
        return false;
    };
    // Resets everything in the result, which is why parse_file fills in the path and name only
    // after this function has returned.
    out = Scenario{};
    std::vector<std::string> w;
    while (n < lines.size()) {
        const std::string line = lines[n++];
        if (!split(line, w, error)) return fail(error);
        // Skips blank lines and comments. A # counts only at the start of the first word; later in
        // a line it is part of the statement.
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& op = w[0];
        if (op == "args") {
            // Recorded apart from the list, so that "args" with no words after it differs from a
            // scenario without the statement. A repeated statement replaces the earlier list.
            out.has_args = true;
            out.args.assign(w.begin() + 1, w.end());
        } else if (op == "file") {
            if (w.size() < 2) return fail("file needs a name");
            std::string content;
            // Must come before the inline text form, since both can have three words. The word
            // "escaped" in third place thus always opens a block and is never taken as the
            // content.
            if (w.size() == 2 || (w.size() == 3 && w[2] == "escaped")) {
                std::vector<std::string> body;
                if (!block(body)) return fail("file block without end");
                // Each body line gets a CR LF, the last one included; an empty block gives an
                // empty file. Body lines are not split into words, so quotes and # are kept as
                // content.
                for (const auto& l : body) content += (w.size() == 3 ? unescape(l) : l) + "\r\n";
            } else if (w.size() == 4 && w[2] == "<") {
                // The path is taken relative to the directory of the scenario file, not the
                // working directory, and the bytes are read without any line-end conversion.
                std::ifstream f(dirname_of(path) + "/" + w[3], std::ios::binary);
                if (!f) return fail("cannot read " + w[3]);
                std::ostringstream ss;
                ss << f.rdbuf();
                content = ss.str();
            } else if (w.size() == 5 && w[2] == "lines") {
                long count = 0;
                if (!parse_number(w[3], count)) return fail("lines needs a count");
                // Counts from 1 up to and including count; zero or a negative count leaves the
                // content empty.
                for (long i = 1; i <= count; ++i) {
                    char buf[512];
                    std::snprintf(buf, sizeof buf, w[4].c_str(), static_cast<int>(i));
                    content += std::string(buf) + "\r\n";
                }
            } else if (w.size() == 3) {
                // Inline text is stored as given, without an added line end. Its escapes were
                // already decoded by split.
                content = w[2];
            } else {
                return fail("file: NAME \"text\" | NAME < PATH | NAME lines N \"format\" | NAME [escaped] block");
            }
            // A later statement for the same name replaces the content, so a case can override a
            // file from the common lines.
            out.files[w[1]] = content;
        } else if (op == "system" || op == "partition") {
            size_t first = 1;
            std::vector<std::pair<std::string, std::string>>* fields = &out.system_fields;
            if (op == "partition") {
                long p = 0;
                if (w.size() < 2 || !parse_number(w[1], p) || p < 0 || p > 39) return fail("partition 0..39");
                fields = &out.partition_fields[static_cast<int>(p)];
                // The field words start after the partition number here, but directly after the
                // statement word for "system".
                first = 2;
            }
            for (size_t i = first; i < w.size(); ++i) {
                // Splits at the first equals sign, so the value may contain more of them: a=b=c is
                // field a with value b=c. Fields are appended, so repeated statements add up in
                // file order.
                const size_t eq = w[i].find('=');
                if (eq == std::string::npos) return fail("field=value expected: " + w[i]);
                fields->emplace_back(w[i].substr(0, eq), w[i].substr(eq + 1));
            }
        } else if (op == "special") {
            if (w.size() != 3 || (w[2] != "fifo" && w[2] != "directory" && w[2] != "device" && w[2] != "socket"))
                return fail("special NAME fifo|directory|device|socket");
            out.specials.emplace_back(w[1], w[2]);
            out.files.erase(w[1]);  // a shared file of that name gives way
            if (w[1] == "QUINUSER.DAT") out.write_user_file = false;
            if (w[1] == "QUINPART.DAT") out.write_part_file = false;
        } else if (op == "omit") {
            if (w.size() != 2) return fail("omit QUINUSER.DAT | QUINPART.DAT");
            if (w[1] == "QUINUSER.DAT") out.write_user_file = false;
            else if (w[1] == "QUINPART.DAT") out.write_part_file = false;
            else return fail("omit QUINUSER.DAT | QUINPART.DAT");
        } else if (op == "com") {
            long c = 0;
            if (w.size() != 2 || !parse_number(w[1], c) || c < 1 || c > 4) return fail("com 1..4");
            // Written as 1..4 in the scenario but stored from zero: com 1 becomes 0.
            out.com = static_cast<int>(c - 1);
        } else if (op == "cps") {
            long v = 0;
            if (w.size() != 2 || !parse_number(w[1], v) || v < 0) return fail("cps N");
            out.line_cps = static_cast<uint32_t>(v);
        } else if (op == "line") {
            if (w.size() != 2 || (w[1] != "modem" && w[1] != "socket")) return fail("line modem | socket");
            out.modem_line = w[1] == "modem";
        } else if (op == "fossil") {
            if (w.size() != 1) return fail("fossil");
            out.fossil = true;
        } else if (op == "charset") {
            if (w.size() != 2 || (w[1] != "utf8" && w[1] != "cp437")) return fail("charset utf8 | cp437");
            out.utf8 = w[1] == "utf8";
        } else if (op == "rows") {
            Event e{Event::Kind::rows, 0, ""};
            long v = 0;
            if (w.size() != 3 || !time_of(w[1], e.at_ms) || !parse_number(w[2], v) || v < 1 || v > 999)
                return fail("rows TIME N");
            // The number is checked for 1..999 but travels as text, because the event carries its
            // argument in the text field.
            e.text = w[2];
            out.events.push_back(e);
        } else if (op == "signal") {
            Event e{Event::Kind::signal, 0, ""};
            if (w.size() != 3 || !time_of(w[1], e.at_ms) || (w[2] != "TERM" && w[2] != "HUP" && w[2] != "INT"))
                return fail("signal TIME TERM|HUP|INT");
            e.text = w[2];
            out.events.push_back(e);
        } else if (op == "limit") {
            long v = 0;
            if (w.size() != 2 || !parse_number(w[1], v) || v <= 0) return fail("limit MS");
            out.limit_ms = static_cast<uint64_t>(v);
        } else if (op == "caller" || op == "type") {
            Event e{op == "caller" ? Event::Kind::caller : Event::Kind::type, 0, ""};
            if (w.size() != 3 || !time_of(w[1], e.at_ms)) return fail(op + " TIME \"text\"");
            e.text = w[2];
            out.events.push_back(e);
        } else if (op == "hangup" || op == "snapshot" || op == "stop-reading" || op == "console-leaves") {
            Event e{op == "hangup"           ? Event::Kind::hangup
                    : op == "snapshot"       ? Event::Kind::snapshot
                    : op == "console-leaves" ? Event::Kind::console_leaves
                                             : Event::Kind::stop_reading,
                    0, ""};
            if (w.size() != 2 || !time_of(w[1], e.at_ms)) return fail(op + " TIME");
            out.events.push_back(e);
        } else if (op == "key") {
            Event e{Event::Kind::key, 0, ""};
            if (w.size() < 3 || !time_of(w[1], e.at_ms)) return fail("key TIME NAME...");
            // Makes one event per key name, all with the same time and in the order written. The
            // time was parsed once, so +N moves the clock once however many keys follow.
            for (size_t i = 2; i < w.size(); ++i) {
                e.text = w[i];
                out.events.push_back(e);
            }
        } else if (op == "program") {
            if (w.size() < 2) return fail("program NAME [exit=N] [ms=N] [sends=\"...\"]");
            Program p;
            p.name = w[1];
            for (size_t i = 2; i < w.size(); ++i) {
                long v = 0;
                // The prefix and the number are tested together, so exit=abc falls through the
                // chain and ends in the "unknown" error.
                if (w[i].rfind("exit=", 0) == 0 && parse_number(w[i].substr(5), v)) p.exit_code = static_cast<int>(v);
                else if (w[i].rfind("ms=", 0) == 0 && parse_number(w[i].substr(3), v)) p.run_ms = static_cast<uint64_t>(v);
                else if (w[i].rfind("sends=", 0) == 0) p.sends = w[i].substr(6);
                else return fail("program: unknown " + w[i]);
            }
            out.programs.push_back(p);
        } else if (op == "expect") {
            if (w.size() < 2) return fail("expect what?");
            // The line number is taken now because an order block moves n on; later it would be
            // that of the block's "end".
            Expect e{Expect::Kind::exit_status, numbered[n - 1].first, "", "", 0, {}};
            const std::string& what = w[1];
            // Counts the words after the expectation's name. A wrong count or a bad number makes
            // most branches below fail to match, so the statement ends in the "unknown
            // expectation" error.
            const size_t args = w.size() - 2;
            if (what == "exit" && args == 1 && parse_number(w[2], e.number)) {
                e.kind = Expect::Kind::exit_status;
            } else if ((what == "sent" || what == "text" || what == "no-text" || what == "stdout" ||
                        what == "run" || what == "log" || what == "no-log") && args == 1) {
                e.kind = what == "sent" ? Expect::Kind::sent
                         : what == "text" ? Expect::Kind::text
                         : what == "no-text" ? Expect::Kind::no_text
                         : what == "stdout" ? Expect::Kind::stdout_is
                         : what == "log" ? Expect::Kind::log
                         : what == "no-log" ? Expect::Kind::no_log
                                            : Expect::Kind::run;
                e.text = w[2];
            } else if (what == "log-count" && args == 2 && parse_number(w[2], e.number)) {
                e.kind = Expect::Kind::log_count;
                e.text = w[3];
            } else if (what == "text-count" && args == 2 && parse_number(w[2], e.number)) {
                e.kind = Expect::Kind::text_count;
                e.text = w[3];
            } else if (what == "order" && args == 0) {
                e.kind = Expect::Kind::order;
                std::vector<std::string> body;
                if (!block(body)) return fail("order block without end");
                for (const auto& l : body) {
                    std::vector<std::string> items;
                    if (!split(l, items, error)) return fail(error);
                    if (!items.empty() && items[0][0] == '#') continue;
                    // The words of all body lines go into one flat list, so it makes no difference
                    // how the items are spread over lines.
                    for (auto& item : items) e.list.push_back(item);
                }
            } else if (what == "screen" && args == 2) {
                e.kind = Expect::Kind::screen;
                e.name = w[2];
                e.text = w[3];
            } else if (what == "screen-count" && args == 3 && parse_number(w[3], e.number)) {
                e.kind = Expect::Kind::screen_count;
                e.name = w[2];
                e.text = w[4];
            } else if (what == "cells" && (args == 4 || args == 5)) {
                // expect cells WHEN ROW COL "text" [ATTR]: rows 1..25, columns 1..80, ATTR hex.
                long row = 0, col = 0;
                // The text must end by column 80: at column 76 five bytes fit, since 75 + 5 = 80,
                // and six are refused. The length is counted in bytes after decoding the escapes.
                if (!parse_number(w[3], row) || !parse_number(w[4], col) || row < 1 || row > 25 || col < 1 ||
                    col > 80 || col - 1 + static_cast<long>(w[5].size()) > 80)
                    return fail("expect cells WHEN ROW COL \"text\" [ATTR]: the text must fit on the row");
                e.kind = Expect::Kind::cells;
                e.name = w[2];
                e.row = static_cast<int>(row);
                e.col = static_cast<int>(col);
                e.text = w[5];
                if (args == 5) {
                    char* end = nullptr;
                    // Read as hexadecimal, so 1F gives 31. Without the sixth word the attribute
                    // keeps the default from the Expect type.
                    const long attr = std::strtol(w[6].c_str(), &end, 16);
                    if (*end != '\0' || attr < 0 || attr > 0xFF) return fail("cells: ATTR is a hex byte");
                    e.attr = static_cast<int>(attr);
                }
            } else if (what == "file" && args == 2) {
                e.kind = Expect::Kind::file_is;
                e.name = w[2];
                e.text = w[3];
            } else if (what == "no-file" && args == 1) {
                e.kind = Expect::Kind::no_file;
                e.name = w[2];
            } else if (what == "no-run" && args == 0) {
                e.kind = Expect::Kind::no_run;
            } else if (what == "ended-by" && args == 1) {
                e.kind = Expect::Kind::ended_by;
                long v = 0;
                if (!parse_number(w[2], v) || v < 0) return fail("expect ended-by MS");
                e.number = static_cast<decltype(e.number)>(v);
            } else if ((what == "hung-up" || what == "not-hung-up") && args == 0) {
                e.kind = Expect::Kind::hung_up;
                // Both spellings share one kind; the number tells whether a hang-up is wanted (1)
                // or must not have happened (0).
                e.number = what == "hung-up" ? 1 : 0;
            } else {
                return fail("unknown expectation: " + line);
            }
            out.expects.push_back(e);
        } else {
            return fail("unknown statement: " + op);
        }
    }
    return true;
}
}  // namespace

// Works in two passes: it first sorts the lines into a common part and cases, then parses the
// common part plus one case for each run. The first error stops it, with runs holding the cases
// parsed before that. If the file cannot be opened, runs is left untouched.
bool parse_file(const std::string& path, std::vector<Scenario>& runs, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    // Lines before the first "case" belong to every case; a file without cases is one run.
    std::vector<std::pair<int, std::string>> common;
    std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> cases;
    int number = 0;
    bool in_block = false;
    for (std::string l; std::getline(in, l);) {
        ++number;
        // The file is opened in binary mode, so the CR of a CR LF line end is removed here;
        // otherwise lines such as "end" would not match.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The word must start the line and be followed by a blank or nothing, so "cases" or an
        // indented "case" is an ordinary line.
        const bool is_case = !in_block && l.rfind("case", 0) == 0 && (l.size() == 4 || l[4] == ' ');
        if (is_case) {
            // The rest of the line is the name, quotes included. A case without one gets its
            // position: the third case is named 3 even if the first two have names.
            cases.emplace_back(l.size() > 5 ? l.substr(5) : std::to_string(cases.size() + 1),
                               std::vector<std::pair<int, std::string>>{});
            continue;
        }
        // Blocks (file bodies, order lists) may hold a line that reads "case".
        std::vector<std::string> w;
        std::string ignored;
        if (in_block) {
            if (l == "end") in_block = false;
        } else if (split(l, w, ignored) && !w.empty() &&
                   ((w[0] == "file" && (w.size() == 2 || (w.size() == 3 && w[2] == "escaped"))) ||
                    (w[0] == "expect" && w.size() == 2 && w[1] == "order"))) {
            in_block = true;
        }
        (cases.empty() ? common : cases.back().second).emplace_back(number, l);
    }
    if (cases.empty()) cases.emplace_back("", std::vector<std::pair<int, std::string>>{});
    runs.clear();
    for (const auto& [name, body] : cases) {
        // The common lines come first and are parsed afresh for each case. Statements of the case
        // can therefore override them, and a first +N in the case counts from the last common
        // event.
        std::vector<std::pair<int, std::string>> lines = common;
        lines.insert(lines.end(), body.begin(), body.end());
        Scenario s;
        if (!parse_lines(path, lines, s, error)) return false;
        s.path = path;
        s.name = name;
        runs.push_back(std::move(s));
    }
    return true;
}

}  // namespace scenario
