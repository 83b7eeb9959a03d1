// The door's start-up: the presets of main, the opening and its error table, the exit handler,
// the configuration load and the sign-on with the ANSI question and the welcome file. Also the
// door's output helpers s_printf and print_error, and the log lines of the start and the end.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/quin.h"
#include "config/program_words.h"
#include "doorkit/doorkit.h"
#include "doorkit/fixed_text.h"
#include "pc/log.h"
#include "pc/pc.h"

namespace quin {

int16_t OPENED = 0;
int16_t CLOSED = 0;
std::array<char, 21> progname = {"Orvel-Quintara"};

using doorkit::fixed_text;

std::array<char, 128> error1 = fixed_text<128>("Error opening system file -> ");
std::array<char, 128> error2 = fixed_text<128>("Error reading system file -> ");
std::array<char, 128> error3 = fixed_text<128>("Unknown BBS file type     -> ");
std::array<char, 128> error4 = fixed_text<128>("Error opening users file  -> ");
std::array<char, 128> error5 = fixed_text<128>("Invalid User Record in ->");
std::array<char, 128> error6 = fixed_text<128>("Error reading user record -> ");
std::array<char, 128> error7 = fixed_text<128>("Port syntax error: USAGE: PORT:AAAA:X AAAA=COMBASE X=IRQ");
std::array<char, 128> error8 = fixed_text<128>("Fossil driver not installed");
std::array<char, 128> error9 = fixed_text<128>("Unable to allocate memory");
std::array<char*, 9> tollway_errors = {error1.data(), error2.data(), error3.data(),
                                       error4.data(), error5.data(), error6.data(),
                                       error7.data(), error8.data(), error9.data()};

config::TOTAL gen{};
config::M3 pt{};

namespace {
// Appends text to a 128-byte message, cut so that the message keeps its NUL.
void append(char* message, const char* text) {
    if (text == nullptr) return;
    const size_t used = std::strlen(message);
    if (used >= 127) return;
    std::strncat(message, text, 127 - used);
}

// True when the file can be opened for reading; it is closed again at once.
bool can_open(const char* name) {
    const int handle = pc::dos::open(name, pc::dos::kRead | pc::dos::kDenyNone);
    if (handle < 0) return false;
    pc::dos::close(handle);
    return true;
}
// The opening error in the log, before the message gets its argument: the host file behind the
// argument and the host's reason when a file could not be opened or read.
void log_opening_error(int16_t r, const char* arg1, const char* arg2) {
    std::string_view message = tollway_errors[static_cast<size_t>(r - 1)];
    while (!message.empty() && (message.back() == ' ' || message.back() == '>' || message.back() == '-'))
        message.remove_suffix(1);
    const char* file = r <= 3 ? arg1 : (r == 4 || r == 5) ? arg2 : nullptr;
    if (file == nullptr || *file == '\0') {
        pc::log("opening error %d: %.*s", r, static_cast<int>(message.size()), message.data());
    } else if (r == 1 || r == 4) {
        pc::log("opening error %d: %.*s %s: %s", r, static_cast<int>(message.size()), message.data(),
                pc::log_path(file).c_str(), pc::dos::open_error_text());
    } else if (r == 2 && doorkit::dropfile.refused_line != 0) {
        // The reader has logged the line it refused.
        pc::log("opening error %d: %.*s %s: line %d (%s)", r, static_cast<int>(message.size()), message.data(),
                pc::log_path(file).c_str(), doorkit::dropfile.refused_line,
                tw_door32_line_name(doorkit::dropfile.refused_line));
    } else if (r == 2 || r == 6) {
        pc::log("opening error %d: %.*s %s: nothing could be read", r, static_cast<int>(message.size()),
                message.data(), pc::log_path(file).c_str());
    } else {
        pc::log("opening error %d: %.*s %s", r, static_cast<int>(message.size()), message.data(),
                pc::log_path(file).c_str());
    }
}
}  // namespace

void s_printf(const char* format, ...) {
    std::array<char, 256> buf{};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    va_end(args);
    tw_s_puts(buf.data());
}

void print_error(int index, char* const* table) {
    if (table == nullptr || index < 0 || index > 8 || table[index] == nullptr) return;
    std::fputs(table[index], stdout);
    std::fflush(stdout);
}

namespace {
int g_exit_level = 1;

// A record file read whole through DOS. Its size must be the record's: a short file, a long one
// or anything that is not a regular file is not a configuration.
template <typename Record>
void load_record(const char* name, Record& rec, const char* message) {
    const int handle = pc::dos::open(name, pc::dos::kRead | pc::dos::kDenyNone);
    if (handle < 0) {
        pc::log("cannot open configuration file %s: %s", pc::log_path(name).c_str(), pc::dos::open_error_text());
        tw_s_puts(message);
        leave(1);
    }
    std::array<char, sizeof(Record) + 1> buf{};
    std::size_t got = 0;
    while (got < buf.size()) {
        const int n = pc::dos::read(handle, buf.data() + got, static_cast<uint16_t>(buf.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A longer file is named with its whole size.
    const int64_t size = got > sizeof(Record) ? pc::dos::seek(handle, 0, pc::dos::kSeekEnd) : static_cast<int64_t>(got);
    pc::dos::close(handle);
    const config::FileResult r = config::check_size(size, sizeof(Record));
    if (!r.ok()) {
        pc::log("configuration file %s has %s", pc::log_path(name).c_str(), config::reason(r).c_str());
        tw_s_puts(message);
        leave(1);
    }
    std::memcpy(&rec, buf.data(), sizeof(Record));
}
}  // namespace

void leave(int errorlevel) {
    g_exit_level = errorlevel;
    std::exit(errorlevel);
}

void shut_down() {
    if (OPENED == 1 && CLOSED == 0) {
        tw_close_door();
        CLOSED = 1;
        const int used = tw_system_time_used();
        pc::log("end: %s, errorlevel %d, %d %s used", tw_logoff_reason_name(tw_option), g_exit_level & 0xFF, used,
                used == 1 ? "minute" : "minutes");
    }
}

void loadcfg() {
    load_record(config::user_file, gen, "No user database!\r\n");
    load_record(config::part_file, pt, "No partition database!\r\n");
}

bool show_pair(const std::array<char, 9>& stem, bool page_length_zero) {
    const std::string_view name = config::text_of(stem);
    std::array<char, 16> ans{}, asc{};
    std::snprintf(ans.data(), ans.size(), "%.*s.ANS", static_cast<int>(name.size()), name.data());
    std::snprintf(asc.data(), asc.size(), "%.*s.ASC", static_cast<int>(name.size()), name.data());
    const char* chosen = nullptr;
    if (can_open(ans.data()) && tw_graphics == 1) {
        chosen = ans.data();
    } else if (can_open(asc.data())) {
        chosen = asc.data();
    }
    if (chosen == nullptr) {
        pc::log("file missing: neither %s nor %s", pc::log_path(ans.data()).c_str(), pc::log_path(asc.data()).c_str());
        return false;
    }
    const uint8_t saved = tw_page_length;
    if (page_length_zero) tw_page_length = 0;
    tw_display_file(chosen);
    tw_page_length = saved;
    return true;
}

void flashbegin() {
    tw_graphics = 0;
    tw_s_puts("ORVEL-QUINTARA: The BBS Turnstile\r\n");
    s_printf("Version %s (%s)\r\n", config::kVersion, "09/19/1992");
    tw_newline();
    ask(Prompt{"Want ANSI? [y/n]:"});
    if (tw_scan_code != 0) {
        tw_color(15);
        tw_newline();
    }
    if (tw_get_nextpar() != 0 && tw_par[0] != 'N' && tw_par[0] != 'n') tw_graphics = 1;
    show_pair(gen.welname, false);
}

int quin_main(int argc, char** argv) {
    static std::array<char, 40> exit_msg = {"\n"};
    std::strcpy(tw_logoff_msgs[0], exit_msg.data());
    tw_FORCEOFFHOOK = 1;
    tw_USERSFILE = 0;
    tw_DOTS = 0;
    tw_set_kybd_time(1, 5);
    tw_progname = progname.data();
    if (argc < 2) return 0;
    tw_logoff_color = 10;

    char* arg1 = argv[1];
    char* arg2 = argc > 2 ? argv[2] : nullptr;
    // The kit upper-cases the path in place, as DOS did; a message shows it as the BBS gave it,
    // which on Linux is the name of a file that exists.
    const std::string given = arg1;
    const int16_t r = tw_open_door(arg1, arg2, nullptr);
    if (r == 0) {
        OPENED = 1;
        std::atexit(shut_down);
    } else {
        OPENED = 0;
        if (r >= 1 && r <= 9) {
            log_opening_error(r, given.c_str(), arg2);
            if (r <= 3) append(tollway_errors[r - 1], given.c_str());
            if (r == 4 || r == 5) append(tollway_errors[r - 1], arg2);
            print_error(r - 1, tollway_errors.data());
        } else {
            pc::log("opening error %d", r);
        }
        std::exit(1);
    }
    loadcfg();
    flashbegin();
    tw_color(12);
    tw_force_enter();
    nexus();
}

}  // namespace quin
