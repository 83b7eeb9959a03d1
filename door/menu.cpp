// The menu loop: the menu file or the built-in list, the menu prompt with its limit on empty
// answers, the partition tasks 0 to 6, the password check, the time block before each prompt
// and the jump out with a partition's errorlevel; `ask`, the one prompt loop of every question.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/quin.h"
#include "doorkit/doorkit.h"
#include "pc/log.h"
#include "pc/pc.h"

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
    ask(Prompt{.text = question, .newline_after = newline_after_read});
    after_scan_code();
    return tw_get_nextpar() != 0;
}

// The pause after the session's n-th wrong password (n from 1): 1, 2, 4, then 8 seconds. What the
// caller types meanwhile is read and dropped, so a guesser's typed-ahead tries go nowhere.
void password_pause(int wrong) {
    const uint32_t seconds = 1u << (wrong < 4 ? wrong - 1 : 3);
    const uint32_t ticks = (seconds * 1821 + 99) / 100;  // 18.21 ticks a second, rounded up
    const uint32_t start = pc::bios::tick_count();
    while (!tw_session_ending()) {
        const uint32_t now = pc::bios::tick_count();
        // Midnight resets the counter: count from there.
        const uint32_t elapsed = now >= start ? now - start : now;
        if (elapsed >= ticks) break;
        tw_inkey();
    }
    tw_flush_RQUEUE();
}

void show_text(const config::M2& p) {
    const std::string_view name = config::text_of(p.tname);
    std::array<char, 62> path{};
    std::memcpy(path.data(), name.data(), name.size());
    tw_display_file(path.data());
}

// The download of tasks 4 and 6: the partition's file names, then the wait for Enter.
void download_files(int16_t n, const config::M2& p) {
    const std::string_view fname = config::text_of(p.fname);
    std::array<char, 62> files{};
    std::memcpy(files.data(), fname.data(), fname.size());
    download(n, files.data());
    tw_force_enter();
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

// One cycle of the loop: menu, prompt, task. A session that began to end during the last task
// (a hang-up at "More:" or during a transfer) leaves before the menu is shown again.
void cycle() {
    if (tw_session_ending()) leave(1);
    show_menu();
    tw_color(14);
    const std::string_view prompt = config::text_of(gen.cmdpmpt);
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%.*s ", static_cast<int>(prompt.size()), prompt.data());
    ask(Prompt{.text = text.data(), .timed = true, .counted = true});
    after_scan_code();
    if (tw_get_nextpar() == 0) return;
    tw_newline();
    const int16_t n = leading_number(tw_par.data());
    const int16_t task = n >= 0 && n < config::partition_count ? pt.part[static_cast<size_t>(n)].task : int16_t{0};
    if (task < 1 || task > 6) {
        tw_cmdline[0] = '\0';
        return;
    }
    const std::string_view task_text = config::task_text[static_cast<size_t>(task)];
    pc::log("partition %d chosen: task %d (%.*s)", n, task, static_cast<int>(task_text.size()), task_text.data());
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
    case 4:
        download_files(n, p);
        return;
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
        download_files(n, p);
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
    ask(Prompt{.text = "Enter security password: ", .timed = true, .counted = true, .masked = true});
    after_scan_code();
    if (tw_get_nextpar() == 0) return -1;
    tw_newline();
    tw_color(7);
    if (equal_ignoring_case(tw_par.data(), password)) return 0;
    static int wrong = 0;  // in this session
    ++wrong;
    pc::log("wrong password for partition %d (%d in this session)", n, wrong);
    password_pause(wrong);
    return -1;
}

void ask(const Prompt& prompt) {
    int16_t prompts = 0;
    do {
        tw_newline();
        if (prompt.timed) {
            display_time();
            tw_color(10);
        }
        tw_s_puts(prompt.text);
        if (prompt.counted) ++prompts;
        if (prompt.masked) tw_DOTS = '*';
        tw_get_cmdline();
        tw_DOTS = 0;
        if (prompt.newline_after) tw_newline();
        if (prompt.counted && prompts > gen.excess_cr)
            tw_end_session(doorkit::EndSource::empty_answers, doorkit::kKeepReason);
    } while (!tw_session_ending() && tw_cmdline[0] == '\0' && tw_scan_code == 0);
    if (tw_session_ending()) leave(1);
}

void hyperjump(int n) {
    const config::M2& p = pt.part[static_cast<size_t>(n)];
    const std::string_view talk = config::text_of(p.exittalk);
    tw_newline();
    s_printf("%.*s\r\n", static_cast<int>(talk.size()), talk.data());
    leave(p.egress & 0xFF);
}

void nexus() {
    for (;;) cycle();
}

}  // namespace quin
