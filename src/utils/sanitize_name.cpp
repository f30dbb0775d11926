// The name sanitiser.
#include "utils/sanitize_name.h"

#include <cstring>

#include "utils/parallel_lock.h"

namespace gridbrick {

namespace {

// Checks a name character by character against one of two rules and, given a buffer, writes the
// corrected copy in the same pass. Without a buffer the first invalid character ends the walk;
// with one the walk goes on, so the copy is complete. An empty name counts as valid.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int sanitize_name(const char* name, char* buffer, int upcase, int strict) {
  workers_lock guard;
  bool changed = false;
  std::size_t i = 0;
  for (; name[i]; ++i) {
    const char c = name[i];
    if (buffer) buffer[i] = c;
    bool valid;
    if (!strict) {
      if (is_letter(c)) {
        valid = true;
        // Without a buffer, lower-case letters are not reported as a change.
        if (upcase && buffer && c >= 'a' && c <= 'z') {
          buffer[i] = static_cast<char>(c - 'a' + 'A');
          changed = true;
        }
      } else {
        valid = is_digit(c) || std::strchr("!#%&+,-./:^_{}~", c) != nullptr;
      }
    } else {
      valid = is_letter(c) || is_digit(c) || std::strchr("\"$'*/?[\\]`|", c) == nullptr;
    }
    if (!valid) {
      if (!buffer) return 0;
      buffer[i] = '_';
      changed = true;
    }
  }
  if (buffer) buffer[i] = '\0';
  return changed ? 0 : 1;
}

}  // namespace gridbrick
