// The menu loop: the menu file or the built-in list, the menu prompt with its limit on empty
// answers, the partition tasks 0 to 6, the password check, the time block before each prompt
// and the jump out with a partition's errorlevel.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/quin.h"
#include "doorkit/doorkit.h"

namespace quin {

namespace {
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The leading decimal number of a word as atol reads it, taken as a 16-bit signed integer.
int16_t leading_number(const char* word) {
    return static_cast<int16_t>(std::atol(word));
}

// After a prompt's read: a function key on an empty line moves to a fresh line in white.
void after_scan_code() {
    if (tw_scan_code != 0) {
        tw_color(15);
        tw_newline();
    }
}

// The confirm question of tasks 5 and 6; true when the answer has a first word.
bool confirm(const char* question, bool newline_after_read) {
    do {
        tw_newline();
        tw_s_puts(question);
        tw_get_cmdline();
        if (newline_after_read) tw_newline();
    } while (tw_DUMP_USER != 1 && tw_cmdline[0] == '\0' && tw_scan_code == 0);
    if (tw_DUMP_USER == 1) std::exit(1);
    after_scan_code();
    return tw_get_nextpar() != 0;
}

void show_text(const config::M2& p) {
    const std::string_view name = config::text_of(p.tname);
    std::array<char, 62> path{};
    std::memcpy(path.data(), name.data(), name.size());
    tw_display_file(path.data());
}

void show_menu() {
    if (show_pair(gen.menname, true)) return;
    tw_newline();
    tw_color(10);
    tw_s_puts("--- Orvel-Quintara ---\r\n");
    tw_color(15);
    for (int n = 0; n < config::partition_count; ++n) {
        const config::M2& p = pt.part[static_cast<size_t>(n)];
        if (p.task <= 0) continue;
        const std::string_view title = config::text_of(p.title);
        s_printf("    [%d] %.*s\r\n", n, static_cast<int>(title.size()), title.data());
    }
}

// One cycle of the loop: menu, prompt, task.
void cycle() {
    int16_t prompts = 0;
    show_menu();
    tw_color(14);
    do {
        tw_newline();
        display_time();
        tw_color(10);
        const std::string_view prompt = config::text_of(gen.cmdpmpt);
        s_printf("%.*s ", static_cast<int>(prompt.size()), prompt.data());
        ++prompts;
        tw_get_cmdline();
        if (prompts > gen.excess_cr) tw_DUMP_USER = 1;
    } while (tw_DUMP_USER != 1 && tw_cmdline[0] == '\0' && tw_scan_code == 0);
    if (tw_DUMP_USER == 1) std::exit(1);
    after_scan_code();
    if (tw_get_nextpar() == 0) return;
    tw_newline();
    const int16_t n = leading_number(tw_par.data());
    const int16_t task = n >= 0 && n < config::partition_count ? pt.part[static_cast<size_t>(n)].task : 0;
    if (task < 1 || task > 6) {
        tw_cmdline[0] = '\0';
        return;
    }
    if (pass_check(n) != 0) return;
    const config::M2& p = pt.part[static_cast<size_t>(n)];
    switch (task) {
    case 1:
        hyperjump(n);
    case 2:
        show_text(p);
        tw_force_enter();
        hyperjump(n);
    case 3:
        show_text(p);
        tw_force_enter();
        return;
    case 4: {
        const std::string_view fname = config::text_of(p.fname);
        std::array<char, 62> files{};
        std::memcpy(files.data(), fname.data(), fname.size());
        download(n, files.data());
        tw_force_enter();
        return;
    }
    case 5:
        show_text(p);
        tw_newline();
        if (confirm("Access this? [y/n]:", true) && (tw_par[0] == 'Y' || tw_par[0] == 'y')) {
            hyperjump(n);
        }
        return;
    case 6: {
        show_text(p);
        tw_newline();
        if (confirm("Download this? [y/n]:", false) && (tw_par[0] == 'N' || tw_par[0] == 'n')) {
            return;
        }
        const std::string_view fname = config::text_of(p.fname);
        std::array<char, 62> files{};
        std::memcpy(files.data(), fname.data(), fname.size());
        download(n, files.data());
        tw_force_enter();
        return;
    }
    default:
        return;
    }
}
}  // namespace

void display_time() {
    tw_color(14);
    tw_s_puts("[");
    tw_color(10);
    s_printf("%d used, ", tw_system_time_used() + tw_prev_used);
    tw_color(12);
    s_printf("%d left", tw_mins_left_system() + tw_time_credit);
    tw_color(14);
    tw_s_puts("] ");
}

int pass_check(int n) {
    tw_clr_screen();
    const config::M2& p = pt.part[static_cast<size_t>(n)];
    const std::string_view password = config::text_of(p.pwchk);
    if (password.empty() || equal_ignoring_case(password, "NONE")) return 0;
    int16_t prompts = 0;
    do {
        tw_newline();
        display_time();
        tw_color(10);
        s_printf("Enter security password: ");
        ++prompts;
        tw_DOTS = '*';
        tw_get_cmdline();
        tw_DOTS = 0;
        if (prompts > gen.excess_cr) tw_DUMP_USER = 1;
    } while (tw_DUMP_USER != 1 && tw_cmdline[0] == '\0' && tw_scan_code == 0);
    if (tw_DUMP_USER == 1) std::exit(1);
    after_scan_code();
    if (tw_get_nextpar() == 0) return -1;
    tw_newline();
    tw_color(7);
    return equal_ignoring_case(tw_par.data(), password) ? 0 : -1;
}

void hyperjump(int n) {
    const config::M2& p = pt.part[static_cast<size_t>(n)];
    const std::string_view talk = config::text_of(p.exittalk);
    tw_newline();
    s_printf("%.*s\r\n", static_cast<int>(talk.size()), talk.data());
    std::exit(p.egress & 0xFF);
}

void nexus() {
    for (;;) cycle();
}

}  // namespace quin
