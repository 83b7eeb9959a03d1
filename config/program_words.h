// The two words every installed program answers before it reads or writes anything: --help
// (its usage on standard output) and --version (its name and version), both with status 0. Only
// as the first argument: no BBS passes a drop file, and no sysop a file, by either name.
#pragma once
#include <cstdio>
#include <cstring>
#include <optional>

namespace config {

inline constexpr const char* kVersion = "3.04";

// The status to end with when argv[1] is --help or --version, after the answer is written.
inline std::optional<int> answer_help_or_version(int argc, char** argv, const char* name, const char* usage) {
    if (argc < 2 || argv[1] == nullptr) return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
    } else if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, kVersion);
    } else {
        return std::nullopt;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace config
