// The session tests' bridge to the simulator: run_case runs a body in sim::run_isolated and
// brings back the fields it reported, and session_fields reads the session globals by name.
#include "tests/session/fields.h"

#include <cstring>
#include <fstream>

#include "doorkit/doorkit.h"

namespace {
// The body's fields travel back in a file of the working directory, as name NUL value NUL
// pairs, so any byte but NUL survives.
constexpr const char* kFieldsFile = "session-fields.out";

// Walks the map in name order and ends both name and value with a NUL, so an empty value is still
// a complete pair. With port 2 the pair is "port", NUL, "2", NUL: seven bytes.
std::string encode(const Fields& f) {
    std::string out;
    for (const auto& [k, v] : f) out += k + '\0' + v + '\0';
    return out;
}

// Undoes encode. Each round needs two NULs, and a tail without its second one is dropped rather
// than stored half read. For the port pair above, k_end is 4, v_end is 6 and the next name starts
// at 7. A repeated name keeps the later value.
Fields decode(const std::string& s) {
    Fields f;
    size_t i = 0;
    while (i < s.size()) {
        const size_t k_end = s.find('\0', i);
        if (k_end == std::string::npos) break;
        const size_t v_end = s.find('\0', k_end + 1);
        if (v_end == std::string::npos) break;
        f[s.substr(i, k_end - i)] = s.substr(k_end + 1, v_end - k_end - 1);
        i = v_end + 1;
    }
    return f;
}

// Stops at the first NUL or after N characters, so an array filled to its last byte with no
// terminator is still read within bounds.
template <size_t N>
std::string text(const std::array<char, N>& a) {
    return std::string(a.data(), strnlen(a.data(), N));
}

// The width bounds the scan because a full field of tw_user need not hold a NUL; without it the
// text would run on into the next field.
std::string user_text(int pos, size_t width) {
    const char* p = reinterpret_cast<const char*>(tw_user.data() + pos);
    return std::string(p, strnlen(p, width));
}

// Takes the whole width and does not stop at a NUL, for dates that fill their six bytes. Six NULs
// come back from decode as an empty value and three empty pairs, so the names after them still
// line up.
std::string user_raw(int pos, size_t width) {
    return std::string(reinterpret_cast<const char*>(tw_user.data() + pos), width);
}

// Low byte first, then narrowed to 16 bits so that the sign survives: EA 03 gives 1002 and DD FF
// gives -35.
int user_int(int pos) { return static_cast<int16_t>(tw_user[pos] | (tw_user[pos + 1] << 8)); }
}  // namespace

Fields run_case(const SimCase& setup, const std::function<Fields()>& body) {
    // The body runs in a child process, so nothing it changes in memory reaches the test. The
    // fields file is the way back, picked out of the files the child left behind.
    const sim::IsolatedResult res = sim::run_isolated(
        setup.opts, setup.files, setup.script,
        [&] {
            const std::string out = encode(body());
            // The stream is a temporary, destroyed at the end of this statement, so the file is
            // flushed and closed before the child returns.
            std::ofstream(kFieldsFile, std::ios::binary) << out;
            return 0;
        },
        20);
    // Checked before the file is looked for, so that fields from a child that ended badly are not
    // taken for a result.
    if (res.exit_status != 0) {
        return {{"child", "ended with status " + std::to_string(res.exit_status)}};
    }
    const auto it = res.files.find(kFieldsFile);
    if (it == res.files.end()) return {{"child", "reported nothing"}};
    return decode(it->second);
}

