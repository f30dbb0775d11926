// System queries of drive-letter platforms, answered as on a machine without drive letters.
#include "utils/windows_layer.h"

namespace gridbrick {

std::string to_forward_slashes(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::vector<std::string> logical_drives() { return {}; }

std::string volume_name(const std::string&) { return std::string(); }

std::string short_path_name(const std::string& path) { return to_forward_slashes(path); }

}  // namespace gridbrick
