// The files of a download: DOS names as the sysop wrote them (C:\FILES\GAME.ZIP, any case, with
// wildcards in the last component) resolved to readable host files through the kit's drive map
// and case-insensitive lookup (pc/dos_path.h).
//
// Wildcards: on a host name that is a DOS 8.3 name (one to eight characters, optionally a dot
// and up to three more, no second dot, not starting with a dot) they match as DOS matches them:
// the pattern's name and extension are compared field by field, '?' takes any character or
// none at the field's end, '*' takes the rest of its field (characters after it in that field
// are ignored), so "*" matches only names without an extension and "*.*" every name. On a
// longer name '*' takes any run of characters (dots included) and '?' exactly one; a pattern
// ending in ".*" also matches the name without that extension. Case never matters. A wildcard
// takes regular files only, never names starting with a dot; the matches are sent in byte order
// of their host names.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos_path.h"

namespace dsz {

bool dos_wildcard_match(std::string_view pattern, std::string_view name);

// Every name resolved, in order (a wildcard's matches in byte order), each a readable regular
// file. False with a one-line reason naming the DOS name on the first that matches nothing,
// names an unmapped drive or cannot be read.
bool resolve_files(const std::vector<std::string>& dos_names, const pc::DriveRootLookup& drive_root,
                   std::vector<std::string>& host_files, std::string& error);

}  // namespace dsz
