// The driver's option string: see options.h.
#include "dsz/options.h"

#include <cctype>
#include <strings.h>

namespace dsz {
namespace {

// Turns the driver's command tail and a few environment variables into settings for one file
// transfer. Arguments are split into words, the words are parsed into a Request, and from that
// Request come the reason to refuse a local session, the argument list for sz and, together with
// the line settings, the choice of an escaping relay. Both parsers reset their output first and
// report failure as false plus a one-line error, so the output counts only after true. No state is
// kept between calls; words compare without regard to case through the helper below.
bool same_word(const std::string& word, const char* name) {
    return ::strcasecmp(word.c_str(), name) == 0;
}

// "pB4096", "pa3000": the option letter pair and at least one digit.
bool numeric_option(const std::string& word, const char* prefix) {
    // Only the two letters are compared here, so the size test turns away a bare "pB" and the loop
    // below turns away "pBx".
    if (word.size() <= 2 || ::strncasecmp(word.c_str(), prefix, 2) != 0) return false;
    for (size_t i = 2; i < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    }
    return true;
}

// One to four hexadecimal digits, as printf's %X writes a 16-bit value.
bool parse_hex16(const std::string& text, uint16_t& value) {
    // Four digits at most keep the sum within 16 bits: FFFF gives 65535.
    if (text.empty() || text.size() > 4) return false;
    value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        int digit = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        // For "3F8" the value goes 3, then 3 * 16 + 15 = 63, then 63 * 16 + 8 = 1016.
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return true;
}

bool parse_port(const std::string& value, Request& request) {
    size_t comma = value.find(',');
    if (comma == std::string::npos) return false;
    // The split is at the first comma, so in "3F8,4,5" the second part is "4,5" and fails as
    // hexadecimal. The base may already be stored when the second number fails.
    return parse_hex16(value.substr(0, comma), request.port_base) &&
           parse_hex16(value.substr(comma + 1), request.port_irq);
}

}  // namespace

// Starts at 1 to pass over the program name. The arguments "portx 3F8,4" and "sz" give three
// words: portx, 3F8,4 and sz.
std::vector<std::string> tail_words(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        // A null argument becomes an empty string, which adds no word.
        std::string arg = argv[i] ? argv[i] : "";
        size_t pos = 0;
        while (pos < arg.size()) {
            pos = arg.find_first_not_of(" \t", pos);
            if (pos == std::string::npos) break;
            size_t end = arg.find_first_of(" \t", pos);
            if (end == std::string::npos) end = arg.size();
            words.push_back(arg.substr(pos, end - pos));
            pos = end;
        }
    }
    return words;
}

