// The DSZ_ settings of a program on the caller's line: see program_env.h.
#include "host/program_env.h"

#include <cstdlib>

#include "host/lines.h"

namespace host {

ProgramLine program_line(const HostLine* relay, const LineSpec& spec) {
    ProgramLine line;
    line.unclean = spec.unclean;
    // A null relay or one that isn't telnet keeps the defaults, both binary flags true, so only
    // the spec can make such a line unclean.
    if (relay && relay->is_telnet()) {
        line.telnet = true;
        line.binary_out = relay->binary_out();
        line.binary_in = relay->binary_in();
    }
    return line;
}

std::vector<std::pair<std::string, std::string>> door_settings(const ProgramLine& line) {
    std::vector<std::pair<std::string, std::string>> settings;
    if (line.telnet) settings.emplace_back("DSZ_TELNET", "1");
    // Telnet with binary_out true and binary_in false yields both settings; an unclean line
    // without telnet yields DSZ_UNCLEAN alone.
    if (line.unclean || (line.telnet && !(line.binary_out && line.binary_in))) {
        settings.emplace_back("DSZ_UNCLEAN", "1");
    }
    return settings;
}

ProgramEnvironment::ProgramEnvironment(const HostLine* relay, const LineSpec& spec) {
    for (const auto& [name, value] : door_settings(program_line(relay, spec))) {
        // A variable present but empty counts too, since getenv then returns a non-null pointer.
        if (std::getenv(name.c_str()) != nullptr) continue;  // the sysop's
        ::setenv(name.c_str(), value.c_str(), 1);
        set_.push_back(name);
    }
}

ProgramEnvironment::~ProgramEnvironment() {
    // Unsetting restores the earlier state, because each recorded name was absent before the
    // constructor set it.
    for (const std::string& name : set_) ::unsetenv(name.c_str());
}

}  // namespace host
