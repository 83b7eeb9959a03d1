// quin-mkcfg: writes QUINUSER.DAT and QUINPART.DAT from a small text description, for the demo
// and for sysops who prefer a file to the setup dialogue. Each line is
//   system FIELD=VALUE ...          menname welname protname cmdpmpt excess_cr
//   partition N FIELD=VALUE ...     title fname tname exittalk pwchk task egress (N 0..39)
// over the defaults the setup program creates; a value with blanks is written in double quotes;
// "#" starts a comment line.
//
//   quin-mkcfg DESCRIPTION [DIRECTORY]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/program_words.h"

namespace {

// Splits a line at blanks and tabs. A double quote toggles quoting anywhere in a word and is
// itself dropped, so title="Main Door" becomes the one word title=Main Door. An unclosed quote
// runs to the end of the line.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // `any` records that a word has begun even if it holds no characters, so "" still yields an
    // empty word while a run of blanks yields none.
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}

// Accepts only a string that strtol consumes to its end: "12" passes, "12x" fails. The empty
// string needs its own test, because there too `end` points at the NUL.
bool number(const std::string& s, long& v) {
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0';
}

// Stores one field and returns false for an unknown name or a refused number, leaving the record
// unchanged. Text that is too long is cut, not refused: menname keeps 8 characters and the NUL.
bool set_system(config::TOTAL& gen, const std::string& field, const std::string& value) {
    long v = 0;
    if (field == "menname") config::set_text(gen.menname, value);
    else if (field == "welname") config::set_text(gen.welname, value);
    else if (field == "protname") config::set_text(gen.protname, value);
    else if (field == "cmdpmpt") config::set_text(gen.cmdpmpt, value);
    else if (field == "excess_cr" && number(value, v) && v >= 3 && v <= 32000) gen.excess_cr = static_cast<int16_t>(v);
    else return false;
    return true;
}

// Works as set_system does, for one partition. An empty pwchk, like NONE, means no password.
bool set_partition(config::M2& p, const std::string& field, const std::string& value) {
    long v = 0;
    if (field == "title") config::set_text(p.title, value);
    else if (field == "fname") config::set_text(p.fname, value);
    else if (field == "tname") config::set_text(p.tname, value);
    else if (field == "exittalk") config::set_text(p.exittalk, value);
    else if (field == "pwchk") config::set_text(p.pwchk, value);
    else if (field == "task" && number(value, v) && v >= 0 && v <= 6) p.task = static_cast<int16_t>(v);
    else if (field == "egress" && number(value, v) && !(v >= 1 && v <= 9)) p.egress = static_cast<int16_t>(v);
    else return false;
    return true;
}

}  // namespace

constexpr const char* kUsage =
    "Usage: quin-mkcfg DESCRIPTION [DIRECTORY]\n"
    "\n"
    "Writes QUINUSER.DAT and QUINPART.DAT into DIRECTORY (default: the current one)\n"
    "from a text description, one setting per line over the setup program's\n"
    "defaults:\n"
    "  system FIELD=VALUE ...       menname welname protname cmdpmpt excess_cr\n"
    "  partition N FIELD=VALUE ...  (N 0..39) title fname tname exittalk pwchk\n"
    "                               task egress\n"
    "A value with blanks is written in double quotes; \"#\" starts a comment line.\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "See quin-mkcfg(1).\n";

int main(int argc, char** argv) {
    if (auto status = config::answer_help_or_version(argc, argv, "quin-mkcfg", kUsage)) return *status;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: quin-mkcfg DESCRIPTION [DIRECTORY]\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "quin-mkcfg: cannot read %s\n", argv[1]);
        return 1;
    }
    config::TOTAL gen = config::default_total();
    config::M3 pt = config::default_table();
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const std::vector<std::string> w = words_of(line);
        if (w.empty() || w[0][0] == '#') continue;
        long n = 0;
        size_t first = 1;
        const bool partition = w[0] == "partition";
        if (partition && (w.size() < 2 || !number(w[1], n) || n < 0 || n >= config::partition_count)) {
            std::fprintf(stderr, "%s:%d: partition 0..39 expected\n", argv[1], line_number);
            return 1;
        }
        if (partition) first = 2;
        else if (w[0] != "system") {
            std::fprintf(stderr, "%s:%d: system or partition expected\n", argv[1], line_number);
            return 1;
        }
        for (size_t i = first; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            const std::string field = w[i].substr(0, eq), value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
            const bool ok = eq != std::string::npos &&
                            (partition ? set_partition(pt.part[static_cast<size_t>(n)], field, value)
                                       : set_system(gen, field, value));
            if (!ok) {
                std::fprintf(stderr, "%s:%d: bad field %s\n", argv[1], line_number, w[i].c_str());
                return 1;
            }
        }
    }
    const std::string dir = argc == 3 ? std::string(argv[2]) + "/" : "";
    for (const config::FileResult& r : {config::write_record((dir + config::user_file).c_str(), gen),
                                        config::write_record((dir + config::part_file).c_str(), pt)}) {
        if (r.ok()) continue;
        std::fprintf(stderr, "quin-mkcfg: cannot write the configuration files in %s: %s\n",
                     dir.empty() ? "." : dir.c_str(), config::reason(r).c_str());
        return 1;
    }
    return 0;
}