Fields session_fields() {
    using namespace tw_user_pos;
    // Widens small integers and flags to int, so they print as decimal numbers; true becomes "1".
    auto n = [](int v) { return std::to_string(v); };
    // Names must stay unique, since a map built from a list keeps the first of two equal keys.
    // conf_text and the like, given as data(), are read up to their NUL, while text() also stops
    // at the array's end.
    return {
        {"port", n(tw_port)}, {"aport", text(tw_aport)}, {"baud", text(tw_baud_rate)},
        {"bps_open", text(tw_bps_open)}, {"parity", n(tw_parity)}, {"node", text(tw_node)},
        {"display", n(tw_display)}, {"printer", n(tw_printer)}, {"pagebell", n(tw_pagebell)},
        {"callalarm", n(tw_callalarm)}, {"fullname", text(tw_fullname)},
        {"firstname", text(tw_firstname)}, {"password", text(tw_password)},
        {"security_level", text(tw_security_level)}, {"sec_remaining", text(tw_sec_remaining)},
        {"min_remaining", text(tw_min_remaining)}, {"min_left", n(tw_min_left)},
        {"graphics", n(tw_graphics)}, {"non_ibm", n(tw_non_ibm)},
        {"ansi_enabled", n(tw_ansi_enabled)}, {"ansi_ng", n(tw_ansi_ng)},
        {"page_length", n(tw_page_length)}, {"expert", n(tw_expert)},
        {"conf_text", tw_conf_text.data()}, {"current_conf", n(tw_current_conf)},
        {"user_record", n(tw_user_record)}, {"protocol", text(tw_protocol)},
        {"upload_total", text(tw_upload_total)}, {"dload_total", text(tw_dload_total)},
        {"daily_bytes", text(tw_daily_bytes)}, {"dload_limit", n(tw_dload_limit)},
        {"caller_bday", text(tw_caller_bday)}, {"main_dir", text(tw_main_dir)},
        {"gen_dir", text(tw_gen_dir)}, {"sysop_name", text(tw_sysop_name)},
        {"sysop_alias", text(tw_sysop_alias)}, {"event_time", text(tw_event_time)},
        {"error_connection", n(tw_error_connection)}, {"record_lock", n(tw_record_lock)},
        {"default_color", text(tw_default_color)}, {"time_credit", n(tw_time_credit)},
        {"last_file_scan", text(tw_last_file_scan)}, {"time_logged", text(tw_time_logged)},
        {"last_called", text(tw_last_called)}, {"daily_files", text(tw_daily_files)},
        {"max_files", text(tw_max_files)}, {"download_Kbytes", text(tw_download_Kbytes)},
        {"upload_Kbytes", text(tw_upload_Kbytes)}, {"total_doors", text(tw_total_doors)},
        {"msgs_left", text(tw_msgs_left)}, {"monitor_type", text(tw_monitor_type)},
        {"max_sec", text(tw_max_sec)}, {"high_msg", text(tw_high_msg)},
        {"name_in_use", n(tw_name_in_use)}, {"door_opened", text(tw_door_opened)},
        {"bbsname", text(tw_BBSname)}, {"prev_used", n(tw_prev_used)},
        {"drop_lines", n(tw_drop_lines)}, {"local", n(tw_local)}, {"usersfile", n(tw_USERSFILE)},
        {"gap", n(tw_GAP)}, {"generic", n(tw_GENERIC)}, {"text_dropfile", n(tw_text_dropfile)},
        {"time_opened", text(tw_time_opened)},
        {"door32", n(tw_DOOR32)}, {"alias", text(tw_alias)}, {"door32_type", n(doorkit::dropfile.door32_type)},
        {"door32_handle", std::to_string(doorkit::dropfile.door32_handle)},
        {"refused_line", n(doorkit::dropfile.refused_line)},
        {"user.name", user_text(kName, 26)}, {"user.city", user_text(kCity, 25)},
        {"user.password", user_text(kPassword, 13)}, {"user.data_phone", user_text(kDataPhone, 14)},
        {"user.home_phone", user_text(kHomePhone, 14)}, {"user.date_last_on", user_raw(kDateLastOn, 6)},
        {"user.time_last_on", user_text(kTimeLastOn, 6)}, {"user.expert", user_text(kExpert, 2)},
        {"user.protocol", user_text(kProtocol, 2)}, {"user.security", n(tw_user[kSecurity])},
        {"user.times_on", n(user_int(kTimesOn))}, {"user.page_length", n(tw_user[kPageLength])},
        {"user.comment1", user_text(kComment1, 31)}, {"user.expiration", user_raw(kExpiration, 6)},
        {"user.last_conf", n(tw_user[kLastConf])},
    };
}

Fields port_fields() {
    auto n = [](int v) { return std::to_string(v); };
    // "fossil" joins three numbers as text and does not add them: "111" when all three flags are
    // 1. open_door merges these fields into session_fields, so a name used in both would keep the
    // session's value.
    return {{"uart_base", n(tw_uart_base)}, {"io_base", n(tw_io_base)}, {"irq", n(tw_irq)},
            {"irq_vector", n(tw_irq_vector)}, {"irq_mask", n(tw_irq_mask)},
            {"port_override", n(tw_port_override)},
            {"fossil", n(tw_FOSSIL) + n(tw_fossil_active) + n(tw_port_open)},
            {"fossil_init", n(tw_fossil_init)}};
}

// The last line gets the end too, so {"2", "4"} becomes "2", CR LF, "4", CR LF. An empty list
// gives an empty text.
std::string lines_of(const std::initializer_list<std::string>& lines, const std::string& end) {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}
