// DOS file names to host paths: see dos_path.h. Plain Linux calls only, so that host programs
// can link this without the rest of the machine.
#include "pc/dos_path.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

namespace pc {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of dir that equals name without regard to case; the first in byte order when
// several do, so the choice never depends on the directory's order.
std::string match_case_insensitive(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name)) {
            best = e->d_name;
        }
    }
    ::closedir(d);
    return best;
}

// A host path and one more component below it.
std::string joined_path(const std::string& path, const std::string& comp) {
    if (path.empty()) return comp;
    std::string joined = path;
    if (joined.back() != '/') joined += '/';
    joined += comp;
    return joined;
}

}  // namespace

std::string dos_host_path(const char* dos_name, const DriveRootLookup& drive_root) {
    if (!dos_name || !*dos_name) return {};
    std::string name = dos_name;
    std::string base;  // already resolved part ("" = the current directory)
    bool dos_rooted = false;  // a drive letter or a leading backslash
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
        base = drive_root(static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
        if (base.empty()) return {};
        name = name.substr(2);
        dos_rooted = true;
        while (!base.empty() && base.size() > 1 && base.back() == '/') base.pop_back();
    } else if (name[0] == '\\') {
        // Rooted on the current drive: C: when it is mapped, else the host's root.
        base = drive_root('C');
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base.empty()) base = "/";
        dos_rooted = true;
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    if (base.empty() && !name.empty() && name[0] == '/') base = "/";

    // DOS stops ".." at the root of the drive: a name with a drive or rooted on one never leaves
    // the drive's directory, and a relative name never climbs above the current directory. A
    // plain Linux path ("/srv/files/X.ZIP") is the sysop's own and keeps its ".." as written.
    const bool host_path = !dos_rooted && !name.empty() && name[0] == '/';
    std::string path = base;
    const size_t floor = path.size();
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = name.find('/', pos);
        if (end == std::string::npos) end = name.size();
        std::string comp = name.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty()) continue;
        if (!host_path && comp == ".") continue;
        if (!host_path && comp == "..") {
            if (path.size() > floor) {
                const size_t cut = path.find_last_of('/');
                path.resize(cut == std::string::npos || cut < floor ? floor : cut);
            }
            continue;
        }
        std::string joined = joined_path(path, comp);
        if (comp != "." && comp != ".." && !exists(joined)) {
            std::string found = match_case_insensitive(path, comp);
            if (!found.empty()) {
                joined = joined_path(path, found);
            }
        }
        path = joined;
    }
    return path.empty() ? "." : path;
}

}  // namespace pc