bool parse_request(const std::vector<std::string>& words, Request& request, std::string& error) {
    request = Request{};
    size_t i = 0;
    bool have_command = false;
    // Stops at the first protocol command, so a file named like an option, such as "portx", is not
    // taken for one.
    while (i < words.size() && !have_command) {
        const std::string& w = words[i++];
        if (same_word(w, "portx")) {
            // The index already stands past the option word, so words[i] is its value and the
            // bounds test must come first. A second portx replaces the numbers of the first.
            if (i == words.size() || !parse_port(words[i], request)) {
                error = "portx needs BASE,IRQ in hexadecimal (portx 3F8,4)";
                return false;
            }
            request.has_port = true;
            ++i;
        } else if (same_word(w, "handshake")) {
            if (i == words.size()) {
                error = "handshake needs a value (handshake cts)";
                return false;
            }
            // The value is passed over whatever it says; "handshake sz" uses up the sz, and a
            // protocol command must still follow.
            ++i;
        } else if (numeric_option(w, "pB") || numeric_option(w, "pa")) {
            // Buffer sizes of a UART driver: nothing to set on a socket or pipe.
        } else if (same_word(w, "sz")) {
            request.protocol = Protocol::zmodem;
            have_command = true;
        } else if (same_word(w, "sb")) {
            request.protocol = Protocol::ymodem;
            have_command = true;
        } else if (same_word(w, "sx")) {
            request.protocol = Protocol::xmodem;
            have_command = true;
        } else {
            error = "unknown option \"" + w + "\" (expected portx, pB, pa, handshake, sz, sb or sx)";
            return false;
        }
    }
    if (!have_command) {
        error = "no protocol command (sz, sb or sx)";
        return false;
    }
    // Ends at the first word without a leading dash. A later word that starts with one is
    // therefore a file name, but the first file cannot start with a dash.
    for (; i < words.size() && words[i].starts_with('-'); ++i) {
        if (!same_word(words[i], "-k")) {
            error = "unknown option \"" + words[i] + "\" after the protocol command (only -k)";
            return false;
        }
        request.one_k = true;
    }
    request.files.assign(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
    if (request.files.empty()) {
        error = "no file to send";
        return false;
    }
    return true;
}

std::optional<std::string> local_session_reason(const Request& request, bool stdin_is_terminal,
                                                bool stdout_is_terminal) {
    // The port is judged before the terminals, so a local session gets the more exact reason. One
    // terminal on either side is enough to refuse.
    if (!request.has_port) return "no portx option: a local session, there is no caller to send to";
    if (request.port_base == 0) return "portx 0: a local session, there is no caller to send to";
    if (stdin_is_terminal || stdout_is_terminal) {
        return "standard input or output is a terminal (the sysop's, in a local session): "
               "the door gives a caller's line as a socket or pipe";
    }
    return std::nullopt;
}

// The file names come from host_files; request.files, the DOS names, is not read here.
std::vector<std::string> sz_arguments(const std::string& sz_program, const Request& request,
                                      const std::vector<std::string>& host_files) {
    // -q: no progress line per block (see transfer.h); skipped files and errors are still told.
    std::vector<std::string> args{sz_program, "-q"};
    // ZMODEM adds no option of its own. A YMODEM request with -k for one file gives: sz -q
    // --ymodem --1k -- FILE.
    if (request.protocol == Protocol::ymodem) args.push_back("--ymodem");
    if (request.protocol == Protocol::xmodem) args.push_back("--xmodem");
    if (request.one_k) args.push_back("--1k");
    // The names are host paths; after "--" none is read as an option.
    args.push_back("--");
    args.insert(args.end(), host_files.begin(), host_files.end());
    return args;
}

const char* protocol_name(Protocol protocol) {
    switch (protocol) {
        case Protocol::zmodem: return "ZMODEM";
        case Protocol::ymodem: return "YMODEM";
        case Protocol::xmodem: return "XMODEM";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

bool parse_line_settings(const host::EnvLookup& getenv, LineSettings& line, std::string& error) {
    line = LineSettings{};
    // Unset and empty both mean off. Other spellings, such as "yes" or "01", are errors rather
    // than a guess.
    auto flag = [&](const char* name, bool& out) {
        const char* v = getenv(name);
        const std::string value = v ? v : "";
        if (value.empty() || value == "0" || value == "1") {
            out = value == "1";
            return true;
        }
        error = std::string(name) + "=" + value + ": 1 or 0";
        return false;
    };
    // Stops at the first bad variable, so the error names just that one.
    if (!flag("DSZ_TELNET", line.telnet) || !flag("DSZ_UNCLEAN", line.unclean)) return false;
    const char* ff = getenv("DSZ_FF");
    const std::string value = ff ? ff : "";
    if (value.empty() || same_word(value, "zdle")) line.ff_as_zdle = true;
    else if (same_word(value, "iac")) line.ff_as_zdle = false;
    else {
        error = "DSZ_FF=" + value + ": zdle (0FFh as ZDLE 'm') or iac (0FFh as it is, doubled by telnet)";
        return false;
    }
    return true;
}

std::optional<EscapeSettings> relay_settings(const Request& request, const LineSettings& line) {
    // Without a value the caller runs sz straight on the line. DSZ_FF alone does not bring in a
    // relay; it only shapes one that telnet or unclean asks for.
    if (request.protocol != Protocol::zmodem || !(line.telnet || line.unclean)) return std::nullopt;
    // Filled by position: first how 0FFh is sent, then whether control bytes are escaped, which a
    // telnet line alone does not ask for.
    return EscapeSettings{line.ff_as_zdle, line.unclean};
}

}  // namespace dsz
