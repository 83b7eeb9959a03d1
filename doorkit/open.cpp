// Opening the door: the choice of drop-file reader by the file's name, local or remote, the
// port override of the command line (PORT:AAAA:X for a UART at a given base and IRQ, PORT:F:n
// for a FOSSIL driver), the clock stamp, and the start of the serial driver, the hooks, the
// status line and the time accounting. tw_open_door returns 0 or an opening error code 1..9.
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "doorkit/doorkit.h"
#include "pc/log.h"
#include "pc/pc.h"
#include "pc/session_report.h"

namespace {
constexpr int16_t kUnknownKind = 3;
constexpr int16_t kPortSyntax = 7;
constexpr int16_t kNoFossil = 8;
constexpr uint16_t kFossilAnswer = 0x1954;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void upper_in_place(char* s) {
    for (; *s != '\0'; ++s) *s = upper(*s);
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Asks int 14h for a FOSSIL driver on the port with one initialise request.
bool fossil_answers(uint16_t request, int16_t port) {
    const auto function = static_cast<uint8_t>(request >> 8), al = static_cast<uint8_t>(request);
    return doorkit::fossil(function, al, port).ax == kFossilAnswer;
}

int16_t fossil_override(const char* second_field) {
    const int16_t port = static_cast<int16_t>(second_field[0] - '0' - 1);
    for (const uint16_t request : {uint16_t{0x1C00}, uint16_t{0x0400}}) {
        if (!fossil_answers(request, port)) continue;
        tw_port = port;
        tw_FOSSIL = 1;
        tw_fossil_active = 1;
        tw_port_open = 1;
        tw_fossil_init = request;
        return 0;
    }
    tw_local = 1;
    return kNoFossil;
}

// PORT:AAAA:X. The base must be one to four hexadecimal digits and the IRQ one on the first
// interrupt controller (the driver programs no other): anything else would point the driver at
// an arbitrary I/O port or hook an unrelated interrupt vector, so it is a syntax error.
int16_t uart_override(const char* first_field, const char* second_field) {
    uint16_t base = 0;
    int digits = 0;
    for (; digits < 4 && first_field[digits] != ':' && first_field[digits] != '\0'; ++digits) {
        const char c = first_field[digits];
        if (!hex_digit(c)) return kPortSyntax;
        base = static_cast<uint16_t>((base << 4) + (c <= '9' ? c - 48 : c - 55));
    }
    int irq = 0, irq_digits = 0;
    for (; irq_digits < 2 && second_field[irq_digits] >= '0' && second_field[irq_digits] <= '9'; ++irq_digits)
        irq = irq * 10 + (second_field[irq_digits] - '0');
    if (digits == 0 || irq_digits == 0 || irq > 7) return kPortSyntax;
    tw_uart_base = base;
    tw_io_base = base;
    tw_irq = static_cast<int16_t>(irq);
    tw_irq_vector = static_cast<uint8_t>(irq + 8);
    tw_irq_mask = static_cast<uint8_t>(1u << irq);
    tw_port_override = 1;
    tw_local = 0;
    return 0;
}

// The override in one argument: -1 when the argument carries none, else 0, 7 or 8.
int16_t port_override(const char* arg) {
    if (arg == nullptr) return -1;
    char text[16] = {};
    for (size_t i = 0; i < 15 && arg[i] != '\0'; ++i) text[i] = upper(arg[i]);
    if (std::strstr(text, "PORT") == nullptr) return -1;
    int colons = 0;
    const char* second_field = nullptr;
    for (size_t i = 0; i < 12; ++i) {
        if (text[i] != ':') continue;
        if (++colons == 2) second_field = text + i + 1;
    }
    if (colons != 2) {
        tw_local = 1;
        return kPortSyntax;
    }
    const char* first_field = text + 5;
    if (first_field[0] == 'F') return fossil_override(second_field);
    return uart_override(first_field, second_field);
}

enum class Reader { Unknown, PcboardSys, Text };

// Which reader the path asks for; the first name found anywhere in the path decides. The kind
// flags of the text files are set here, PCBOARD.SYS sets its own.
Reader choose_reader(const char* path) {
    if (std::strstr(path, "PCBOARD") != nullptr) return Reader::PcboardSys;
    if (std::strstr(path, "CALLINFO.BBS") != nullptr) {
        tw_WILDCAT = 1;
    } else if (const char* at = std::strstr(path, "DORINFO"); at != nullptr) {
        tw_RBBS = 1;
        tw_node[0] = at[7];
    } else if (std::strstr(path, "DOOR.SYS") != nullptr) {
        tw_GAP = 1;
    } else if (std::strstr(path, "GENERIC.SYS") != nullptr) {
        tw_GENERIC = 1;
    } else if (std::strstr(path, "DOOR32.SYS") != nullptr) {
        // Last, so that every path one of the names above picks is read as before.
        tw_DOOR32 = 1;
    } else {
        return Reader::Unknown;
    }
    return Reader::Text;
}

// The drop file's kind by the reader's flags, for the log.
const char* dropfile_kind() {
    if (tw_NOSYSTEM == 1) return "a record from the door";
    if (tw_PCB == 1 || tw_PCB12 == 1) return "PCBOARD.SYS";
    if (tw_DOOR32 == 1) return "DOOR32.SYS";
    if (tw_GAP == 1) return "DOOR.SYS";
    if (tw_RBBS == 1) return "DORINFOx.DEF";
    if (tw_WILDCAT == 1) return "CALLINFO.BBS";
    if (tw_GENERIC == 1) return "GENERIC.SYS";
    return "unknown";
}

constexpr int kMinutesPerDay = 24 * 60;

// The session's first log line, once it is open: the node for every later line, then the drop
// file, the caller, the line and the minutes left.
void log_start(const char* dropfile) {
    const size_t node_length = strnlen(tw_node.data(), tw_node.size());
    pc::log_node(std::string_view(tw_node.data(), node_length));
    std::array<char, 64> line{};
    if (tw_local == 1) {
        std::snprintf(line.data(), line.size(), "local");
    } else if (tw_FOSSIL == 1) {
        std::snprintf(line.data(), line.size(), "COM%d through FOSSIL", tw_port + 1);
    } else if ((tw_port < 1 || tw_port > 4) && tw_port_override == 0) {
        std::snprintf(line.data(), line.size(), "COM%d, which the door cannot reach (no caller)", tw_port);
    } else {
        std::snprintf(line.data(), line.size(), "COM%d, UART %Xh IRQ %d", tw_port, static_cast<unsigned>(tw_uart_base),
                      tw_irq);
    }
    const std::string path = tw_NOSYSTEM == 1 ? std::string("none") : pc::log_path(dropfile);
    const int left = tw_mins_left_system();
    pc::log("start: drop file %s (%s), caller %.*s, line %s, %d minutes left", path.c_str(), dropfile_kind(),
            static_cast<int>(strnlen(tw_fullname.data(), tw_fullname.size())), tw_fullname.data(), line.data(),
            left);
    // Some boards write the caller's seconds where the file holds minutes: a limit of more than
    // a day is worth the sysop's look.
    if (left > kMinutesPerDay)
        pc::log("the drop file gives %d minutes left, more than a day: does the BBS write seconds there? "
                "(DOOR.SYS and DORINFOx.DEF give the minutes of such a board)", left);
}
}  // namespace

int16_t tw_port_override_arg(const char* arg) {
    const int16_t result = port_override(arg);
    return result < 0 ? int16_t{0} : result;
}

int16_t tw_open_door(char* arg1, char* arg2, char* arg3) {
    static char empty[1] = {'\0'};
    if (arg1 == nullptr) arg1 = empty;
    if (arg2 == nullptr) arg2 = empty;

    tw_set_attribute(7);

    int16_t result = 0;
    if (tw_NOSYSTEM == 1) {
        tw_GENERIC = 1;
        result = tw_read_text_dropfile(arg1 != empty ? static_cast<const void*>(arg1) : nullptr);
    } else {
        upper_in_place(arg1);
        const Reader reader = choose_reader(arg1);
        if (reader == Reader::Unknown) return kUnknownKind;
        result = reader == Reader::PcboardSys ? tw_read_pcboard_sys(arg1, 160) : tw_read_text_dropfile(arg1);
    }
    if (result != 0) return result;

    if (tw_USERSFILE == 1) {
        if (const int16_t r = tw_read_user_record(arg2, 400, tw_user.data()); r != 0) return r;
    }

    if (std::strchr(tw_baud_rate.data(), 'L') != nullptr) {
        tw_local = 1;
    } else {
        tw_local = 0;
        for (const char* arg : {static_cast<const char*>(arg3), static_cast<const char*>(arg2)}) {
            const int16_t r = port_override(arg);
            if (r < 0) continue;
            if (r != 0) return r;
            break;
        }
    }

    if (tw_local == 1 && tw_page_length > kLocalPageLength) tw_page_length = kLocalPageLength;

    tw_display_buffer = tw_text_buffer.data();
    tw_conferences = tw_conf_text.data();
    tw_stamp_clock(tw_system_time_HHMMSS.data(), tw_todays_date_MMDDYY.data());
    // A DOOR32.SYS names the caller's line itself: the host may put COM1 on it before it opens.
    if (tw_DOOR32 == 1 && tw_local == 0 && tw_FOSSIL == 0 && tw_port_override == 0)
        pc::report_dropfile_line(tw_port, doorkit::dropfile.door32_type, doorkit::dropfile.door32_handle,
                                 std::string_view(tw_BBSname.data(), strnlen(tw_BBSname.data(), tw_BBSname.size())));
    tw_comm_open(tw_port);
    tw_blank_status();
    tw_update_status();
    tw_cmdline[0] = '\0';
    // The image's address as a 16-bit offset, as a door program of the small data model sees it.
    tw_pcbsysbuf = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tw_pcbsys_image.data()));
    tw_open_time_setup();
    tw_newline();
    if (tw_PCB12 == 1) tw_pcb12_time_left();
    // For the sysop's list of running doors (an attachable console).
    const int com = tw_local ? 0 : tw_FOSSIL ? tw_port + 1 : tw_port;
    pc::report_session(std::string_view(tw_node.data(), strnlen(tw_node.data(), tw_node.size())), com,
                       std::string_view(tw_fullname.data(), strnlen(tw_fullname.data(), tw_fullname.size())));
    pc::report_minutes_left(tw_mins_left_system() + tw_time_credit);
    log_start(arg1);
    return 0;
}
