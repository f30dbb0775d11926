// The answers of the Windows-only system queries on this platform, which has no drive letters:
// no logical drives, no volume names, and paths that are already their own short form.
#pragma once

#include <string>
#include <vector>

namespace gridbrick {

// Backslashes become '/'.
std::string to_forward_slashes(const std::string& path);
// The logical drives ("X:"): none.
std::vector<std::string> logical_drives();
// The volume name of a path's volume: empty.
std::string volume_name(const std::string& path);
// The short form of a path: the path itself, with '/' separators.
std::string short_path_name(const std::string& path);

}  // namespace gridbrick
