// Keyboard and line input: the one key poll that merges the sysop's keyboard (int 16h) with the
// caller's receive queue, function keys from either side, the line editor that echoes to both
// screens, the splitting of a line into words typed ahead, the default prompts, the waits for a
// key or for Enter, the Ctrl-K abort test and the keyboard time-out settings.
//
// Every wait here is a busy poll; each poll runs the time check and a due status redraw, and the
// local keyboard poll is where the sysop's function keys run. Every wait ends as soon as the
// session is ending (tw_session_ending).
#include "doorkit/console/input.h"

#include <cstring>

#include "doorkit/comm/hooks.h"
#include "doorkit/comm/output.h"
#include "doorkit/comm/screen.h"
#include "doorkit/comm/serial.h"
#include "doorkit/console/status.h"
#include "doorkit/session/timekeep.h"
#include "doorkit/shared/state.h"
#include "pc/pc.h"

doorkit::InputState doorkit::input;

namespace {
constexpr uint8_t kEnter = 13, kBackSpace = 8, kCtrlK = 11, kDel = 127;
constexpr uint8_t kRemoteFkeyEscape = 0x0E;  // NUL 0Eh scan: the scan code follows the 0Eh
constexpr int16_t kCmdlineMax = 127;
constexpr uint8_t kFossilCtrlK = 0x10;  // FOSSIL: enable or disable ^C/^K checking

size_t& g_nextpar_pos = doorkit::input.nextpar_pos;
bool& g_nextpar_end = doorkit::input.nextpar_end;

bool is_separator(char c) { return c == ' ' || c == ';'; }

uint16_t fossil_ctrlk(uint8_t al) { return doorkit::fossil(kFossilCtrlK, al).ax; }

// The serial driver's waits (a full transmit ring, a drain) poll the keys through this.
[[maybe_unused]] const bool g_wait_poll_installed = [] {
    doorkit::wait_poll = [] { (void)tw_check_keypress(0); };
    doorkit::wait_poll_sysop = [] {
        tw_check_time_left();
        (void)tw_keystat();
    };
    return true;
}();

}  // namespace

void tw_reset_idle() {
    // The timer hook advances the pair; both are cleared together so it never sees half a reset.
    const bool was_enabled = pc::interrupts_enabled();
    pc::disable();
    tw_idle_seconds = 0;
    tw_idle_minutes = 0;
    if (was_enabled) pc::enable();
}

void tw_set_kybd_time(int16_t warn, int16_t limit) {
    tw_kybd_warn = static_cast<uint8_t>(warn & 0xFF);
    tw_kybd_limit = static_cast<uint8_t>(limit & 0xFF);
    tw_reset_idle();
}

int16_t tw_keystat() {
    tw_scan_code = 0;
    tw_fkey_pending = 0;
    uint16_t waiting = 0;
    if (!pc::bios::key_waiting(waiting)) {
        tw_local_key = 0;
        return 0;
    }
    const uint16_t word = pc::bios::read_key();
    const auto ch = static_cast<uint8_t>(word & 0xFF);
    int16_t result = 0;
    if (ch != 0) {
        tw_local_key = ch;
        result = 1;
    } else {
        const auto fkey = static_cast<uint16_t>(word & 0xFF00);
        tw_scan_code = fkey;
        tw_fkey_pending = 1;
        if (tw_sysop_key(fkey) != 0) {
            tw_scan_code = 0;
            tw_fkey_pending = 0;
            tw_key_source = 1;
            tw_local_key = 0;
            result = 0;
        } else {
            tw_local_key = fkey;
            result = 2;
        }
    }
    tw_reset_idle();
    return result;
}

uint16_t tw_sio_getbyte() {
    if (tw_r_count() == 0) return 0;
    tw_key_source = 2;
    const uint8_t b = tw_rq_get();
    const bool after_cr = doorkit::input.caller_cr;
    doorkit::input.caller_cr = b == kEnter && tw_remote_prefix == 0;
    if (after_cr && b == 0) return 0;  // CR NUL: the NUL ends the line with the CR
    if (tw_remote_prefix != 0) {
        if (b == kRemoteFkeyEscape) return 0;
        tw_scan_code = static_cast<uint16_t>(b << 8);
        tw_remote_prefix = 0;
        return kEnter;
    }
    if (b == 0) {
        tw_remote_prefix = 1;
        return 0;
    }
    return b;
}

uint16_t tw_getkey() {
    if (tw_keystat() == 0) return 0;
    tw_key_source = 1;
    return tw_local_key;
}

uint16_t tw_inkey() {
    tw_check_time_left();
    if (tw_status_due != 0) tw_update_status();
    tw_key_source = 0;
    if (tw_keystat() != 0) {
        tw_key_source = 1;
        return tw_local_key;
    }
    return tw_sio_getbyte();
}

int16_t tw_check_keypress(uint16_t key) { return tw_inkey() == key ? 1 : 0; }

int16_t tw_check_CR() { return tw_check_keypress(kEnter); }

uint16_t tw_wait_keypress() {
    for (;;) {
        const uint16_t k = tw_inkey();
        if (tw_session_ending()) return 1;
        if (k != 0) return k;
    }
}

void tw_purge_buffer(char* buf, int16_t count) {
    if (buf == nullptr || count <= 0) return;
    std::memset(buf, 0, static_cast<size_t>(count));
}

