// DOS file names to host paths, for the machine's DOS and for host programs that take DOS names
// from the door (dsz): a drive letter through the host's drive map, a leading backslash rooted
// on drive C: (the host's root when C: is not mapped), backslashes as slashes, and each component
// matched without regard to case where no exact match exists (the first in byte order when
// several match, so the result never depends on the directory's order). Components that match
// nothing are kept as written, so the caller's open or stat reports the missing file. As in DOS,
// ".." stops at the root of the drive (C:\..\X, C:\FILES\..\..\X and C:..\X all stay inside
// the directory mapped to C:) and a relative name never climbs above the current directory; a
// plain Linux path (starting with '/') is the sysop's own choice and is taken as written.
#pragma once
#include <functional>
#include <string>

namespace pc {

// The host directory of a drive letter ('A'..'Z'); empty when the letter is not mapped.
using DriveRootLookup = std::function<std::string(char letter)>;

// Empty for an empty name or an unmapped drive letter.
std::string dos_host_path(const char* dos_name, const DriveRootLookup& drive_root);

}  // namespace pc
