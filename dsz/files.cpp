// The files of a download: see files.h.
#include "dsz/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsz {
namespace {

// Turns the DOS names of a download into host paths and checks that each can be opened.
// resolve_files takes the names in order: it refuses an unmapped drive, then expands a wildcard by
// a directory scan or looks up a plain name, and last opens what that name gave. The form of the
// host name picks the matching rules: 8.3 names are compared as padded 11-character fields, other
// names by a glob.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// "GAME.ZIP" passes with the dot at 4 and 8 - 4 - 1 = 3 characters after it; "archive.tar.gz"
// fails on its second dot. A trailing dot with nothing after it is accepted.
bool is_short_name(std::string_view name) {
    if (name.empty() || name[0] == '.' || name.find(' ') != std::string_view::npos) return false;
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return name.size() <= 8;
    if (name.find('.', dot + 1) != std::string_view::npos) return false;
    return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3;
}

// The 11 characters of a directory entry: the name padded to 8, the extension padded to 3. In
// a pattern '*' fills the rest of its field with '?'; what follows it in that field is skipped.
using FcbName = std::array<char, 11>;

FcbName fcb_name(std::string_view text) {
    FcbName out;
    out.fill(' ');
    size_t dot = text.find('.');
    const std::array<std::string_view, 2> fields{
        text.substr(0, dot), dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1)};
    constexpr std::array<size_t, 2> offset{0, 8};
    constexpr std::array<size_t, 2> width{8, 3};
    for (size_t f = 0; f < fields.size(); ++f) {
        for (size_t i = 0; i < fields[f].size() && i < width[f]; ++i) {
            if (fields[f][i] == '*') {
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(offset[f] + i),
                          out.begin() + static_cast<std::ptrdiff_t>(offset[f] + width[f]), '?');
                break;
            }
            out[offset[f] + i] = upper(fields[f][i]);
        }
    }
    return out;
}

// A '?' in the pattern also accepts the padding, so "GAME?.ZIP" matches "GAME.ZIP". A space in the
// pattern matches just a space, which is why "*" refuses a name with an extension.
bool short_match(std::string_view pattern, std::string_view name) {
    FcbName p = fcb_name(pattern);
    FcbName n = fcb_name(name);
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

// '*' any run, '?' one character, without regard to case; backtracks only to the last '*'.
bool glob_match(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    // star is the place of the last '*' seen, and resume is where in the name the text after that
    // '*' was last tried.
    size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last '*' swallows one more character and the rest is tried again.
            // For "*ab" on "aab", 'b' fails against the second 'a', resume goes from 0 to 1, and
            // "ab" then matches.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// The second try lets "game*.*" take "gamecollection", which has no dot for the first try to find.
bool long_match(std::string_view pattern, std::string_view name) {
    if (glob_match(pattern, name)) return true;
    return pattern.ends_with(".*") && glob_match(pattern.substr(0, pattern.size() - 2), name);
}

// stat follows symbolic links, so a link to a regular file counts; a failed stat counts as no.
bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The unmapped drive a DOS name starts with, as "C:", or empty.
std::string unmapped_drive(const std::string& dos_name, const pc::DriveRootLookup& drive_root) {
    if (dos_name.size() < 2 || dos_name[1] != ':' || !std::isalpha(static_cast<unsigned char>(dos_name[0]))) {
        return {};
    }
    char letter = upper(dos_name[0]);
    // The result is also empty for a name without a drive letter, so empty means there is nothing
    // to complain of.
    return drive_root(letter).empty() ? std::string{letter, ':'} : std::string{};
}

bool expand_wildcard(const std::string& dos_name, const pc::DriveRootLookup& drive_root,
                     std::vector<std::string>& host_files, std::string& error) {
    // The separator stays with the directory: "C:*.ZIP" splits into "C:" and "*.ZIP", which keeps
    // the drive for the lookup below.
    size_t split = dos_name.find_last_of("\\/:");
    std::string dir_part = split == std::string::npos ? "" : dos_name.substr(0, split + 1);
    std::string pattern = split == std::string::npos ? dos_name : dos_name.substr(split + 1);
    if (has_wildcard(dir_part)) {
        error = dos_name + ": wildcards only in the file name, not in a directory";
        return false;
    }
    std::string dir = dir_part.empty() ? "." : pc::dos_host_path(dir_part.c_str(), drive_root);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        error = dos_name + ": no such directory";
        return false;
    }
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        bool match = is_short_name(name) ? short_match(pattern, name) : long_match(pattern, name);
        if (!match) continue;
        // Builds a new string, because name points into the directory entry, which the next
        // readdir may overwrite. In the current directory the path is the bare name.
        std::string path = dir == "." ? std::string(name) : (dir.back() == '/' ? dir : dir + "/") + std::string(name);
        if (regular_file(path)) found.push_back(path);
    }
    ::closedir(d);
    if (found.empty()) {
        error = dos_name + ": no file matches";
        return false;
    }
    // readdir promises no order. Sorting this wildcard's matches before appending them leaves
    // those of earlier names in their place.
    std::sort(found.begin(), found.end());
    host_files.insert(host_files.end(), found.begin(), found.end());
    return true;
}

}  // namespace

// Matches the name alone: unlike the directory scan, it does not drop names starting with a dot.
bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
    return is_short_name(name) ? short_match(pattern, name) : long_match(pattern, name);
}

bool resolve_files(const std::vector<std::string>& dos_names, const pc::DriveRootLookup& drive_root,
                   std::vector<std::string>& host_files, std::string& error) {
    // After a false return the list may still hold files from earlier names, so use it only on
    // success. A file named twice is listed twice.
    host_files.clear();
    for (const std::string& dos_name : dos_names) {
        if (std::string drive = unmapped_drive(dos_name, drive_root); !drive.empty()) {
            error = dos_name;
            error.append(": drive ").append(drive).append(" is not mapped (DOORKIT_DRIVE_").append(1, drive[0]).append(")");
            return false;
        }
        // Marks where this name's files begin, so the check below opens just those and its error
        // quotes the right DOS name.
        size_t first = host_files.size();
        if (has_wildcard(dos_name)) {
            if (!expand_wildcard(dos_name, drive_root, host_files, error)) return false;
        } else {
            std::string path = pc::dos_host_path(dos_name.c_str(), drive_root);
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                error = dos_name + ": no such file";
                return false;
            }
            // The open below would not catch this: a directory can be opened for reading, and
            // opening a FIFO could wait for a writer.
            if (!S_ISREG(st.st_mode)) {
                error = dos_name + ": not a file";
                return false;
            }
            host_files.push_back(path);
        }
        // Checked here, before anything reaches the caller, so that a file that cannot be read
        // ends the run before the caller's program starts its receive.
        for (size_t i = first; i < host_files.size(); ++i) {
            // stat succeeds without read permission on the file, so only an actual open shows that
            // it can be read.
            int fd = ::open(host_files[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                error = dos_name + ": " + host_files[i] + " cannot be read: " + std::strerror(errno);
                return false;
            }
            ::close(fd);
        }
    }
    return true;
}

}  // namespace dsz
