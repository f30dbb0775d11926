// Fuzz target over the command line: the bytes split at NUL characters are the argument words
// after the program name. A parse either fails or leaves settings the mesher can take: start
// divisions the grid coordinates hold, a box of positive finite extent, a bounded histogram.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/singletons.h"
#include "cartesian/cart_mesh.h"
#include "utils/gridbrick_error.h"
#include "utils/messages.h"
#include "utils/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gridbrick;
  static bool once = [] {
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    set_messages_enabled(0);
    return true;
  }();
  (void)once;
  std::vector<std::string> words{"gridbrick"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty() || size == 0) words.push_back(word);
  // -graphics would open a window and -ncpus start workers: neither is the parser's business.
  for (std::string& w : words)
    if (w == "-graphics" || w == "-ncpus") w = "-cleanup";
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  init_singletons();
  int rc = 1;
  try {
    rc = parse_command_line(static_cast<int>(argv.size()), argv.data());
  } catch (const GridbrickError&) {
    // Bad words must be refused with a message, never reach an assertion.
    std::abort();
  }
  if (rc == 0) {
    const mesher_settings& s = cart_mesh->settings;
    for (int a = 0; a < 3; ++a) {
      if (!cart_mesh->use_aspect_ratio && (s.start_divisions[a] < 2 || s.start_divisions[a] > max_start_divisions))
        std::abort();
      if (cart_mesh->use_aspect_ratio && aspect_ratio_divisions(s.aspect_ratio) > max_start_divisions) std::abort();
      if (s.bbox_given && !(s.bbox[1][a] - s.bbox[0][a] > 0.0 && std::isfinite(s.bbox[1][a] - s.bbox[0][a])))
        std::abort();
    }
    if (cart_mesh->histogram_ranges < 0 || cart_mesh->histogram_ranges > 10000) std::abort();
    if (s.max_refinement > cart_mesh->resolved.max_level_allowed) std::abort();
  }
  free_singletons();
  return 0;
}