void tw_input(char* buf, int16_t maximum) {
    tw_nextpar_active = 0;
    if (buf == nullptr) return;
    if (maximum < 0) maximum = 0;
    tw_purge_buffer(buf, static_cast<int16_t>(maximum + 1));
    int16_t length = 0;
    for (;;) {
        auto k = static_cast<uint8_t>(tw_inkey() & 0xFF);
        if (tw_key_source == 1 && tw_fkey_pending == 1) {
            // A local function key that no sysop function took ends the line like Enter.
            k = kEnter;
            tw_key_source = 0;
        }
        if (k == kEnter) return;
        // Most terminals of today send DEL for their Backspace key: it erases as back space does.
        if (k == kBackSpace || k == kDel) {
            if (length > 0) {
                tw_back_space(1);
                --length;
                buf[length] = '\0';
            }
        } else if (k >= 32) {
            if (length == maximum) {
                tw_s_puts("\a");
            } else {
                buf[length] = static_cast<char>(k);
                if (tw_DOTS != 0) {
                    tw_s_putc(tw_DOTS);
                } else {
                    const char echo[2] = {static_cast<char>(k), '\0'};
                    tw_s_puts(echo);
                }
                ++length;
            }
        }
        if (tw_session_ending()) return;
    }
}

void tw_get_cmdline() {
    tw_input(tw_cmdline.data(), kCmdlineMax);
    for (char& c : tw_cmdline) {
        if (c == '\0') break;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

void tw_get_cmdline_raw(int16_t count) {
    tw_get_cmdline();
    const auto length = static_cast<int16_t>(std::strlen(tw_cmdline.data()));
    tw_back_space(static_cast<int16_t>(length + count));
}

uint8_t tw_get_nextpar() {
    auto& line = tw_cmdline;
    if (line[0] == '\0') return 0;
    if (tw_nextpar_active == 0) {
        g_nextpar_pos = 0;
        g_nextpar_end = false;
    }
    uint8_t found = 0;
    if (!g_nextpar_end) {
        size_t i = g_nextpar_pos;
        while (i < line.size() && is_separator(line[i])) ++i;
        if (i < line.size() && line[i] != '\0') {
            const size_t start = i;
            while (i < line.size() && line[i] != '\0' && !is_separator(line[i])) ++i;
            const size_t len = i - start;
            std::memcpy(tw_par.data(), &line[start], len);
            tw_par[len] = '\0';
            // Cut the line behind the word; at its end there is nothing more to look at.
            if (i >= line.size() || line[i] == '\0') {
                g_nextpar_end = true;
            } else {
                line[i] = '\0';
                g_nextpar_pos = i + 1;
            }
            found = 1;
        }
    }
    if (found != 0) {
        tw_nextpar_active = 1;
    } else {
        tw_par[0] = '\0';
        tw_nextpar_active = 0;
    }
    line[0] = static_cast<char>(found);
    return found;
}

void tw_get_answer() {
    tw_get_cmdline();
    while (tw_fkey_pending == 1 && !tw_session_ending()) {
        tw_cmdline[0] = '\0';
        tw_get_cmdline();
    }
}

void tw_prompt_def(const char* question, const char* hint) {
    const uint8_t previous = tw_get_attribute();
    tw_color(14);
    tw_s_puts(question);
    tw_color(10);
    tw_s_puts(hint);
    tw_color(previous);
}

void tw_get_def(const char* question, const char* hint) {
    tw_prompt_def(question, hint);
    tw_get_answer();
}

void tw_get_defn(const char* question, const char* hint) {
    tw_prompt_def(question, hint);
    tw_s_puts(tw_gen_msgs[7]);
}

void tw_get_defen(const char* question) {
    tw_prompt_def(question, tw_gen_msgs[7]);
    tw_get_answer();
}

void tw_get_defyn(const char* question, int16_t yes) {
    tw_prompt_def(question, yes != 0 ? tw_gen_msgs[8] : tw_gen_msgs[9]);
    tw_get_answer();
}

void tw_force_enter() {
    const char* prompt = tw_gen_msgs[2];
    tw_s_puts(prompt);
    while (tw_check_CR() != 1 && !tw_session_ending()) {
    }
    // Each step blanks one cell and leaves the cursor one column further left.
    const size_t steps = (prompt != nullptr ? std::strlen(prompt) : 0) + 1;
    for (size_t i = 0; i < steps; ++i) {
        if (tw_ansi_enabled != 0) {
            tw_s_putstd(" \x1b[2D");
        } else {
            tw_s_puts(" \b\b");
        }
    }
}

void tw_CtrlK_ON() {
    tw_ctrlk_enabled = 1;
    if (tw_FOSSIL != 0) fossil_ctrlk(1);
}

void tw_CtrlK_OFF() {
    tw_ctrlk_enabled = 0;
    tw_ctrlk_hit = 0;
    if (tw_FOSSIL != 0) fossil_ctrlk(0);
}

int16_t tw_check_CTRL_K() {
    if (tw_check_keypress(kCtrlK) == 1) return 1;
    if (tw_FOSSIL != 0) {
        tw_ctrlk_hit = static_cast<int16_t>(fossil_ctrlk(0));
        if (tw_ctrlk_hit != 0) fossil_ctrlk(2);
    }
    return tw_ctrlk_hit;
}
