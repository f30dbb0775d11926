// The kernel's flags of the mapping that holds an address, from /proc/self/smaps: tests of the
// large-block allocators read them to see whether a range was advised for huge pages ("hg").
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace gridbrick::test_memory {

// The VmFlags of the mapping that holds p, each followed by a space and the first one after a
// space (" rd wr ... "), so that a flag is found as " hg "; "" when no mapping holds p.
inline std::string mapping_flags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long first = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> first >> dash >> end && dash == '-') {
      inside = at >= first && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// True when the mapping of p is found and was not advised for huge pages.
inline bool found_and_not_advised(const void* p, std::string* flags_out = nullptr) {
  const std::string flags = mapping_flags(p);
  if (flags_out) *flags_out = flags;
  return !flags.empty() && flags.find(" hg ") == std::string::npos;
}

}  // namespace gridbrick::test_memory
